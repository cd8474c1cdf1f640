#include "encoder/internal/zlib_binding.h"

#include <cmath>
#include <string>

#include <velumor/decoders/modParsers.h>

namespace velumor::png_encode {
namespace {

constexpr std::int32_t kHasCompress2 = 32;
constexpr int kZOk = 0;
constexpr int kBestCompression = 9;

}  // namespace

bool ZlibBinding::LoadZlib() {
  std::string name;
  std::int32_t identity = kZlibNone;
  bool isCdecl = false;
  bool hasCompress2 = false;
  if (!FindZlib(name, identity, isCdecl, hasCompress2, false)) return false;
  // Every library here is called through function pointers, whatever the probe reports.
  auto caller = std::make_unique<cCDECL>();
  if (!caller->DllLoad(name)) return false;
  ZlibCaller = std::move(caller);
  ZlibIdentity = identity + (hasCompress2 ? kHasCompress2 : 0);
  return true;
}

bool ZlibBinding::ZlibCompress(std::uint8_t* destination, std::size_t& destinationLength, const std::uint8_t* source,
                               std::size_t sourceLength) {
  if (!ZlibCaller) return false;
  unsigned long length = destinationLength;
  const auto status = static_cast<int>(
      (ZlibIdentity & kHasCompress2) != 0
          ? ZlibCaller->CallFunc("compress2", destination, &length, source, sourceLength, kBestCompression)
          : ZlibCaller->CallFunc("compress", destination, &length, source, sourceLength));
  if (status != kZOk || length > destinationLength) return false;
  destinationLength = length;
  return true;
}

std::uint32_t ZlibBinding::CalcCRC(const std::uint8_t* data, std::size_t length) {
  if (!ZlibCaller) return 0;
  return static_cast<std::uint32_t>(ZlibCaller->CallFunc("crc32", 0, data, length));
}

std::size_t CompressionCapacity(std::size_t n) {
  return static_cast<std::size_t>(std::nearbyint(static_cast<double>(n) + static_cast<double>(n) * 0.01 + 12.0));
}

}  // namespace velumor::png_encode
