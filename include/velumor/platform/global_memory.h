#pragma once
// Movable global memory blocks: what clipboard and drop data travel in. A block is locked to
// reach its bytes; the lock count only matters to callers that check it.
#include <cstddef>
#include <cstdint>

#include <velumor/platform/types.h>

namespace velumor::platform {

inline constexpr std::uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;

// A zero-filled block of the given size (0 on allocation failure).
HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t bytes);
// The block's first byte, nullptr for a handle that is not a global block.
void* GlobalLock(HGLOBAL block);
// True while the block stays locked.
bool GlobalUnlock(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);
// 0 on success, the handle itself when it was not a global block.
HGLOBAL GlobalFree(HGLOBAL block);

}  // namespace velumor::platform
