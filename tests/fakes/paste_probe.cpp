// A program of the tests' own that reads the clipboard as a focused window does: it shows a plain
// form and prints the clipboard's file list each time it changes, until it is ended.
//   paste_probe    prints "ready" once its form shows, then "pasted:" and one full name a line
#include <cstdio>
#include <string>
#include <vector>

#include <velumor/velumor.h>

int main() {
  velumor::HostForm form("Paste probe", 160, 100, 0x00406080);
  if (form.hwnd() == 0) {
    std::fprintf(stderr, "paste_probe: no usable display\n");
    return 1;
  }
  form.Show();
  velumor::platform::WaitAndDispatchMessages(200);
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<std::string> last;
  for (;;) {
    velumor::platform::WaitAndDispatchMessages(50);
    std::vector<std::string> files;
    const std::int32_t count = velumor::c32bppDIB().GetPastedFileNames(files);
    files.resize(count > 0 ? static_cast<std::size_t>(count) + 1 : 0);  // names from index 1
    if (count == 0 || files == last) continue;
    std::printf("pasted:\n");
    for (std::int32_t i = 1; i <= count; ++i) std::printf("%s\n", files[static_cast<std::size_t>(i)].c_str());
    std::fflush(stdout);
    last = files;
  }
}
