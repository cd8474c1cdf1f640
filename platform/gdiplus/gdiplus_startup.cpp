/*
 * Issues start-up tokens and remembers which are still live. Starting adds a token to a shared
 * set, shutting down removes it, and the two queries read the same set, all under one mutex. A
 * lookup by name hands out the start and stop functions.
 */
#include <velumor/platform/gdiplus_startup.h>

#include <mutex>
#include <set>
#include <string_view>

#include "platform/system/internal/builtin_exports.h"
#include <velumor/platform/library.h>

namespace velumor::platform {
namespace {

struct TokenTable {
  std::mutex mutex;
  std::set<std::uint32_t> live;
  std::uint32_t next = 0x4D100000u;  // arbitrary non-zero start, distinct from small integers
};

TokenTable& Tokens() {
  static TokenTable table;
  return table;
}

}  // namespace

int GdiplusStartup(std::uint32_t* token, const GdiplusStartupInput* input, void* /*output*/) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (!GraphicsBridgeInstalled()) return Win32Error;
  auto& tokens = Tokens();
  std::lock_guard lock(tokens.mutex);
  do {
    // Advancing before use makes the first token 0x4D100001. After wrapping round, zero and tokens
    // still live are skipped.
    ++tokens.next;
  } while (tokens.next == 0 || tokens.live.count(tokens.next) != 0);
  tokens.live.insert(tokens.next);
  *token = tokens.next;
  return Ok;
}

void GdiplusShutdown(std::uint32_t token) {
  auto& tokens = Tokens();
  std::lock_guard lock(tokens.mutex);
  // Erasing an unknown or already closed token does nothing.
  tokens.live.erase(token);
}

bool IsGdiplusTokenLive(std::uint32_t token) {
  auto& tokens = Tokens();
  std::lock_guard lock(tokens.mutex);
  return tokens.live.count(token) != 0;
}

std::size_t RunningGdiplusCount() {
  auto& tokens = Tokens();
  std::lock_guard lock(tokens.mutex);
  return tokens.live.size();
}

void* FindBuiltinBridgeExport(std::string_view procName) {
  // The type is lost here, so callers must cast back to the exact signature.
  if (procName == "GdiplusStartup") return reinterpret_cast<void*>(&GdiplusStartup);
  if (procName == "GdiplusShutdown") return reinterpret_cast<void*>(&GdiplusShutdown);
  return nullptr;
}

}  // namespace velumor::platform
