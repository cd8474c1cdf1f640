#pragma once
// Reading file-drop blocks, bounded by the block's size.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velumor::platform {

struct FileDropList {
  bool wide = false;
  std::vector<std::string> names;  // UTF-8 (ANSI names converted from the system code page)
};

// At most maxNames names; a name that runs past the block's end is not one. nullopt when the
// header is cut short or points outside the block.
std::optional<FileDropList> ReadFileDropBlock(const std::uint8_t* block, std::size_t size,
                                              std::size_t maxNames = std::numeric_limits<std::size_t>::max());

}  // namespace velumor::platform
