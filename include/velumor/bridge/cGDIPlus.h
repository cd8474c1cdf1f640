#pragma once
// The graphics-library bridge: start-up and token handling, PNG and JPEG saving, drawing with
// scaling, mirroring, rotation, opacity and grayscale, and decoding into an image object. No
// state is kept between calls; every operation answers with a Boolean and raises nothing.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <velumor/platform/gdiplus_graphics.h>
#include <velumor/platform/memory_stream.h>
#include <velumor/platform/types.h>

namespace velumor {

class c32bppDIB;

class cGDIPlus {
 public:
  // True when the graphics library is present and starts. With keepToken the library stays
  // running under gdiToken; otherwise it is shut down again at once (gdiToken keeps the dead value).
  bool isGDIplusOk(std::uint32_t& gdiToken, bool keepToken);
  // Start (shutdown false): true when started, Token set; on failure Token is 0.
  // Shut-down: ends a non-zero Token; always false.
  bool ManageToken(std::uint32_t& Token, bool Shutdown);

  // Saves cHost as PNG to Filename, or into outStream (from index 0) when Filename is empty.
  // outStream is erased only when the stream save is reached.
  bool SaveToPNG(std::string_view Filename, std::vector<std::uint8_t>& outStream, c32bppDIB& cHost,
                 std::uint32_t GlobalToken);
  // As SaveToPNG, as JPEG at quality 90.
  bool SaveToJPG(std::string_view Filename, std::vector<std::uint8_t>& outStream, c32bppDIB& cHost,
                 std::uint32_t GlobalToken);
  // Draws the source rectangle of cHost onto hdc: negative destination sizes mirror, Angle turns
  // clockwise about the destination's centre, Opacity is a percentage (0 draws nothing and
  // succeeds), GrayScaleFormula -1 keeps the colours.
  bool RenderGDIplus(c32bppDIB& cHost, platform::HDC hdc, float Angle, std::int32_t Opacity, std::int32_t destX,
                     std::int32_t destY, std::int32_t destWidth, std::int32_t destHeight, std::int32_t SrcX,
                     std::int32_t SrcY, std::int32_t srcWidth, std::int32_t srcHeight, bool HighQuality,
                     std::int32_t GrayScaleFormula, std::uint32_t GlobalToken);
  // Decodes the file, or inStream when Filename is empty, into cHost as premultiplied BGRA at its
  // natural size; Alpha tells whether the source had an alpha channel, ImageType becomes fmtPNG.
  bool LoadPictureGDIplus(std::string_view Filename, const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost,
                          std::uint32_t GlobalToken);
  // 0-based position of the encoder for MimeType (case ignored), or -1. Needs a running bridge.
  std::int32_t GetEncoderClsid(std::string_view MimeType, platform::CLSID& Clsid);
  // A stream over inStream from StartIndex, or an empty growable one for an empty array; none
  // when StartIndex lies outside the array.
  std::unique_ptr<platform::MemoryStream> StreamFromArray(const std::vector<std::uint8_t>& inStream,
                                                          std::int32_t StartIndex);
  // Copies the whole block behind the stream into outStream; false for no stream or no bytes.
  bool ArrayFromStream(const platform::MemoryStream* stream, std::vector<std::uint8_t>& outStream);

 private:
  enum class Format { Png, Jpeg };
  bool SaveTo(Format format, std::string_view Filename, std::vector<std::uint8_t>& outStream, c32bppDIB& cHost,
              std::uint32_t GlobalToken);
  // The caller's token, or one started here (ownedToken then non-zero); false when neither.
  bool ObtainToken(std::uint32_t GlobalToken, std::uint32_t& ownedToken);
};

}  // namespace velumor
