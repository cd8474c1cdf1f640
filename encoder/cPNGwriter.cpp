// The PNG writer's save: colour analysis, the chunks in their fixed order, the image data.
#include <velumor/encoder/cPNGwriter.h>

#include <array>
#include <new>
#include <span>
#include <string_view>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/safe_write.h>

#include "encoder/internal/colour_analysis.h"
#include "encoder/internal/png_date.h"
#include "encoder/internal/png_filters.h"
#include "encoder/internal/png_text.h"
#include "encoder/internal/zlib_binding.h"

namespace velumor {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
// PNG caps a chunk's length field at 2^31 - 1, although the field itself has 32 bits. FinishChunk
// refuses anything longer.
constexpr std::size_t kMaxChunkLength = 0x7FFFFFFF;
// Custom texts longer than this go into zTXt.
constexpr std::size_t kLongTextCharacters = 1024;
// The text slots are split by number: 0 to 9 hold the texts for the standard keywords, 10 the
// time, and 11 upwards the custom entries. For slots 0 to 9 the slot number is also the bit number
// tested in the option flags, so renumbering a slot would change which option enables it.
constexpr std::size_t kTimeSlot = 10;
constexpr std::size_t kFirstCustomSlot = 11;

// Every multi-byte PNG integer is stored high byte first, whatever the machine's order: 13 becomes
// 0, 0, 0, 13.
void AppendBigEndian32(Bytes& out, std::uint32_t value) {
  out.insert(out.end(), {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

}  // namespace

// The working state of one save; it lives only inside WritePNG.
struct cPNGwriter::Save {
  // Both arguments are kept as references, so the writer and the image must outlive the save.
  Save(const cPNGwriter& writer, const c32bppDIB& picture) : options(writer), image(picture) {}

  const cPNGwriter& options;
  const c32bppDIB& image;
  // LoadZlib must succeed before the first chunk, because even the chunks that hold no compressed
  // data take their CRC from this binding.
  png_encode::ZlibBinding zlib;
  // Filled by AnalyseColours before WriteChunks runs. WritePalette and WriteTransparency empty
  // their part of it once written, so one Save can produce only one file.
  png_encode::ColourForm form;
  // The whole PNG is built here, and a failed step may leave an unfinished chunk at the end.
  // Nothing reaches the caller's stream or the file until every chunk is complete.
  Bytes out;
  // Set by WritePalette and read by WriteBackground for indexed images; -1 means no palette entry
  // holds the background colour yet.
  std::int32_t backgroundIndex = -1;
  bool noRoomForBackground = false;
  // Steps that know a specific reason store it here. If a step fails and this is still Ok,
  // WritePNG reports Output.
  PngWriteFailure failure = PngWriteFailure::Ok;

  bool IsSet(std::int32_t ID) const { return (options.optionFlags_ & ID) != 0; }

  // Length, type and data, then the CRC over type and data. A chunk's data may already sit at
  // the end of `out` behind its type (the image data are compressed in place).
  bool FinishChunk(std::size_t typeAt) {
    // The length leaves out the four type bytes, while the CRC covers them. For IHDR the type sits
    // at 12 (8 signature bytes and 4 length bytes) and `out` ends at 29, so the length is 29 - 12
    // - 4 = 13 and the CRC runs over 17 bytes. It must be taken before the CRC is appended.
    const std::size_t length = out.size() - typeAt - 4;
    if (length > kMaxChunkLength) return false;
    const std::uint32_t crc = zlib.CalcCRC(out.data() + typeAt, length + 4);
    AppendBigEndian32(out, crc);
    const auto field = static_cast<std::uint32_t>(length);
    const std::array<std::uint8_t, 4> lengthBytes = {static_cast<std::uint8_t>(field >> 24),
                                                     static_cast<std::uint8_t>(field >> 16),
                                                     static_cast<std::uint8_t>(field >> 8),
                                                     static_cast<std::uint8_t>(field)};
    std::copy(lengthBytes.begin(), lengthBytes.end(), out.begin() + static_cast<std::ptrdiff_t>(typeAt) - 4);
    return true;
  }
  // Returns an index, not a pointer, because `out` may reallocate while the data are added. Call
  // FinishChunk with that index before beginning another chunk, as it treats everything up to the
  // end of `out` as this chunk's data.
  std::size_t BeginChunk(std::string_view type) {
    out.insert(out.end(), 4, 0);  // the length, filled in by FinishChunk
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    return typeAt;
  }
  bool WriteChunk(std::string_view type, std::span<const std::uint8_t> data) {
    const std::size_t typeAt = BeginChunk(type);
    out.insert(out.end(), data.begin(), data.end());
    return FinishChunk(typeAt);
  }

  bool WriteHeader() {
    out.assign(kSignature.begin(), kSignature.end());
    Bytes data;
    AppendBigEndian32(data, static_cast<std::uint32_t>(image.Width()));
    AppendBigEndian32(data, static_cast<std::uint32_t>(image.Height()));
    // Bit depth 8, the colour type, then compression method 0, filter method 0 and no interlacing.
    data.insert(data.end(), {8, static_cast<std::uint8_t>(form.ColorType), 0, 0, 0});
    return WriteChunk("IHDR", data);
  }

  bool WriteText(std::string_view keyword, std::string_view text) {
    Bytes data = png_text::Latin1Bytes(keyword);
    data.push_back(0);
    const Bytes latin1 = png_text::Latin1Bytes(text);
    data.insert(data.end(), latin1.begin(), latin1.end());
    return WriteChunk("tEXt", data);
  }

  // Slots 0 and 1 go ahead of the palette and image data, slots 2 to 9 after them; WriteChunks
  // calls this once for each group.
  bool WriteTextChunks(bool beforeImageData) {
    const int first = beforeImageData ? 0 : 2;
    const int last = beforeImageData ? 1 : 9;
    for (int slot = first; slot <= last; ++slot) {
      if (!IsSet(std::int32_t{1} << slot)) continue;
      if (!WriteText(png_text::kStandardKeywords[slot], options.textSlots_[static_cast<std::size_t>(slot)])) return false;
    }
    return true;
  }

  // Must run before WriteBackground, since it settles the palette index that bKGD refers to.
  // Images that are not indexed pass through without a PLTE.
  bool WritePalette() {
    if (form.ColorType != 3) return true;
    if (IsSet(pngOptBackground)) {
      // The background colour keeps red in its lowest byte, so 0x00102030 gives 48, 32, 16.
      const std::array<std::uint8_t, 3> rgb = {static_cast<std::uint8_t>(options.backgroundColor_),
                                               static_cast<std::uint8_t>(options.backgroundColor_ >> 8),
                                               static_cast<std::uint8_t>(options.backgroundColor_ >> 16)};
      const std::size_t entries = form.PaletteChunk.size() / 3;
      for (std::size_t k = 0; k < entries && backgroundIndex < 0; ++k) {
        if (std::equal(rgb.begin(), rgb.end(), form.PaletteChunk.begin() + static_cast<std::ptrdiff_t>(3 * k))) {
          backgroundIndex = static_cast<std::int32_t>(k);
        }
      }
      if (backgroundIndex < 0 && entries < 256) {
        // Past the tRNS entries, so the added colour is opaque.
        form.PaletteChunk.insert(form.PaletteChunk.end(), rgb.begin(), rgb.end());
        // `entries` is the count from before the insertion, which is the new entry's index: with 5
        // colours the addition becomes index 5. Existing indices do not move, so the pixel rows
        // remain valid.
        backgroundIndex = static_cast<std::int32_t>(entries);
      }
      // A full palette of 256 without a match leaves no index to name. The save then goes on
      // without a bKGD chunk instead of failing.
      noRoomForBackground = backgroundIndex < 0;
    }
    const bool written = WriteChunk("PLTE", form.PaletteChunk);
    form.PaletteChunk = {};
    return written;
  }

  // PNG stores grey and RGB background samples as two bytes each even at depth 8, hence the zero
  // high bytes; an indexed image stores a single palette index. bKGD has to come after PLTE and
  // before IDAT.
  bool WriteBackground() {
    if (!IsSet(pngOptBackground) || noRoomForBackground) return true;
    const std::uint32_t c = options.backgroundColor_;
    const auto red = static_cast<std::uint8_t>(c);
    const auto green = static_cast<std::uint8_t>(c >> 8);
    const auto blue = static_cast<std::uint8_t>(c >> 16);
    switch (form.ColorType) {
      case 0: return WriteChunk("bKGD", Bytes{0, red});
      case 3: return WriteChunk("bKGD", Bytes{static_cast<std::uint8_t>(backgroundIndex)});
      default: return WriteChunk("bKGD", Bytes{0, red, 0, green, 0, blue});
    }
  }

  bool WriteTransparency() {
    // -1 means nothing is transparent, and type 6 carries alpha in its pixels. An indexed image
    // with several translucent colours has key 0, not -1, so it still gets its tRNS.
    if (form.TransparentKey == -1 || form.ColorType == 6) return true;
    const auto key = static_cast<std::uint32_t>(form.TransparentKey);
    bool written = true;
    switch (form.ColorType) {
      case 0:
        written = WriteChunk("tRNS", Bytes{0, static_cast<std::uint8_t>(key)});
        break;
      // The key packs one level per channel, and PrepareTrueColor uses the same level v for all
      // three: v = 5 gives 0x050505 and the data 0, 5, 0, 5, 0, 5.
      case 2:
        written = WriteChunk("tRNS", Bytes{0, static_cast<std::uint8_t>(key), 0, static_cast<std::uint8_t>(key >> 8), 0,
                                           static_cast<std::uint8_t>(key >> 16)});
        break;
      default:
        written = WriteChunk("tRNS", form.TransparencyChunk);
        break;
    }
    form.TransparencyChunk = {};
    return written;
  }

  // zlib data of `source`, compressed straight into the output behind the chunk type.
  bool CompressInto(std::span<const std::uint8_t> source) {
    // `out` is first grown to the worst-case size, then cut to the length zlib reports, or back to
    // its old size on failure. `source` must not point into `out`, because the resize may move the
    // buffer.
    const std::size_t at = out.size();
    std::size_t length = png_encode::CompressionCapacity(source.size());
    out.resize(at + length);
    if (!zlib.ZlibCompress(out.data() + at, length, source.data(), source.size())) {
      out.resize(at);
      return false;
    }
    out.resize(at + length);
    return true;
  }

  // The rows are filtered as deflate takes them; a zlib that only compresses in one call gets
  // the whole filtered stream.
  bool CompressImageData() {
    const int mode = png_encode::FilterModeOf(options.filterChoice_, form.ColorType);
    const std::size_t typeAt = BeginChunk("IDAT");
    const bool compressed = zlib.Streams() ? DeflateImageData(mode) : CompressWholeImageData(mode);
    if (!compressed) {
      failure = PngWriteFailure::Compression;
      return false;
    }
    // A failure here leaves `failure` at Ok, so an oversized IDAT is reported as Output, not as
    // Compression.
    return FinishChunk(typeAt);
  }

  bool CompressWholeImageData(int mode) {
    const Bytes filtered = png_encode::FilterImage(form, image.Height(), mode);
    return CompressInto(filtered);
  }

  // Each step runs only if the one before it succeeded. The stream object is destroyed on return,
  // before FinishChunk measures the data.
  bool DeflateImageData(int mode) {
    png_encode::DeflateStream stream(zlib.Caller(), png_encode::PredictsRows(mode) ? Z_FILTERED : Z_DEFAULT_STRATEGY,
                                     out);
    return stream.Started() &&
           png_encode::FilterRows(form, image.Height(), mode,
                                  [&](std::span<const std::uint8_t> piece) { return stream.Write(piece); }) &&
           stream.Finish();
  }

  // The year takes two bytes, high first: 2024 becomes 7, 232. Text that cannot be parsed fails
  // the whole save, even though the image data are already compressed.
  bool WriteTime() {
    if (!IsSet(pngOptTime)) return true;
    const auto parts = png_date::ParseDateText(options.textSlots_[kTimeSlot]);
    if (!parts) {
      failure = PngWriteFailure::TimeUnreadable;
      return false;
    }
    return WriteChunk("tIME", Bytes{static_cast<std::uint8_t>(parts->year >> 8), static_cast<std::uint8_t>(parts->year),
                                    static_cast<std::uint8_t>(parts->month), static_cast<std::uint8_t>(parts->day),
                                    static_cast<std::uint8_t>(parts->hour), static_cast<std::uint8_t>(parts->minute),
                                    static_cast<std::uint8_t>(parts->second)});
  }

  bool WriteCustomTexts() {
    if (!IsSet(pngOptCustomText)) return true;
    for (std::size_t i = kFirstCustomSlot; i < options.textSlots_.size(); ++i) {
      const std::string_view entry = options.textSlots_[i];
      // An entry is keyword, NUL, text. Without a NUL, the whole entry becomes the keyword and the
      // text is empty.
      const std::size_t nul = entry.find('\0');
      const std::string_view keyword = entry.substr(0, nul);
      const std::string_view text = nul == std::string_view::npos ? std::string_view{} : entry.substr(nul + 1);
      const Bytes latin1 = png_text::Latin1Bytes(text);
      // Exactly 1024 characters still go into tEXt. When WriteCompressedText returns false,
      // `failure` tells the two cases apart: still Ok means fall back to tEXt, anything else ends
      // the save.
      if (latin1.size() > kLongTextCharacters && WriteCompressedText(keyword, latin1)) continue;
      if (failure != PngWriteFailure::Ok || !WriteText(keyword, text)) return false;
    }
    return true;
  }

  // False when zlib refused the text (a plain tEXt is written instead) or the chunk failed.
  bool WriteCompressedText(std::string_view keyword, std::span<const std::uint8_t> text) {
    const std::size_t typeAt = BeginChunk("zTXt");
    const Bytes name = png_text::Latin1Bytes(keyword);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), {0, 0});  // separator, compression method 0
    if (!CompressInto(text)) {
      // Drops the keyword, the type and the four reserved length bytes, so the tEXt that follows
      // starts where this chunk began.
      out.resize(typeAt - 4);
      return false;
    }
    if (FinishChunk(typeAt)) return true;
    failure = PngWriteFailure::Output;
    return false;
  }

  bool WriteEnd() {
    const std::size_t typeAt = BeginChunk("IEND");
    return FinishChunk(typeAt);
  }

  // The order is part of the format: IHDR first, PLTE before bKGD and tRNS, those before IDAT, and
  // IEND last. The && chain stops at the first failure.
  bool WriteChunks() {
    return WriteHeader() && WriteTextChunks(true) && WritePalette() && WriteBackground() && WriteTransparency() &&
           CompressImageData() && WriteTime() && WriteTextChunks(false) && WriteCustomTexts() && WriteEnd();
  }
};

// An empty Filename selects the stream: it is cleared at once, so it stays empty on failure. With
// a file name, outStream is left untouched.
bool cPNGwriter::WritePNG(const c32bppDIB& image, std::string_view Filename, std::vector<std::uint8_t>& outStream) {
  const bool fileMode = !Filename.empty();
  if (!fileMode) outStream.clear();
  lastFailure_ = PngWriteFailure::Ok;
  if (image.Handle() == 0) {
    lastFailure_ = PngWriteFailure::NoImage;
    return false;
  }
  Save save{*this, image};
  try {
    if (!save.zlib.LoadZlib()) {
      lastFailure_ = PngWriteFailure::NoZlib;
      return false;
    }
    // The view points at the image's own bits, and the row filler in `form` keeps a copy of it.
    // The bits must therefore stay in place and unchanged until the image data are compressed.
    const PixelView pixels{image.BitsPointer(), image.scanWidth(), image.Height(), image.scanWidth()};
    save.form = png_encode::AnalyseColours(pixels, image.Alpha());
    if (!save.WriteChunks()) {
      lastFailure_ = save.failure == PngWriteFailure::Ok ? PngWriteFailure::Output : save.failure;
      return false;
    }
  } catch (const std::bad_alloc&) {
    lastFailure_ = PngWriteFailure::OutOfMemory;
    return false;
  } catch (const Error&) {
    lastFailure_ = PngWriteFailure::NoZlib;  // the library lost an export between probe and call
    return false;
  }
  if (!fileMode) {
    outStream = std::move(save.out);
    return true;
  }
  if (platform::SafeWriteFile(Filename, save.out)) return true;
  lastFailure_ = PngWriteFailure::Output;
  return false;
}

}  // namespace velumor
