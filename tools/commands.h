#pragma once
// Subcommands of the velumor tool. Output is a contract that scripts and tests read.
#include <ostream>
#include <span>

namespace velumor::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int Run(std::span<char*> args, std::ostream& out, std::ostream& err);

}  // namespace velumor::tool
