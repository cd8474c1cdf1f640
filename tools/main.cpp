// The velumor command-line tool: look at and convert images with the engine.
#include <csignal>
#include <iostream>
#include <span>
#include <string_view>

#include "tools/commands.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which the tool reports, instead of
  // the signal ending the process mid-save.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::span<char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  return velumor::tool::Run(args, std::cout, std::cerr);
}
