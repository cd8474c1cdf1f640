#pragma once
// Start-up and shut-down of the built-in graphics bridge. Tokens are non-zero and distinct; a
// shut-down of an unknown token does nothing. While the bridge is removed (see library.h) a
// start-up fails.
#include <cstddef>
#include <cstdint>

namespace velumor::platform {

struct GdiplusStartupInput {
  std::uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  std::int32_t SuppressBackgroundThread = 0;
  std::int32_t SuppressExternalCodecs = 0;
};

enum GpStatus : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  FileNotFound = 10,
  ValueOverflow = 11,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

using GdiplusStartupProc = int (*)(std::uint32_t* token, const GdiplusStartupInput* input, void* output);
using GdiplusShutdownProc = void (*)(std::uint32_t token);

int GdiplusStartup(std::uint32_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(std::uint32_t token);
bool IsGdiplusTokenLive(std::uint32_t token);
// How many start-ups have not been shut down yet.
std::size_t RunningGdiplusCount();

}  // namespace velumor::platform
