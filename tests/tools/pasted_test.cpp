/*
 * Puts file lists and plain text on the clipboard of a test X server and checks what the tool's
 * pasted command prints and returns. The offered bytes go into a file that ClipboardOwner serves
 * under a given type; RunPasted then collects the output and leaves the errors in a file. The
 * server has to be running before either of them starts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"
#include "tests/tools/run_tool.h"

namespace velumor::testing {
namespace {

struct Output {
  int exitCode;
  std::string out;
};

// The tool's standard output; its errors go to errFile.
Output RunPasted(const std::string& errFile) {
  FILE* pipe = ::popen((std::string(VELUMOR_TOOL) + " pasted 2>" + errFile).c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // If the pipe could not be opened, -1 does not count as a normal exit, so exitCode becomes -1.
  const int status = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Pasted, PrintsTheClipboardsFilesInOrderOrFailsWithAMessage) {
  XvfbServer server;
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const auto offer = [&](const std::string& text) {
    WriteAll(dir.File("offer"), std::vector<unsigned char>(text.begin(), text.end()));
  };
  // z.png stands before a.png so that sorted output would fail.
  offer("file:///tmp/%CE%B1%20b.png\r\nfile:///tmp/z.png\r\nfile:///tmp/a.png\r\n");
  {
    const ClipboardOwner owner("text/uri-list", dir.File("offer"));
    ASSERT_TRUE(owner.ok());
    const Output files = RunPasted(dir.File("err"));
    EXPECT_EQ(files.exitCode, 0);
    EXPECT_EQ(files.out, "/tmp/\xCE\xB1 b.png\n/tmp/z.png\n/tmp/a.png\n");
  }
  // One name is one line: control characters are escaped, and an escaped '/' makes no name.
  offer("file:///home/user/evil%0A/etc/passwd\r\nfile:///tmp/%1B%5B31mred%09tab\r\n"
        "file:///home/user/%2F%2e%2e%2Fetc\r\n");
  {
    const ClipboardOwner owner("text/uri-list", dir.File("offer"));
    ASSERT_TRUE(owner.ok());
    const Output files = RunPasted(dir.File("err"));
    EXPECT_EQ(files.exitCode, 0);
    // The third URI yields no line, yet the two good names still make the command succeed.
    EXPECT_EQ(files.out, "/home/user/evil\\n/etc/passwd\n/tmp/\\x1b[31mred\\ttab\n");
  }
  offer("some text");
  // Text is offered under another type than text/uri-list, so there is no file list to find.
  const ClipboardOwner text("UTF8_STRING", dir.File("offer"));
  const Output none = RunPasted(dir.File("err"));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  const auto err = ReadAll(dir.File("err"));
  EXPECT_EQ(std::string(err.begin(), err.end()), "velumor: pasted: the clipboard holds no files\n");

  const Result noDisplay = RunTool("pasted", kToolWithoutDisplay);
  EXPECT_EQ(noDisplay.exitCode, 1);
  EXPECT_EQ(noDisplay.out, "");
  EXPECT_EQ(noDisplay.err, "velumor: pasted: there is no display, so no clipboard to read\n");
}

}  // namespace
}  // namespace velumor::testing
