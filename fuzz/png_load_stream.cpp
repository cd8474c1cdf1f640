// libFuzzer target: any bytes as a PNG stream. The decoder must never crash, hang, touch memory
// outside its buffers or leak; the only errors it may raise are the ones its contract names.
#include <cstdint>
#include <vector>

#include <velumor/decoders/cPNGparser.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/handles.h>
#include <velumor/platform/library.h>

namespace {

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
// kept out: this target is about the built-in decoder. Headers that declare the largest pictures
// are fuzzed too: run it with -rss_limit_mb (see the README) so that a decode whose memory
// outgrows its pixel block is reported.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velumor::platform::testing::WithoutGraphicsBridge builtInDecoder;
  const std::vector<std::uint8_t> stream(data, data + size);
  LoadOnce(stream);
  velumor::platform::testing::WithoutZlib noZlib;
  LoadOnce(stream);
  return 0;
}
