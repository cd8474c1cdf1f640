// The velumor command-line tool: look at and convert images with the engine.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <ostream>
#include <span>
#include <string_view>

#include "tools/commands.h"
#include "tools/descriptor_buffer.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which the tool reports, instead of
  // the signal ending the process mid-save.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::span<char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  velumor::tool::DescriptorBuffer standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  if (::isatty(STDOUT_FILENO) != 0) out << std::unitbuf;  // on a terminal, lines in step with the messages
  return velumor::tool::Run(args, out, std::cerr);
}
