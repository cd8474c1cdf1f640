#include <velumor/decoders/cPNGparser.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "decoders/internal/png_inflate.h"
#include "decoders/internal/png_pixels.h"
#include "decoders/internal/png_scanlines.h"
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/cCDECL.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/error.h>
#include <velumor/platform/files.h>
#include <velumor/platform/picture_limits.h>

namespace velumor {
namespace {

constexpr const char* kSource = "cPNGparser";
constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A file is tested for the signature only when it is longer than this; the first read takes
// the signature, IHDR and the head of the next chunk.
constexpr std::int64_t kSignatureTestMinimum = 56;
constexpr std::uint32_t kFirstFileRead = 58;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool IsPNGSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

bool TypeIs(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }


}  // namespace

// Everything one load knows; created for the call and gone after it.
struct cPNGparser::Load {
  // Input.
  bool streamMode = true;
  const std::vector<std::uint8_t>* stream = nullptr;
  std::span<const std::uint8_t> view;  // stream mode: the caller's bytes, not copied
  platform::HANDLE file = 0;
  std::string_view fileName;
  c32bppDIB* target = nullptr;
  std::uint32_t token = 0;
  std::int64_t dataLength = 0;
  std::vector<std::uint8_t> chunkBuffer;  // file mode: type and data of the current chunk

  // From IHDR, PLTE and tRNS.
  std::uint32_t declaredWidth = 0, declaredHeight = 0;  // as IHDR states them, valid or not
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> transparency;
  std::int32_t transparentKey = -1;
  std::int32_t expectedSize = 0;

  // zlib, when a library was found.
  std::int32_t zlibLibrary = kZlibNone;
  std::unique_ptr<cCDECL> zlibCaller;
  bool zlibAvailable = false;

  // Where the IDAT data lies. The own inflater reads it followed by zeros up to
  // `compressedSize`: the size of a buffer that would have collected it, grown as chunks come.
  std::vector<png::IdatChunk> idat;
  std::size_t collected = 0;
  std::uint64_t compressedSize = 0;

  PngFailure failure = PngFailure::Ok;

  // The graphics bridge's loader gets the file name, or an empty name and the bytes (copied only
  // when they are part of a larger array).
  bool OfferToGraphicsBridge() {
    cGDIPlus bridge;
    if (!streamMode) return bridge.LoadPictureGDIplus(fileName, {}, *target, token);
    if (view.size() == stream->size()) return bridge.LoadPictureGDIplus({}, *stream, *target, token);
    return bridge.LoadPictureGDIplus({}, std::vector<std::uint8_t>(view.begin(), view.end()), *target, token);
  }

  // --- Chunks -------------------------------------------------------------------------------
  struct Chunk {
    std::uint32_t length;
    const std::uint8_t* type;  // then the data
    std::uint32_t storedCRC;   // 0: no check
    std::int64_t dataOffset;   // where the data starts in the PNG data
    std::span<const std::uint8_t> data() const { return {type + 4, length}; }
  };

  void PrepareZlib() {
    std::string name;
    bool isCdecl = false;
    bool hasCompress2 = false;
    zlibAvailable = FindZlib(name, zlibLibrary, isCdecl, hasCompress2, false);
    if (!zlibAvailable) zlibLibrary = kZlibNone;
    if (zlibAvailable && isCdecl) {
      zlibCaller = std::make_unique<cCDECL>();
      zlibCaller->DllLoad(name);
    }
  }

  // Raises the caller's errors ("DLL not loaded" when the library cannot be loaded again);
  // each chunk type decides what such an error means for it.
  bool CheckChunkCRC(const Chunk& chunk) {
    std::uint32_t computed = 0;
    if (zlibCaller) {
      computed = static_cast<std::uint32_t>(zlibCaller->CallFunc("crc32", 0, chunk.type, chunk.length + 4u));
    }
    return computed != 0 && computed == chunk.storedCRC;
  }

