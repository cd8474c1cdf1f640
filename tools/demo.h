#pragma once
// The demo: a skinned host form built from sample images the tool draws itself.
#include <ostream>
#include <span>

namespace velumor::tool {

// velumor demo [--seconds N] [--png FILE]
int Demo(std::span<char*> args, std::ostream& out, std::ostream& err);

}  // namespace velumor::tool
