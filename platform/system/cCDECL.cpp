/*
 * Calls functions of a dynamically loaded library by name, passing the arguments as slots. DllLoad
 * must succeed before CallSlots, which looks the function up, casts its address to a type with
 * matching arity and records errno. The last name and address are kept, so repeated calls to one
 * function skip the lookup.
 */
#include <velumor/platform/cCDECL.h>

#include <cerrno>

#include <velumor/platform/library.h>

namespace velumor {
namespace {

constexpr const char* kSource = "cCDECL";

using Slot = cCDECL::Slot;
using Fn0 = Slot (*)();
using Fn1 = Slot (*)(Slot);
using Fn2 = Slot (*)(Slot, Slot);
using Fn3 = Slot (*)(Slot, Slot, Slot);
using Fn4 = Slot (*)(Slot, Slot, Slot, Slot);
using Fn5 = Slot (*)(Slot, Slot, Slot, Slot, Slot);

// One argument-passing convention on this platform: a call with fewer declared parameters than
// slots passed, or slots wider than a parameter, reads just what the callee declares.
Slot Invoke(void* address, std::span<const Slot> a) {
  // The default case reads a[4], so it relies on CallSlots having limited the number of slots.
  switch (a.size()) {
    case 0: return reinterpret_cast<Fn0>(address)();
    case 1: return reinterpret_cast<Fn1>(address)(a[0]);
    case 2: return reinterpret_cast<Fn2>(address)(a[0], a[1]);
    case 3: return reinterpret_cast<Fn3>(address)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<Fn4>(address)(a[0], a[1], a[2], a[3]);
    default: return reinterpret_cast<Fn5>(address)(a[0], a[1], a[2], a[3], a[4]);
  }
}

}  // namespace

cCDECL::~cCDECL() {
  if (library_ != 0) platform::FreeLibrary(library_);
}

// The former library is released first, so a failed load leaves none loaded.
bool cCDECL::DllLoad(std::string_view sName) {
  if (library_ != 0) platform::FreeLibrary(library_);
  library_ = platform::LoadLibraryA(sName);
  if (library_ == 0) return false;
  // The cached address belongs to the former library, so even the same name must be looked up
  // again.
  reloadPending_ = true;
  return true;
}

bool cCDECL::DllUnload() {
  if (library_ == 0) return false;
  const bool freed = platform::FreeLibrary(library_);
  // Cleared even if freeing failed, so the destructor won't free the handle again.
  library_ = 0;
  return freed;
}

Slot cCDECL::CallSlots(std::string_view sFunction, std::span<const Slot> ParmLongs) {
  if (library_ == 0) throw Error(kErrCdeclNotLoaded, kSource, "DLL not loaded");
  if (reloadPending_ || sFunction != lastName_) {
    ++lookups_;
    void* address = platform::GetProcAddress(library_, sFunction);
    if (address == nullptr) {
      throw Error(kErrCdeclNoFunction, kSource, "Failed to locate function: " + std::string(sFunction));
    }
    lastAddress_ = address;
    lastName_ = sFunction;
    reloadPending_ = false;
  }
  if (ParmLongs.size() > kMaxParameters) throw Error(kErrCdeclTooManyParameters, kSource, "Too many parameters");
  // Cleared so that lastError_ can't hold an error left from before the call.
  errno = 0;
  const Slot result = Invoke(lastAddress_, ParmLongs);
  lastError_ = errno;
  return result;
}

}  // namespace velumor