  PngFailure ReadIHDR(const Chunk& chunk) {
    if (chunk.storedCRC != 0) {
      bool matches = true;
      try {
        matches = CheckChunkCRC(chunk);
      } catch (const Error&) {
        matches = true;  // read as if the chunk carried no CRC
      }
      if (!matches) return PngFailure::BadIHDR;
    }
    if (chunk.length < 13) return PngFailure::BadIHDR;  // its fields would lie outside the chunk
    const std::uint8_t* d = chunk.type + 4;
    declaredWidth = BigEndian32(d);
    declaredHeight = BigEndian32(d + 4);
    const auto w = static_cast<std::int32_t>(declaredWidth);
    const auto h = static_cast<std::int32_t>(declaredHeight);
    const int depth = d[8], colour = d[9], method = d[10], filter = d[11], lace = d[12];
    if (w < 1 || h < 1 || method != 0 || filter != 0) return PngFailure::BadIHDR;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return PngFailure::BadIHDR;
    if (colour != 0 && colour != 2 && colour != 3 && colour != 4 && colour != 6) return PngFailure::BadIHDR;
    if (lace > 1) return PngFailure::BadIHDR;
    // Width x 32 x Height fits in 32 signed bits: every later size (scanlines, pixel block) then fits too.
    if (!platform::FitsPixelBitLimit(w, h)) return PngFailure::TooLarge;
    width = w;
    height = h;
    bitDepth = depth;
    colourType = colour;
    interlace = lace;
    expectedSize = png::ComputeExpectedSize(width, height, colourType, bitDepth, interlace);
    return PngFailure::Ok;
  }

  PngFailure ReadPLTE(const Chunk& chunk) {
    if (colourType == 0 || colourType == 4) return PngFailure::Ok;
    // A caller error here leaves the load.
    if (chunk.storedCRC != 0 && !CheckChunkCRC(chunk)) return PngFailure::BadPLTE;
    if (chunk.length % 3 != 0) return PngFailure::BadPLTE;
    palette.assign(chunk.data().begin(), chunk.data().end());
    return PngFailure::Ok;
  }

  void ReadtRNS(const Chunk& chunk) {
    if (colourType == 4 || colourType == 6) return;
    if (chunk.storedCRC != 0) {
      try {
        if (!CheckChunkCRC(chunk)) return;
      } catch (const Error&) {
        return;
      }
    }
    const std::span<const std::uint8_t> d = chunk.data();
    transparency.assign(d.begin(), d.end());
    // The low bytes of the key samples; a chunk too short for them carries no key.
    if (colourType == 2) {
      transparentKey = d.size() >= 6 ? (d[1] << 16) | (d[3] << 8) | d[5] : -1;
    } else if (colourType == 3) {
      if (transparency.size() < 256) transparency.resize(256, 255);
      transparentKey = 0;
    } else {
      transparentKey = d.size() >= 2 ? d[1] : -1;
    }
  }

  PngFailure ReadIDAT(const Chunk& chunk) {
    if (chunk.storedCRC != 0) {
      try {
        if (!CheckChunkCRC(chunk)) return PngFailure::IdatChecksum;
      } catch (const Error&) {
        return PngFailure::IdatChecksum;
      }
    }
    // The collecting buffer would grow by a quarter of the data length beyond what is needed.
    const std::size_t needed = collected + chunk.length;
    if (needed + 1 > compressedSize) compressedSize = needed + static_cast<std::uint64_t>(dataLength / 4) + 1;
    idat.push_back({chunk.dataOffset, chunk.length});
    collected = needed;
    return PngFailure::Ok;
  }

  // One chunk; None to go on, or the reason the walk stops.
  PngFailure Dispatch(const Chunk& chunk) {
    if (TypeIs(chunk.type, "IHDR")) return ReadIHDR(chunk);
    if (TypeIs(chunk.type, "PLTE")) return ReadPLTE(chunk);
    if (TypeIs(chunk.type, "tRNS")) {
      ReadtRNS(chunk);
      return PngFailure::Ok;
    }
    if (TypeIs(chunk.type, "IDAT")) return ReadIDAT(chunk);
    return PngFailure::Ok;  // everything else is skipped unchecked
  }

