#pragma once
// The one table of live platform handles. Each kind keeps a live count, which tests read to
// prove that an operation leaks nothing.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <velumor/platform/types.h>

namespace velumor::platform {

enum class HandleKind : int {
  DeviceContext,
  Bitmap,
  Region,
  Brush,
  Icon,
  Window,
  GlobalMemory,
  Module,
  File,
  Count
};

// Base of every object a handle refers to; the table owns it.
struct HandleObject {
  virtual ~HandleObject() = default;
};

class HandleTable {
 public:
  static HandleTable& Get();

  // A stock object lives for the whole process and is never counted as live.
  std::uintptr_t Insert(HandleKind kind, std::unique_ptr<HandleObject> object, bool stock = false);
  HandleObject* Find(std::uintptr_t handle, HandleKind kind) const;
  template <class T>
  T* FindAs(std::uintptr_t handle, HandleKind kind) const {
    return static_cast<T*>(Find(handle, kind));
  }
  std::optional<HandleKind> KindOf(std::uintptr_t handle) const;
  bool IsStock(std::uintptr_t handle) const;
  // Destroys the object; stock objects and unknown handles are left alone (false).
  bool Erase(std::uintptr_t handle);
  std::size_t LiveCount(HandleKind kind) const;

 private:
  struct Entry {
    HandleKind kind;
    bool stock;
    std::unique_ptr<HandleObject> object;
  };
  mutable std::recursive_mutex mutex_;
  std::unordered_map<std::uintptr_t, Entry> entries_;
  std::uintptr_t next_ = 0x10000;  // never reused, so a stale handle never finds a new object
};

inline std::size_t LiveHandleCount(HandleKind kind) { return HandleTable::Get().LiveCount(kind); }

}  // namespace velumor::platform
