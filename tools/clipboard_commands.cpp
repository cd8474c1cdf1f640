// pasted: the files on the clipboard.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/screen.h>
#include <velumor/platform/windows.h>
#include "tools/command_groups.h"

namespace velumor::tool {
namespace {

int Pasted(Invocation& invocation) {
  if (!platform::GetScreenMetrics().hasDisplay) {
    invocation.err() << "velumor: pasted: there is no display, so no clipboard to read\n";
    return kExitFailed;
  }
  std::vector<std::string> files;
  const std::int32_t count = c32bppDIB().GetPastedFileNames(files);
  if (count == 0) {
    // A Wayland compositor shows the clipboard only to a program with a focused window, which the
    // tool has not; only an X server could show it then.
    const char* display = std::getenv("DISPLAY");
    if (std::string_view(platform::WindowSystemName()) == "wayland" && (display == nullptr || *display == '\0')) {
      invocation.err() << "velumor: pasted: on Wayland the clipboard is shown only to a focused window, and there is "
                          "no X server (DISPLAY) to read it through\n";
    } else {
      invocation.err() << "velumor: pasted: the clipboard holds no files\n";
    }
    return kExitFailed;
  }
  // A name may hold any byte but '/' and NUL: control characters come out escaped (\n, \x1b),
  // so each name is one line and none reaches the terminal raw.
  for (std::int32_t i = 1; i <= count; ++i) invocation.out() << Printable(files[static_cast<std::size_t>(i)]) << '\n';
  return kExitOk;
}

}  // namespace

void AddClipboardCommands(std::vector<CommandDef>& commands) {
  commands.push_back({"pasted", "", "", "print the full names of the files on the clipboard, one a line, in order (control characters "
                      "escaped as \\n, \\t, \\x1b)", {},
                      Pasted});
}

}  // namespace velumor::tool