  // Reads up to count bytes from the file into `to`; a short read leaves zeros.
  bool ReadFromFile(std::uint8_t* to, std::uint32_t count) {
    std::uint32_t got = 0;
    const bool ok = platform::ReadFile(file, to, count, &got) && got == count;
    if (got < count) std::memset(to + got, 0, count - got);
    return ok;
  }

  // The walk reads the file through a buffer, so that a file of many small chunks costs a system
  // call per buffer rather than three per chunk. A short read leaves zeros, as above.
  static constexpr std::uint32_t kWalkBuffer = 64 * 1024;
  std::unique_ptr<std::uint8_t[]> walkBuffer;
  std::uint32_t walkBuffered = 0;  // bytes in the buffer
  std::uint32_t walkTaken = 0;     // of which already read
  bool walkAtEnd = false;

  bool ReadWalk(std::uint8_t* to, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count && !walkAtEnd) {
      if (walkTaken == walkBuffered) {
        if (count - done >= kWalkBuffer) {  // a long piece goes straight where it belongs
          std::uint32_t got = 0;
          platform::ReadFile(file, to + done, count - done, &got);
          done += got;
          walkAtEnd = done < count;
          break;
        }
        if (!walkBuffer) walkBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kWalkBuffer);
        walkBuffered = walkTaken = 0;
        platform::ReadFile(file, walkBuffer.get(), kWalkBuffer, &walkBuffered);
        walkAtEnd = walkBuffered == 0;
        continue;
      }
      const std::uint32_t k = std::min(count - done, walkBuffered - walkTaken);
      std::memcpy(to + done, walkBuffer.get() + walkTaken, k);
      walkTaken += k;
      done += k;
    }
    if (done < count) std::memset(to + done, 0, count - done);
    return done == count;
  }

  // Fetches the chunk at the walk's position. Returns false (with `failure` set) to stop.
  bool NextChunk(std::size_t& position, std::int64_t& chunkEnd, Chunk& chunk) {
    std::uint8_t head[4];
    if (streamMode) {
      if (position + 4 > view.size()) RaiseSubscriptOutOfRange(kSource);
      std::memcpy(head, view.data() + position, 4);
    } else if (!ReadWalk(head, 4)) {
      // Nothing left to read: whatever length was read now runs past the end.
      failure = PngFailure::ChunkBeyondData;
      return false;
    }
    chunk.length = BigEndian32(head);
    if (chunk.length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      failure = PngFailure::BadChunkLength;
      return false;
    }
    const std::int64_t end = chunkEnd + chunk.length + 12;
    if (end > std::numeric_limits<std::int32_t>::max()) RaiseOverflow(kSource);
    chunkEnd = end;
    chunk.dataOffset = end - chunk.length - 4;
    if (chunkEnd > dataLength) {
      failure = PngFailure::ChunkBeyondData;
      return false;
    }
    std::uint8_t crc[4];
    if (streamMode) {
      chunk.type = view.data() + position + 4;
      std::memcpy(crc, chunk.type + 4 + chunk.length, 4);
      position += chunk.length + 12u;
    } else {
      chunkBuffer.resize(chunk.length + 4u);
      ReadWalk(chunkBuffer.data(), chunk.length + 4u);
      ReadWalk(crc, 4);
      chunk.type = chunkBuffer.data();
    }
    chunk.storedCRC = zlibAvailable ? BigEndian32(crc) : 0;
    return true;
  }

  // The walk; true when it ended normally (IEND or the data ran out as a file).
  bool WalkChunks() {
    std::size_t position = 8;
    std::int64_t chunkEnd = 8;
    for (;;) {
      Chunk chunk{};
      if (!NextChunk(position, chunkEnd, chunk)) return false;
      if (TypeIs(chunk.type, "IEND")) return true;
      if (chunk.length < 1) continue;  // empty chunks of other types are skipped
      failure = Dispatch(chunk);
      if (failure != PngFailure::Ok) return false;
    }
  }

  // --- Image data ---------------------------------------------------------------------------
  png::ImageFormat Format() {
    png::ImageFormat format;
    format.width = width;
    format.height = height;
    format.bitDepth = bitDepth;
    format.colourType = colourType;
    format.interlace = interlace;
    format.transparentKey = transparentKey;
    png::BuildDefaultPalette(format, palette);
    format.palette = palette;
    format.transparency = transparency;
    return format;
  }

  // zlib first when there is one, then the own inflater; consume reads the scanlines and tells
  // whether the stream decoded whole, and reset undoes what a failed zlib pass left behind.
  template <class Consume, class Reset>
  bool Decompress(png::IdatReader& input, Consume consume, Reset reset) {
    if (zlibLibrary != kZlibNone && zlibCaller) {
      input.Rewind(0);
      if (consume(*png::ZlibInflater(*zlibCaller, input, collected, static_cast<std::size_t>(expectedSize)))) return true;
      reset();
    }
    input.Rewind(compressedSize - collected);
    return consume(*png::OwnInflater(input, compressedSize, static_cast<std::size_t>(expectedSize)));
  }

  // Rows go straight into the pixel block as they are inflated, pass by pass. A stream that
  // fails leaves no trace on the image object; a sample without a pixel leaves no image.
  PngFailure DecodeRows(png::IdatReader& input, const png::ImageFormat& format, c32bppDIB& into) {
    const bool untouchedAlpha = into.Alpha();
    const std::int32_t untouchedType = into.ImageType();
    const bool pixelsReady = into.InitializeDIB(width, height);
    std::uint8_t* const pixels = pixelsReady ? into.BitsPointer() : nullptr;
    png::DecodeOutcome outcome;
    const auto consume = [&](png::Scanlines& scanlines) {
      if (!pixels) return scanlines.Finish();
      outcome = png::DecodeImage(format, scanlines, pixels);
      return !outcome.streamFailed && scanlines.Finish();
    };
    // Image row y is memory row height - 1 - y: the rows touched are the block's last ones.
    const auto reset = [&] {
      const std::size_t stride = static_cast<std::size_t>(width) * 4;
      if (pixels) {
        std::memset(pixels + static_cast<std::size_t>(height - outcome.rowsTouched) * stride, 0,
                    static_cast<std::size_t>(outcome.rowsTouched) * stride);
      }
      outcome = {};
    };
    if (!Decompress(input, consume, reset)) {
      into.DestroyDIB();
      into.Alpha(untouchedAlpha);
      into.ImageType(untouchedType);
      return PngFailure::Decompression;
    }
    if (!pixelsReady) return PngFailure::NoPixelBlock;
    if (outcome.pixels != png::PixelFailure::None) {
      into.DestroyDIB();
      return outcome.pixels == png::PixelFailure::BadFilter ? PngFailure::BadFilter : PngFailure::BadPixels;
    }
    return PngFailure::Ok;
  }

  PngFailure DecodeImageData() {
    if (expectedSize <= 0) return PngFailure::BadImageSize;
    const png::ImageFormat format = Format();
    if (!platform::FitsDecoderWork(png::DecodeWorkBytes(format), width, height)) return PngFailure::RowsTooLarge;
    png::IdatReader input = streamMode ? png::IdatReader(idat, view) : png::IdatReader(idat, file);
    if (target->Handle() == 0) return DecodeRows(input, format, *target);
    // The image the target holds stays until the new one is complete.
    c32bppDIB decoded;
    const PngFailure outcome = DecodeRows(input, format, decoded);
    if (outcome == PngFailure::Ok) ReplaceImage(*target, decoded);
    return outcome;
  }
};

