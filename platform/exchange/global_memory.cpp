/*
 * Emulates movable global memory with handle-table entries that each own a byte vector.
 * GlobalAlloc inserts a block, GlobalLock gives its address and counts the lock, and GlobalFree
 * erases the entry, which ends that address.
 */
#include <velumor/platform/global_memory.h>

#include <memory>
#include <new>
#include <vector>

#include <velumor/platform/handles.h>

namespace velumor::platform {
namespace {

struct GlobalBlock final : HandleObject {
  std::vector<std::uint8_t> bytes;
  int locks = 0;
};

GlobalBlock* FindBlock(HGLOBAL block) {
  return HandleTable::Get().FindAs<GlobalBlock>(block, HandleKind::GlobalMemory);
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t /*flags*/, std::size_t bytes) {
  auto block = std::make_unique<GlobalBlock>();
  try {
    // A zero-sized block still has an address to lock.
    block->bytes.assign(bytes == 0 ? 1 : bytes, 0);
    // Shrinking keeps the vector's capacity, so data() still has an address while GlobalSize
    // reports 0.
    block->bytes.resize(bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return HandleTable::Get().Insert(HandleKind::GlobalMemory, std::move(block));
}

void* GlobalLock(HGLOBAL block) {
  GlobalBlock* b = FindBlock(block);
  if (!b) return nullptr;
  ++b->locks;
  return b->bytes.data();
}

bool GlobalUnlock(HGLOBAL block) {
  GlobalBlock* b = FindBlock(block);
  if (!b || b->locks == 0) return false;
  // True means still locked: after two locks the first unlock gives true, the second false.
  return --b->locks > 0;
}

std::size_t GlobalSize(HGLOBAL block) {
  const GlobalBlock* b = FindBlock(block);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  // Success is 0; a handle that is not found comes back unchanged. The lock count is not
  // consulted.
  if (!FindBlock(block)) return block;
  HandleTable::Get().Erase(block);
  return 0;
}

}  // namespace velumor::platform
