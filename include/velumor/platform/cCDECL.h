#pragma once
// Calls exports of a library loaded at run time. Functions are called through plain function
// pointers; every argument slot and the result are as wide as an address, so callers pass buffer
// and length-variable addresses directly.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <velumor/platform/error.h>
#include <velumor/platform/types.h>

namespace velumor {

inline constexpr std::int32_t kErrCdeclNotLoaded = static_cast<std::int32_t>(0x80040000u);
inline constexpr std::int32_t kErrCdeclNoFunction = static_cast<std::int32_t>(0x80040001u);
inline constexpr std::int32_t kErrCdeclTooManyParameters = static_cast<std::int32_t>(0x80040002u);

class cCDECL {
 public:
  using Slot = std::intptr_t;
  static constexpr std::size_t kMaxParameters = 5;

  cCDECL() = default;
  // Releases the library still held, so a decoder that never unloads leaks no module handle.
  ~cCDECL();
  cCDECL(const cCDECL&) = delete;
  cCDECL& operator=(const cCDECL&) = delete;

  // Calls sFunction with up to five integer or pointer arguments and returns its result, all
  // address-wide. A function declared to return a 32-bit value leaves only the low half defined.
  // Raises "DLL not loaded", "Failed to locate function: <name>" or "Too many parameters".
  template <class... Args>
  Slot CallFunc(std::string_view sFunction, Args... ParmLongs) {
    const Slot arguments[sizeof...(Args) + 1] = {ToSlot(ParmLongs)..., 0};
    return CallSlots(sFunction, std::span<const Slot>(arguments, sizeof...(Args)));
  }
  Slot CallSlots(std::string_view sFunction, std::span<const Slot> ParmLongs);

  // Loads the library (replacing one already held); the next call looks its function up again.
  bool DllLoad(std::string_view sName);
  // False when nothing is held; otherwise whether the library was released.
  bool DllUnload();
  // errno as the last called function left it (cleared just before the call).
  std::int32_t LastError() const { return lastError_; }

  // How many times CallFunc asked the library for an address; lets tests see the cache work.
  std::int64_t FunctionLookups() const { return lookups_; }

 private:
  template <class T>
  static Slot ToSlot(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<Slot>(value);
    } else {
      static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "arguments are integers or pointers");
      if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(Slot)) {
        if (value > static_cast<T>(std::numeric_limits<Slot>::max())) RaiseOverflow("cCDECL");
      }
      return static_cast<Slot>(value);
    }
  }

  platform::HMODULE library_ = 0;
  bool reloadPending_ = false;
  std::string lastName_;
  void* lastAddress_ = nullptr;
  std::int32_t lastError_ = 0;
  std::int64_t lookups_ = 0;
};

}  // namespace velumor
