#pragma once
// The built-in PNG encoder: an image object into a PNG file or byte array, with a store of
// options that decide the ancillary chunks (texts, time, background) and the row filters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <velumor/encoder/variant.h>

namespace velumor {

class c32bppDIB;

// Option IDs: each is also its bit in the option flags.
enum PngOptionID : std::int32_t {
  pngOptTitle = 1,
  pngOptAuthor = 2,
  pngOptDescription = 4,
  pngOptCopyright = 8,
  pngOptCreationTime = 16,
  pngOptSoftware = 32,
  pngOptDisclaimer = 64,
  pngOptWarning = 128,
  pngOptSource = 256,
  pngOptComment = 512,
  pngOptCustomText = 1024,  // the keyword is passed separately
  pngOptTime = 2048,
  pngOptBackground = 4096,  // 0x00BBGGRR
  pngOptFilter = 8192,      // 0 default, 1-5 one filter type + 1 for every row, 6 adaptive
};

// Why the last WritePNG answered false.
enum class PngWriteFailure {
  Ok,
  NoImage,
  NoZlib,
  Compression,     // zlib refused the image data
  TimeUnreadable,  // the stored time no longer reads as a date
  OutOfMemory,
  Output,          // the file could not be written
};

class cPNGwriter {
 public:
  // False for an invalid ID, an object or null value, a keyword that cleaning leaves empty, or a
  // value that does not convert; the store is then unchanged for that ID. Cleaning cuts a keyword
  // to 79 characters and drops outer and doubled spaces.
  bool SetOption(std::int32_t ID, const Variant& value, std::string_view keyword = {});
  bool RemoveOption(std::int32_t ID, std::string_view keyword = {});
  // Empty for an invalid ID; unset texts read as "", an unset time as the date 0 and an unset
  // background as -1.
  Variant GetOption(std::int32_t ID, std::string_view keyword = {}) const;
  std::int32_t OptionFlags() const { return optionFlags_; }

  // Writes the image to Filename, replacing an existing file only once the new one is complete,
  // or into outStream (exactly the PNG, from index 0) when Filename is empty. On failure nothing
  // is left behind: no file, or an empty outStream. Options are never changed by a save.
  bool WritePNG(const c32bppDIB& image, std::string_view Filename, std::vector<std::uint8_t>& outStream);
  PngWriteFailure LastFailure() const { return lastFailure_; }

 private:
  struct Save;
  bool SetText(std::int32_t ID, const Variant& value);
  bool SetCustomText(const Variant& value, std::string_view keyword);
  bool RemoveCustomText(std::string_view keyword);
  // Index in textSlots_: the bit position for IDs 1 to 512; for 1024 the entry with that keyword
  // (exact case) or -1.
  std::int32_t CustomEntryIndex(std::int32_t ID, std::string_view keyword) const;

  // 0-9 the standard keywords' texts, 10 the time as text, 11 on: keyword, NUL, text.
  std::vector<std::string> textSlots_;
  std::int32_t optionFlags_ = 0;
  std::uint32_t backgroundColor_ = 0;
  std::int32_t filterChoice_ = 0;
  PngWriteFailure lastFailure_ = PngWriteFailure::Ok;
};

}  // namespace velumor
