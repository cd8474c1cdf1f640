#pragma once
// The GIF decoder: the first image of a GIF87a/GIF89a file, its transparent colour turned into
// fully transparent pixels. Animation, the logical screen and later images are ignored.
#include <cstdint>
#include <span>
#include <vector>

#include <velumor/library_version.h>

namespace velumor {

class c32bppDIB;

class cGIFparser {
 public:
  // True when the stream was taken as a GIF: cHost holds the image, or the file was damaged after
  // its signature matched (cHost is then empty). False leaves cHost untouched.
  bool LoadStream(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int32_t streamOffset,
                  std::int32_t streamLength);

 private:
  bool ParseFirstFrame(c32bppDIB& cHost);
  // position: at a sub-block length byte; afterwards just past the terminating 0 byte.
  void SkipSubBlocks(std::int64_t& position) const;
  bool RenderFrame(std::int32_t transparentIndex, std::int64_t colourTablePosition, c32bppDIB& cHost);

  std::span<const std::uint8_t> view_;
  std::vector<std::uint8_t> rebuilt_;
};

}  // namespace velumor
