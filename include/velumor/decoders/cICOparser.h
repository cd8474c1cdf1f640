#pragma once
// The ICO/CUR decoder: classic bitmap entries (colour rows plus a 1-bit AND mask) and
// PNG-compressed entries; picks the entry that best fits a requested size and bit depth.
#include <cstdint>
#include <span>
#include <vector>

#include <velumor/platform/picture.h>

namespace velumor {

class c32bppDIB;

class cICOparser {
 public:
  // True when the directory is valid (and a PNG entry, if one was decoded, decoded). cHost null
  // validates only, leaving the per-entry properties to read. streamLength 0 means the whole
  // buffer and is written back; streamOffset is not used (the file starts at the buffer's first
  // byte). Raises error 9 for reads of entry data outside inStream and error 6 when the sizes
  // of the entries overflow 32 bits.
  bool LoadStream(const std::vector<std::uint8_t>& inStream, std::int32_t desiredWidth, std::int32_t desiredHeight,
                  c32bppDIB* cHost, std::int32_t streamOffset, std::int32_t& streamLength, std::int32_t icoBitDepth,
                  std::uint32_t GlobalToken);
  // A platform icon or cursor picture through its colour and mask bitmaps.
  bool ConvertstdPicTo32bpp(const platform::Picture* stdPic, c32bppDIB& cHost);

  // Entries are numbered from 1; an index outside 1 to IconCount raises error 9.
  std::int32_t IconCount() const { return count_; }
  std::int32_t Width(std::int32_t Index) const;
  std::int32_t Height(std::int32_t Index) const;
  std::int32_t BitDepth(std::int32_t Index) const;
  bool IsIconPNG(std::int32_t Index) const;
  // These read the file and answer only while LoadStream runs (error 9 otherwise), except
  // ColorCount of an entry above 8 bits, which is 0.
  std::int32_t ColorCount(std::int32_t Index) const;
  std::int32_t ColorByteOffset(std::int32_t Index) const;

 private:
  struct Entry {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t colourCount;
    std::uint8_t reserved;
    std::uint16_t planes;    // 1 bitmap entry, 255 PNG entry
    std::uint16_t bitCount;  // effective bit depth; 0 = unusable
    std::int32_t bytesInRes;
    std::int32_t imageOffset;
  };

  const Entry& At(std::int32_t Index) const;
  Entry& At(std::int32_t Index);
  bool ValidatePNGentry(std::int32_t entry);
  std::int32_t GetBestMatch(std::int32_t desiredWidth, std::int32_t desiredHeight, std::int32_t icoBitDepth) const;
  void ApplyMaskAndAlpha(std::int32_t entry, c32bppDIB& cHost) const;
  std::int32_t ColorBitsSize(std::int32_t entry) const;
  std::int32_t MaskBitsSize(std::int32_t entry) const;
  std::int32_t MaskByteOffset(std::int32_t entry) const;
  bool DecodeBitmapEntry(std::int32_t entry, c32bppDIB& cHost) const;
  bool DecodePNGentry(const std::vector<std::uint8_t>& inStream, std::int32_t entry, c32bppDIB& cHost,
                      std::uint32_t GlobalToken) const;

  std::int16_t directoryType_ = 0;
  std::int16_t count_ = 0;
  std::vector<Entry> entries_;
  // The bytes entry offsets refer to: the caller's buffer during LoadStream, the icon's mask
  // during ConvertstdPicTo32bpp, nothing otherwise.
  std::span<const std::uint8_t> source_;
  std::vector<std::uint8_t> iconMask_;  // the AND mask of a platform icon, during its conversion
};

}  // namespace velumor
