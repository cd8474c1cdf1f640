#pragma once
// Runs the velumor tool as a user would, capturing its exit code and both output streams.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace velumor::testing {

struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

// The tool with no window system to reach, whatever session the tests are started from.
inline const std::string kToolWithoutDisplay =
    std::string("env -u DISPLAY -u WAYLAND_DISPLAY VELUMOR_PLATFORM=x11 ") + VELUMOR_TOOL;

inline Result RunTool(const std::string& arguments, const std::string& tool = VELUMOR_TOOL) {
  TempDir scratch;
  const std::string errFile = scratch.File("stderr");
  const std::string command = tool + " " + arguments + " 2>" + errFile;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pipe ? ::pclose(pipe) : -1;
  const auto err = ReadAll(errFile);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, std::string(err.begin(), err.end())};
}

// A path as one shell word.
inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

}  // namespace velumor::testing
