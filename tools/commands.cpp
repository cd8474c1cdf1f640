/*
 * Holds the tool's command table and runs one command line from start to exit code. Run passes the
 * arguments to RunCommand, which parses them against the table, applies the switches that hold for
 * the whole run and calls the command's function. FinishOutput then flushes the output and turns
 * lost output into a failure. Help prints its list from the same table that Parse searches.
 */
#include "tools/commands.h"
#include <velumor/platform/message_box.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <velumor/velumor.h>
#include "tools/command_groups.h"
#include "tools/image_io.h"

namespace velumor::tool {
namespace {

// Fixed text, not built from the option tables, so a change to the common options in cli.cpp has
// to be repeated here by hand.
constexpr std::string_view kCommonOptionsHelp =
    "Options:\n"
    "  -h, --help           print this help and exit\n"
    "  --version            print the library version and exit\n"
    "  --no-gdiplus         remove the graphics bridge\n"
    "  --no-zlib            remove zlib, so the built-in inflater runs\n"
    "  --icon WxH[xBITS]    the icon entry to ask for (default: the decoder's choice, 32 bits)\n"
    "  --                   end of options: what follows are file names\n"
    "Output options (every command that writes an image):\n"
    "  --force              replace an existing OUT (without it an existing OUT is refused)\n"
    "  --format bmp|png|jpg\n"
    "                       the format of OUT - (standard output; default png)\n"
    "  --encoder builtin|bridge\n"
    "                       try only that PNG encoder\n"
    "  --png-text KEY=VALUE\n"
    "                       a text chunk in Latin-1 characters, given as UTF-8 (repeatable)\n"
    "  --png-time now|YYYY-MM-DDTHH:MM:SS\n"
    "                       the time of the last change\n"
    "  --png-background COLOUR\n"
    "                       the background colour\n"
    "  --png-filter 0..6    the row filters: 0 the encoder's choice (Paeth for colour, else none);\n"
    "                       1 to 5 every row None, Sub, Up, Average or Paeth; 6 chosen row by row\n"
    "  a FILE of - is standard input and an OUT of - standard output (never a terminal);\n"
    "  a COLOUR is #RRGGBB, RRGGBB or a CSS name (red, navy, lightgray, ...)\n"
    "  the --png-* options need a .png OUT and the built-in PNG encoder (not --encoder bridge);\n"
    "  a command's options may also come before the command word\n"
    "exit status: 0 done, 1 a file could not be read or written (or standard output), 2 bad usage;\n"
    "the demo ended by SIGHUP, SIGINT or SIGTERM: 129, 130 or 143\n";

constexpr std::size_t kHelpWidth = 100;

// Declared ahead because the table names Help and Help lists the table.
int Help(Invocation& invocation);

int Version(Invocation& invocation) {
  invocation.out() << "velumor " << VELUMOR_VERSION << '\n';
  return kExitOk;
}

const std::vector<CommandDef>& Commands() {
  // Built once, on the first call, and not changed afterwards. Invocations keep references to its
  // entries, so it must not grow later. The order of the Add calls is the order in the help.
  static const std::vector<CommandDef> commands = [] {
    std::vector<CommandDef> table;
    // Parse looks these two up by name when it meets the options; the leading dash keeps them out
    // of the help list and the suggestions.
    table.push_back({"--help", "", "", "", {}, Help});
    table.push_back({"--version", "", "", "", {}, Version});
    AddInfoCommands(table);
    AddEditCommands(table);
    AddClipboardCommands(table);
    AddDemoCommand(table);
    return table;
  }();
  return commands;
}

int Help(Invocation& invocation) {
  std::ostream& out = invocation.out();
  // The capitalised headings are the ones help2man turns into the manual's sections.
  out << "Usage: velumor [options] COMMAND [arguments]\n\nCommands:\n";
  for (const CommandDef& command : Commands()) {
    if (command.name.starts_with("-")) continue;
    // The summary starts in column 23, on the next line when the synopsis is longer, and wraps.
    std::string line = "  ";
    line += command.name;
    for (const std::string_view part : {command.operands, command.synopsisOptions}) {
      if (!part.empty()) line.append(" ").append(part);
    }
    // Up to 22 characters leave at least one space before the summary.
    if (line.size() > 22) {
      out << line << '\n';
      line.clear();
    }
    std::string_view summary = command.summary;
    while (!summary.empty()) {
      line.resize(23, ' ');
      std::size_t take = summary.size();
      // After the 23 columns of indent 77 remain, so the break is the last space at or before
      // position 77 and the line stays within 100.
      if (line.size() + take > kHelpWidth) take = summary.rfind(' ', kHelpWidth - line.size());
      out << line << summary.substr(0, take) << '\n';
      // The extra one drops the space at the break. On the last piece take is already the full
      // size, and min keeps the removal within the text.
      summary.remove_prefix(std::min(summary.size(), take + 1));
      line.clear();
    }
  }
  out << kCommonOptionsHelp;
  return kExitOk;
}

// Every message box answers its default button without a word while a command runs.
struct QuietMessageBoxes {
  QuietMessageBoxes()
      : previous(platform::SetMessageBoxService(
            [](std::string_view, std::string_view, std::uint32_t style) { return platform::DefaultButton(style); })) {}
  // Putting the earlier service back ends the silence with the scope, also when the command
  // throws.
  ~QuietMessageBoxes() { platform::SetMessageBoxService(previous); }
  // A copy would restore the service a second time, possibly while the other object still needs it
  // replaced.
  QuietMessageBoxes(const QuietMessageBoxes&) = delete;
  QuietMessageBoxes& operator=(const QuietMessageBoxes&) = delete;
  platform::MessageBoxService previous;
};

int RunCommand(std::span<char* const> args, std::ostream& out, std::ostream& err) {
  try {
    Invocation invocation = Parse(args, Commands(), out, err);
    // Optional, so that a guard exists only if its flag was given, yet lives until the command has
    // returned.
    std::optional<platform::testing::WithoutGraphicsBridge> noBridge;
    std::optional<platform::testing::WithoutZlib> noZlib;
    if (invocation.Flag("--no-gdiplus")) noBridge.emplace();
    if (invocation.Flag("--no-zlib")) noZlib.emplace();
    // The tool says why through the failure reasons; the library's notices would only repeat
    // them on a line of their own.
    const QuietMessageBoxes quiet;
    // Called inside the try because the typed getters throw UsageError from within a command.
    // Other exceptions pass through to the caller of Run.
    return invocation.command().run(invocation);
  } catch (const UsageError& error) {
    err << "velumor: " << error.what() << "\ntry 'velumor --help'\n";
    return kExitUsage;
  }
}

// Output that never reached its file (a full disk, say) is a failure too, though the command ran.
int FinishOutput(int status, std::ostream& out, std::ostream& err) {
  // The earlier failure is noted before clear wipes it. The clear is needed because flush does
  // nothing on a failed stream.
  const bool failedBefore = out.fail();
  out.clear();
  // Zeroed so that a value left by some earlier call is not reported as the reason.
  errno = 0;
  out.flush();
  // Lost output overrides the command's own status, so even a usage error's 2 becomes 1.
  if (!failedBefore && out) return status;
  // Saved at once, since writing to err may change errno.
  const int error = errno;
  err << "velumor: standard output: " << (error != 0 ? SystemReason(error) : std::string("write error")) << '\n';
  return kExitFailed;
}

}  // namespace

int Run(std::span<char* const> args, std::ostream& out, std::ostream& err) {
  // RunCommand is an argument here, so it has finished before FinishOutput starts to flush.
  return FinishOutput(RunCommand(args, out, err), out, err);
}

}  // namespace velumor::tool
