#pragma once
// The velumor tool's entry: parses the command line and runs one command. Output is a contract
// that scripts and tests read.
#include <ostream>
#include <span>

#include "tools/cli.h"

namespace velumor::tool {

int Run(std::span<char* const> args, std::ostream& out, std::ostream& err);

}  // namespace velumor::tool
