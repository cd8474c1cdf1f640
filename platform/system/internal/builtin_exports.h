#pragma once
// Exports of the built-in graphics bridge, found by GetProcAddress on its module handle.
#include <string_view>

namespace velumor::platform {

void* FindBuiltinBridgeExport(std::string_view procName);

}  // namespace velumor::platform