void cPNGparser::ReplaceImage(c32bppDIB& target, c32bppDIB& decoded) {
  const bool ownDC = target.manageOwnDC_;
  target.DestroyDIB();
  target.AdoptPixelBlock(decoded);
  target.ManageOwnDC(ownDC);  // a new block gets a new memory DC, as InitializeDIB gives it
}

void cPNGparser::MarkDecoded(c32bppDIB& dibClass, bool alpha) {
  dibClass.Alpha(alpha);
  dibClass.ImageType(fmtPNG);
}

bool cPNGparser::Run(Load& load) {
  bool result = false;
  if (load.streamMode) {
    if (!IsPNGSignature(load.view)) {
      lastFailure_ = PngFailure::NotPNG;
      return false;
    }
    result = true;
  } else {
    platform::SetFilePointer(load.file, 0, nullptr, platform::FILE_BEGIN);
    load.dataLength = static_cast<std::int32_t>(platform::GetFileSize(load.file, nullptr));
    if (load.dataLength > kSignatureTestMinimum) {
      std::uint8_t first[kFirstFileRead];
      load.ReadFromFile(first, kFirstFileRead);
      if (!IsPNGSignature(first)) {
        lastFailure_ = PngFailure::NotPNG;
        return false;
      }
      result = true;
    }
  }

  if (load.OfferToGraphicsBridge()) {
    lastFailure_ = PngFailure::Ok;
    return true;  // a file too short for the signature test counts once the bridge read it
  }
  if (!load.streamMode) platform::SetFilePointer(load.file, 8, nullptr, platform::FILE_BEGIN);
  if (load.dataLength < 0) {
    lastFailure_ = PngFailure::ChunkBeyondData;
    return result;
  }

  load.compressedSize = static_cast<std::uint64_t>(load.dataLength / 2 + 1);
  load.PrepareZlib();
  const bool walked = load.WalkChunks();
  declaredWidth_ = load.declaredWidth;
  declaredHeight_ = load.declaredHeight;
  load.chunkBuffer = {};
  load.walkBuffer.reset();
  if (!walked) {
    lastFailure_ = load.failure;
    return result;
  }
  if (load.collected == 0) {
    lastFailure_ = PngFailure::NoImageData;
    return result;
  }
  lastFailure_ = load.DecodeImageData();
  if (lastFailure_ == PngFailure::Ok) {
    const bool keyedTypes = load.colourType == 0 || load.colourType == 2 || load.colourType == 3;
    MarkDecoded(*load.target, keyedTypes ? load.transparentKey != -1 : true);
  }
  return result;
}

