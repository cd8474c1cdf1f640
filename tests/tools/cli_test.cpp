#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Result {
  int exitCode;
  std::string out;
};

// Runs the installed-form tool; standard error goes to the test log.
Result RunTool(const std::string& arguments) {
  const std::string command = std::string(VELUMOR_TOOL) + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Cli, CapsReportsTheDetectedFlags) {
  const Result caps = RunTool("caps");
  EXPECT_EQ(caps.exitCode, 0);
  EXPECT_NE(caps.out.find("\"flags\":9,"), std::string::npos) << caps.out;
  EXPECT_NE(caps.out.find("\"isZlibEnabled\":true"), std::string::npos) << caps.out;
  EXPECT_NE(caps.out.find("\"isGDIplusEnabled\":true"), std::string::npos) << caps.out;
}

TEST(Cli, VersionAndUsage) {
  EXPECT_EQ(RunTool("--version").out, "velumor " VELUMOR_VERSION "\n");
  EXPECT_EQ(RunTool("").exitCode, 2);
  EXPECT_EQ(RunTool("no-such-command 2>/dev/null").exitCode, 2);
}

}  // namespace
