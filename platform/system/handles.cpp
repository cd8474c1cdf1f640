#include <velumor/platform/handles.h>

namespace velumor::platform {

// Never destroyed: objects that go at exit (a window of a static form, an image in a static)
// still erase their handles from it, whatever the order of static destruction. What it holds
// at exit stays reachable and ends with the process.
HandleTable& HandleTable::Get() {
  static auto* table = new HandleTable;
  return *table;
}

std::uintptr_t HandleTable::Insert(HandleKind kind, std::unique_ptr<HandleObject> object, bool stock) {
  std::lock_guard lock(mutex_);
  next_ += 4;
  entries_.emplace(next_, Entry{kind, stock, std::move(object)});
  return next_;
}

HandleObject* HandleTable::Find(std::uintptr_t handle, HandleKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  return it->second.object.get();
}

std::optional<HandleKind> HandleTable::KindOf(std::uintptr_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return std::nullopt;
  return it->second.kind;
}

bool HandleTable::IsStock(std::uintptr_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  return it != entries_.end() && it->second.stock;
}

bool HandleTable::Erase(std::uintptr_t handle) {
  std::unique_ptr<HandleObject> doomed;  // destroyed outside the lock: destructors may erase handles
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.stock) return false;
    doomed = std::move(it->second.object);
    entries_.erase(it);
  }
  return true;
}

std::size_t HandleTable::LiveCount(HandleKind kind) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [handle, entry] : entries_) {
    if (entry.kind == kind && !entry.stock) ++count;
  }
  return count;
}

}  // namespace velumor::platform