bool cPNGparser::LoadStream(const std::vector<std::uint8_t>& Stream, c32bppDIB& dibClass, std::int32_t streamOffset,
                            std::int32_t streamLength, std::uint32_t GlobalToken) {
  lastFailure_ = PngFailure::Ok;
  declaredWidth_ = declaredHeight_ = 0;
  if (streamOffset < 0 || streamLength < 0 ||
      static_cast<std::size_t>(streamOffset) + static_cast<std::size_t>(streamLength) > Stream.size()) {
    lastFailure_ = PngFailure::StreamOutOfRange;
    return false;
  }
  Load load;
  load.streamMode = true;
  load.stream = &Stream;
  load.view = std::span<const std::uint8_t>(Stream).subspan(static_cast<std::size_t>(streamOffset),
                                                             static_cast<std::size_t>(streamLength));
  load.dataLength = streamLength;
  load.target = &dibClass;
  load.token = GlobalToken;
  return Run(load);
}

bool cPNGparser::LoadFile(platform::HANDLE FileHandle, std::string_view Filename, c32bppDIB& dibClass,
                          std::uint32_t GlobalToken) {
  lastFailure_ = PngFailure::Ok;
  declaredWidth_ = declaredHeight_ = 0;
  Load load;
  load.streamMode = false;
  load.file = FileHandle;
  load.fileName = Filename;
  load.target = &dibClass;
  load.token = GlobalToken;
  return Run(load);
}

}  // namespace velumor
