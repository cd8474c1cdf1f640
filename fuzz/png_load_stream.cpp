// libFuzzer target: any bytes as a PNG stream. The decoder must never crash, hang, touch memory
// outside its buffers or leak; the only errors it may raise are the ones its contract names.
#include <cstdint>
#include <cstring>
#include <vector>

#include <velumor/decoders/cPNGparser.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/handles.h>
#include <velumor/platform/library.h>

namespace {

// Headers that ask for huge images turn a few bytes into seconds of zero rows; the decoder
// handles them correctly, but they would slow the search without finding anything new.
bool DeclaresHugeImage(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 12 <= size; ++i) {
    if (std::memcmp(data + i, "IHDR", 4) != 0) continue;
    auto be = [&](std::size_t at) {
      return (std::uint64_t{data[at]} << 24) | (std::uint64_t{data[at + 1]} << 16) | (std::uint64_t{data[at + 2]} << 8) |
             data[at + 3];
    };
    if (be(i + 4) * be(i + 8) > (1u << 22)) return true;
  }
  return false;
}

void Decode(const std::vector<std::uint8_t>& stream) {
  velumor::c32bppDIB dib;
  velumor::cPNGparser parser;
  try {
    parser.LoadStream(stream, dib, 0, static_cast<std::int32_t>(stream.size()));
  } catch (const velumor::Error& e) {
    // Cut-off chunk headers and overflowing lengths; nothing else may escape.
    if (e.Number() != velumor::kErrSubscriptOutOfRange && e.Number() != velumor::kErrOverflow) __builtin_trap();
  }
  if (dib.Handle() != 0) {
    // Premultiplied by construction: no colour byte above its alpha.
    const std::uint8_t* p = dib.BitsPointer();
    const std::size_t bytes = static_cast<std::size_t>(dib.Width()) * dib.Height() * 4;
    for (std::size_t i = 0; i < bytes; i += 4) {
      if (p[i] > p[i + 3] || p[i + 1] > p[i + 3] || p[i + 2] > p[i + 3]) __builtin_trap();
    }
  }
}

std::size_t LiveHandles() {
  std::size_t live = 0;
  for (int k = 0; k < static_cast<int>(velumor::platform::HandleKind::Count); ++k) {
    live += velumor::platform::LiveHandleCount(static_cast<velumor::platform::HandleKind>(k));
  }
  return live;
}

void LoadOnce(const std::vector<std::uint8_t>& stream) {
  const std::size_t before = LiveHandles();
  Decode(stream);
  if (LiveHandles() != before) __builtin_trap();  // a handle outlived the load
}

}  // namespace

// Each input runs twice: with zlib (CRCs checked, uncompress first) and without (no CRC checks,
// the own inflater alone), so damaged data reaches every stage. The graphics bridge's loader is
// kept out: this target is about the built-in decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (DeclaresHugeImage(data, size)) return 0;
  velumor::platform::testing::WithoutGraphicsBridge builtInDecoder;
  const std::vector<std::uint8_t> stream(data, data + size);
  LoadOnce(stream);
  velumor::platform::testing::WithoutZlib noZlib;
  LoadOnce(stream);
  return 0;
}
