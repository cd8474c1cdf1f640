#pragma once
// Run-time library loading over dlopen, through a name table: "zlib1.dll" is libz.so.1,
// "zlib.dll" is libz.so, "gdiplus.dll" is the built-in graphics bridge. Other names are passed
// to dlopen as they are.
#include <optional>
#include <string>
#include <string_view>

#include <velumor/platform/types.h>

namespace velumor::platform {

HMODULE LoadLibraryA(std::string_view name);
void* GetProcAddress(HMODULE module, std::string_view procName);
bool FreeLibrary(HMODULE module);

// What a library name currently stands for.
inline constexpr std::string_view kBuiltinGraphicsBridge = "builtin:graphics-bridge";
std::optional<std::string> ResolveLibraryName(std::string_view name);

// True while "gdiplus.dll" names the built-in graphics bridge.
bool GraphicsBridgeInstalled();

namespace testing {

// Points a library name at another shared object (a path), at the built-in bridge
// (kBuiltinGraphicsBridge), or, with an empty target, at nothing: the name then fails to load.
// The previous meaning returns when the guard goes out of scope.
class ScopedLibraryName {
 public:
  ScopedLibraryName(std::string_view name, std::string target);
  ~ScopedLibraryName();
  ScopedLibraryName(const ScopedLibraryName&) = delete;
  ScopedLibraryName& operator=(const ScopedLibraryName&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Shorthands for the two removals tests need most.
struct WithoutGraphicsBridge : ScopedLibraryName {
  WithoutGraphicsBridge() : ScopedLibraryName("gdiplus.dll", "") {}
};
struct WithoutZlib {
  ScopedLibraryName zlib1{"zlib1.dll", ""};
  ScopedLibraryName zlib{"zlib.dll", ""};
};

}  // namespace testing
}  // namespace velumor::platform
