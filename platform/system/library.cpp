/*
 * Turns library names into module handles and looks up functions through them. A name is first
 * mapped through the name table; the result is opened with dlopen, or, for the built-in bridge,
 * stands as an object without a dl pointer, and goes into the handle table, where later calls find
 * it by handle and kind. The name table is process-wide and takes no lock, so overrides belong
 * where no other thread is resolving names.
 */
#include <velumor/platform/library.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include <velumor/platform/handles.h>
#include "platform/system/internal/builtin_exports.h"

namespace velumor::platform {
namespace {

struct ModuleObject final : HandleObject {
  void* dl = nullptr;  // nullptr for the built-in bridge
  // Erasing the handle destroys this object, and that is what gives back the dlopen reference;
  // FreeLibrary makes no dlclose call itself.
  ~ModuleObject() override {
    if (dl) dlclose(dl);
  }
};

std::string Lowered(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Library names compare without regard to case, as on the platform they come from.
std::map<std::string, std::string>& NameTable() {
  static std::map<std::string, std::string> table = {
      {"zlib1.dll", "libz.so.1"},
      {"zlib.dll", "libz.so"},
      {"gdiplus.dll", std::string(kBuiltinGraphicsBridge)},
  };
  return table;
}

ModuleObject* FindModule(HMODULE module) {
  return HandleTable::Get().FindAs<ModuleObject>(module, HandleKind::Module);
}

}  // namespace

std::optional<std::string> ResolveLibraryName(std::string_view name) {
  const auto& table = NameTable();
  const auto it = table.find(Lowered(name));
  // Only the lookup key is lowered: an unlisted name goes to dlopen in its own case, since Linux
  // file names are case-sensitive.
  if (it == table.end()) return std::string(name);
  // An empty target marks the library as absent, so LoadLibraryA answers 0 without trying dlopen.
  if (it->second.empty()) return std::nullopt;
  return it->second;
}

bool GraphicsBridgeInstalled() { return ResolveLibraryName("gdiplus.dll") == kBuiltinGraphicsBridge; }

HMODULE LoadLibraryA(std::string_view name) {
  const auto target = ResolveLibraryName(name);
  if (!target || target->empty()) return 0;
  auto module = std::make_unique<ModuleObject>();
  if (*target != kBuiltinGraphicsBridge) {
    module->dl = dlopen(target->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->dl) return 0;
  }
  return HandleTable::Get().Insert(HandleKind::Module, std::move(module));
}

void* GetProcAddress(HMODULE module, std::string_view procName) {
  const ModuleObject* object = FindModule(module);
  if (!object) return nullptr;
  if (!object->dl) return FindBuiltinBridgeExport(procName);
  // The copy supplies the terminating zero that dlsym needs and a string_view does not promise.
  return dlsym(object->dl, std::string(procName).c_str());
}

bool FreeLibrary(HMODULE module) {
  if (!FindModule(module)) return false;
  return HandleTable::Get().Erase(module);
}

namespace testing {

ScopedLibraryName::ScopedLibraryName(std::string_view name, std::string target) : name_(Lowered(name)) {
  auto& table = NameTable();
  if (auto it = table.find(name_); it != table.end()) previous_ = it->second;
  table[name_] = std::move(target);
}

ScopedLibraryName::~ScopedLibraryName() {
  auto& table = NameTable();
  if (previous_) {
    table[name_] = *previous_;
  } else {
    table.erase(name_);
  }
}

}  // namespace testing
}  // namespace velumor::platform
