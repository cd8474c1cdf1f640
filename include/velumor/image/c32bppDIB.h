#pragma once
// The image object: one 32-bpp DIB section of premultiplied B, G, R, A pixels stored bottom-up
// with no row padding, an optional memory DC, the capability switches, a borrowed graphics
// token and the source bytes of the held image.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velumor/encoder/cPNGwriter.h>
#include <velumor/encoder/variant.h>
#include <velumor/image/image_failure.h>

#include <velumor/platform/resources.h>
#include <velumor/platform/types.h>

namespace velumor {

namespace interop {
struct PixelImport;  // fills an image from a toolkit's pixels (velumor/interop/)
}

// Source-format codes of the held image.
enum ImageTypeCode : std::int32_t {
  fmtNoImage = -1,
  fmtCreated = 0,
  fmtBitmap = 1,
  fmtMetafile = 2,
  fmtIcon = 3,
  fmtEnhMetafile = 4,
  fmtCursor = 5,
  fmtBitmapAlpha = 6,
  fmtBitmapPremultiplied = 7,
  fmtAlphaIcon = 8,
  fmtGIF = 9,
  fmtPNG = 10,
  fmtPNGIcon = 11,
  fmtAlphaCursor = 12,
  fmtCheckerBoard = 64,
};

// Bits of CapabilityFlags.
enum CapabilityFlag : std::int32_t {
  capAlphaBlendOn = 1,
  capGdiPlusOn = 2,
  capAlphaBlendAvailable = 8,
  capLegacyWindows = 16,
  capNoGdiPlus = 32,
};

namespace platform {
class Picture;
class DataObject;
}

class c32bppDIB {
 public:
  // Detects the capabilities: alpha-blend service, graphics bridge, high-quality interpolation.
  c32bppDIB();
  ~c32bppDIB();
  c32bppDIB(const c32bppDIB&) = delete;
  c32bppDIB& operator=(const c32bppDIB&) = delete;

  // --- Image buffer and lifecycle ---------------------------------------------------------
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t scanWidth() const { return width_ * 4; }
  std::uint8_t* BitsPointer() const { return bits_; }
  platform::HBITMAP Handle() const { return handle_; }
  std::int32_t ImageType() const { return imageType_; }
  bool Alpha() const { return alpha_; }
  std::int32_t CapabilityFlags() const { return capabilityFlags_; }

  bool HighQualityInterpolation() const { return highQualityInterpolation_; }
  void HighQualityInterpolation(bool value) { highQualityInterpolation_ = value; }

  bool ManageOwnDC() const { return manageOwnDC_; }
  void ManageOwnDC(bool bManage);
  // True: selects the DIB into the memory DC (creating it if needed) and returns the DC, or 0
  // when no image is held. False: deselects, and deletes the DC unless ManageOwnDC; returns 0.
  platform::HDC LoadDIBinDC(bool bLoad);

  bool isAlphaBlendFriendly() const { return (capabilityFlags_ & capAlphaBlendOn) != 0; }
  void isAlphaBlendFriendly(bool Enabled);
  bool isGDIplusEnabled() const { return (capabilityFlags_ & capGdiPlusOn) != 0; }
  void isGDIplusEnabled(bool Enabled);
  // Probes for zlib on every read.
  bool isZlibEnabled() const;

  // A blank, fully transparent Width x |Height| image; false (and empty) for Width < 0,
  // Height = 0, Width = 0 or a pixel block beyond 2^31 - 1 bytes.
  bool InitializeDIB(std::int32_t Width, std::int32_t Height);
  void DestroyDIB();
  void EraseDIB();

  std::uint32_t gdiToken() const { return gdiToken_; }
  void gdiToken(std::uint32_t Token) { gdiToken_ = Token; }
  // Starts the graphics bridge and hands the caller the token (0 on failure); not stored here.
  std::uint32_t CreateGDIplusToken();
  bool DestroyGDIplusToken(std::uint32_t Token);

  // Copies the kept source bytes; true when there were any.
  bool GetOrginalFormat(std::vector<std::uint8_t>& outStream) const;

  // --- Failure reasons --------------------------------------------------------------------
  // Why the last load or save answered false: a code and a short message naming the cause (a
  // missing file, a folder, permission, no decoder recognising the data, a size limit and which,
  // damaged data, a refused write and why). Ok with an empty message after one that succeeded.
  ImageFailure LastFailure() const { return lastFailure_.code; }
  const std::string& LastFailureMessage() const { return lastFailure_.message; }

  // --- Loading ----------------------------------------------------------------------------
  // Every load answers whether it loaded a new image. A load that fails, for whatever reason (no
  // such file, a source shorter than 57 bytes, data no decoder reads), leaves the image held
  // before and its kept source bytes as they were; LastFailure says why. The decoders are tried in
  // the order PNG, GIF, ICO/CUR, BMP (whose fall-back, the platform's picture loader, reads JPEG
  // as well). A decoder's raised error is shown through the message-box service (which a caller
  // may silence; the reason carries it too). SaveFormat keeps the whole source
  // (the whole file, or the caller's whole array) for GetOrginalFormat. The icon request goes to
  // the ICO/CUR decoder only: 0 x 0 lets it choose; a depth outside 0 to 32 counts as 32.
  bool LoadPicture_File(std::string_view Filename, std::int32_t iconCx = 0, std::int32_t iconCy = 0,
                        bool SaveFormat = false, std::int32_t iconBitDepth = 32);
  // inStream[streamStart ... streamStart + streamLength - 1]; a length of 0 means to the end, and
  // a slice that runs past the array is cut at its end.
  bool LoadPicture_Stream(const std::vector<std::uint8_t>& inStream, std::int32_t iconCx = 0,
                          std::int32_t iconCy = 0, std::int32_t streamStart = 0, std::int32_t streamLength = 0,
                          bool SaveFormat = false, std::int32_t iconBitDepth = 32);
  // A custom resource (ResSection a section name, through the stream path, never keeping its
  // bytes) or a picture resource (ResSection 0 bitmap, 1 icon, 2 cursor), from VBglobal's
  // resources when given, else the library's own.
  using ResourceSection = std::variant<std::int32_t, std::string>;
  bool LoadPicture_Resource(const platform::ResourceId& ResIndex, const ResourceSection& ResSection,
                            platform::ResourceProvider* VBglobal = nullptr, std::int32_t iconCx = 0,
                            std::int32_t iconCy = 0, std::int32_t streamStart = 0, std::int32_t streamLength = 0,
                            std::int32_t iconBitDepth = 0);
  bool LoadPicture_StdPicture(const platform::Picture* Picture);
  // Takes over a bitmap or icon/cursor handle: it is destroyed with the temporary picture.
  bool LoadPicture_ByHandle(platform::HANDLE Handle);
  // The clipboard's picture (image/png or image/bmp on the X11 CLIPBOARD); false when it has none.
  bool LoadPicture_ClipBoard();
  // Reloads the kept source bytes, typically to pick another entry of a multi-image icon.
  bool LoadPicture_FromOrignalFormat(std::int32_t iconCx, std::int32_t iconCy, std::int32_t iconBitDepth);


  // --- Rendering --------------------------------------------------------------------------
  // Draws the source rectangle onto destinationDC with per-pixel alpha, an opacity percentage
  // (wrapping modulo 100; 0 draws nothing), optional stretching, mirroring (negative destination
  // sizes) and grayscale (a formula code; -1 none). Zero sizes mean the image's full size. With
  // destHostDIB the software engine blends into that image (pass its own memory DC as
  // destinationDC so every engine ends in the same pixels).
  bool Render(platform::HDC destinationDC, std::int32_t destX = 0, std::int32_t destY = 0,
              std::int32_t destWidth = 0, std::int32_t destHeight = 0, std::int32_t SrcX = 0,
              std::int32_t SrcY = 0, std::int32_t srcWidth = 0, std::int32_t srcHeight = 0,
              std::int32_t Opacity = 100, bool Blend = true, bool SetHalfTone = true,
              c32bppDIB* destHostDIB = nullptr, std::int32_t grayScale = -1);
  enum ScaleModeCode : std::int32_t { scaleFit = 0, scaleFitShrinkOnly = 1, scaleStretch = 2, scaleActual = 3 };
  // The size that fits the image into a destWidth x destHeight box by ScaleMode (scaleFit,
  // scaleFitShrinkOnly, scaleStretch, anything else: the actual size). Unchanged without an image.
  void ScaleImage(std::int32_t destWidth, std::int32_t destHeight, std::int32_t& newWidth,
                  std::int32_t& newHeight, std::int32_t ScaleMode = 1) const;

  // --- Geometry ---------------------------------------------------------------------------
  // Scales the image in place to |newWidth| x |newHeight| (0 keeps that side): the bridge when
  // it is enabled with high quality (the software routes stand in when it cannot draw), else
  // nearest or bilinear by HighQualityInterpolation. A negative size mirrors along that axis.
  // ImageType, Alpha, the kept source bytes and a selection into the memory DC survive. False without an image or when the new block cannot
  // be made (the image is then unchanged).
  bool Resize(std::int32_t newWidth, std::int32_t newHeight);
  // The smallest rectangle outside which every pixel has alpha 0, trimming the sides in Method
  // (1 left, 2 top, 4 right, 8 bottom; 0 all; negative is refused). An image without Alpha gives
  // the whole image; one with no visible pixel gives (0, 0, 0, 0) and false. With UpdateDIB the
  // image is cropped to the rectangle and x, y become 0.
  bool TrimImage(bool UpdateDIB, std::int32_t Method, std::int32_t& x, std::int32_t& y, std::int32_t& Width,
                 std::int32_t& Height);
  // In place: MirrorAxisX swaps left and right, MirrorAxisY top and bottom. False when neither.
  bool MirrorImage(bool MirrorAxisX, bool MirrorAxisY);
  // Draws the source rectangle scaled to (TopX, TopY, destWidth, destHeight) and turned clockwise
  // by Angle degrees about that rectangle's centre, onto hdc (or into destHostDIB, passing its
  // own memory DC as hdc). An angle that rounds to a multiple of 360 draws through Render. The
  // bridge turns by the exact angle; the software path by the whole degree, through a square
  // canvas on the rectangle's diagonal centred on its centre (quarter turns land on whole
  // pixels). Zero sizes mean the image's size; a negative one mirrors. False without an image,
  // for hdc 0, a negative source origin or a source rectangle outside the image; Opacity 0
  // draws nothing and succeeds.
  bool RotateAtTopLeft(platform::HDC hdc, float Angle, std::int32_t TopX = 0, std::int32_t TopY = 0,
                       std::int32_t destWidth = 0, std::int32_t destHeight = 0, std::int32_t SrcX = 0,
                       std::int32_t SrcY = 0, std::int32_t srcWidth = 0, std::int32_t srcHeight = 0,
                       std::int32_t Opacity = 100, c32bppDIB* destHostDIB = nullptr, std::int32_t grayScale = -1);
  // As RotateAtTopLeft with the destination rectangle centred on (CenterPointX, CenterPointY).
  bool RotateAtCenterPoint(platform::HDC hdc, float Angle, std::int32_t CenterPointX, std::int32_t CenterPointY,
                           std::int32_t destWidth = 0, std::int32_t destHeight = 0, std::int32_t SrcX = 0,
                           std::int32_t SrcY = 0, std::int32_t srcWidth = 0, std::int32_t srcHeight = 0,
                           std::int32_t Opacity = 100, c32bppDIB* destHostDIB = nullptr,
                           std::int32_t grayScale = -1);
  // One entry per icon or cursor image of the source: width, height, bit depth, colour code
  // (2, 4, 16, 256 for 1 to 8 bits, 0xFF000000 for 24, -1 above 24, 0xFFFF00 otherwise).
  using IconSize = std::array<std::int32_t, 4>;
  // The number of entries; 0 (sizeArray untouched) when the image is not an icon or cursor or its
  // kept source bytes are not a valid directory. Without kept bytes: the held size at 32 bits.
  std::int32_t SourceIconSizes(std::vector<IconSize>& sizeArray) const;

  // --- Effects ----------------------------------------------------------------------------
  // Gray by a formula code (Formula -1 is refused); transparent pixels stay as they are.
  bool MakeGrayScale(std::int32_t Formula);
  // Each colour byte C of a visible pixel becomes A - C; a byte above its alpha (not a valid
  // premultiplied pixel) is left alone.
  bool MakeImageInverse();
  // Clears every opaque pixel of TransparentColor (red in the low byte); sets Alpha when any was.
  bool MakeTransparent(std::int32_t TransparentColor);
  // A new image, larger by 2 x blurDepth (clamped to 0 to 10) each way: the alpha channel blurred
  // by a box of 2 x blurDepth + 1 pixels, coloured with Color. Nothing without an image.
  std::unique_ptr<c32bppDIB> CreateDropShadow(std::int32_t blurDepth, std::int32_t Color) const;
  // Builds the shadow and draws it at (x, y) in its own size; the caller offsets by blurDepth.
  bool RenderDropShadow_JIT(platform::HDC hdc, std::int32_t x, std::int32_t y, std::int32_t blurDepth,
                            std::int32_t Color, std::int32_t Opacity = 100) const;
  // Opaque squares of CheckerSize pixels, FirstColor at the top-left, alternating along rows and
  // between rows; edge squares are cut. A CheckerSize below 1 paints the whole image FirstColor.
  bool CreateCheckerBoard(std::int32_t CheckerSize, std::int32_t FirstColor, std::int32_t SecondColor);

 private:
  // Puts source's pixel block in place of this one's (source gets the old one), keeping this
  // object's selection into its memory DC.
  void AdoptPixelBlock(c32bppDIB& source);

 public:

  // --- Pixel access, masks and regions ----------------------------------------------------
  // Coordinates have their origin at the top-left. Colours are R + G * 256 + B * 65536. Byte
  // arrays come back zero-filled and sized row length x rows, or empty on failure; a
  // two-dimensional array (as2dArray) is indexed (byte within the row, row) and so holds the very
  // same bytes as the one-dimensional form, rows one after another. A Width or Height of 0 means
  // the image's own; rectangles are cut at the image's right and bottom edges.

  // The colour at (x, y), straight unless asPreMultiplied, with its alpha in AlphaValue; -1 (and
  // AlphaValue 0) outside the image.
  std::int32_t GetPixel(std::int32_t x, std::int32_t y, std::int32_t& AlphaValue, bool asPreMultiplied = false) const;
  // Stores Color with AlphaValue (0 to 255) at (x, y), premultiplying unless isPreMultiplied; a
  // premultiplied channel above AlphaValue is scaled down so the pixel stays valid. Returns the
  // pixel's address, or nullptr when nothing was written.
  std::uint8_t* SetPixel(std::int32_t x, std::int32_t y, std::int32_t Color, std::int32_t AlphaValue = 255,
                         bool isPreMultiplied = false);
  // The rectangle as 24- or 32-bit pixels in B, G, R (or R, G, B) order, rows packed or padded to
  // 32-bit words (24 bits only; 32-bit rows need none), top row first unless asBottomUp. False
  // without an image or for a negative x or y; raises a subscript-out-of-range error when the
  // rectangle is empty (x or y at or past the edge) and an overflow error when asked for straight
  // colour from a pixel whose colour exceeds its alpha.
  bool GetDIBbits(std::vector<std::uint8_t>& outStream, bool as2dArray, bool asBGRformat, bool as32bpp,
                  bool asWordAligned, bool asBottomUp, std::int32_t x = 0, std::int32_t y = 0,
                  std::int32_t Width = 0, std::int32_t Height = 0, bool asPreMultiplied = false) const;
  // Writes rows of inStream (laid out as GetDIBbits gives them) into the rectangle at (dstX, dstY);
  // 24-bit input keeps the alpha bytes. inStream must hold at least row length x the image's full
  // Height bytes. Afterwards the whole image's alpha is analysed: straight alpha is premultiplied,
  // all-0 or all-255 alpha becomes opaque, and Alpha follows the analysis.
  bool SetDIBbits(const std::vector<std::uint8_t>& inStream, bool isBGRformat, bool is32bpp, bool isWordAligned,
                  bool isBottomUp, std::int32_t dstX = 0, std::int32_t dstY = 0, std::int32_t dstWidth = 0,
                  std::int32_t dstHeight = 0);
  // The rectangle's alpha bytes, one per pixel, rows padded to 32-bit words when asWordAligned.
  // Fails and raises as GetDIBbits does.
  bool GetAlphaMask(std::vector<std::uint8_t>& outStream, bool as2dArray, bool asWordAligned, bool asBottomUp,
                    std::int32_t x = 0, std::int32_t y = 0, std::int32_t Width = 0, std::int32_t Height = 0) const;
  enum RegionStyleCode : std::int32_t { regionBounds = 0, regionRowSpans = 1, regionShaped = 2 };
  // A region of the pixels whose alpha is not 0, moved by the offsets: Style 0 their bounding box,
  // 1 one span per row from the first to the last such pixel, 2 exactly those pixels. An image
  // without Alpha gives its whole rectangle. 0 without an image, for another Style, when no pixel
  // qualifies or the region cannot be built. The caller deletes the region (DeleteObject).
  platform::HRGN CreateRegion(std::int32_t Style, std::int32_t xOffset = 0, std::int32_t yOffset = 0) const;
  // Copies the image into cDIBclass (a new object when it is empty), scaled to newWidth x newHeight
  // (0: this image's size). A negative size mirrors along that axis: the target holds the image
  // mirrored, scaled to |newWidth| x |newHeight|. Alpha and ImageType go along, and the source
  // bytes too with CopyOriginalFormat. Nothing happens without an image or when the target size
  // cannot be held.
  void CopyImageTo(std::unique_ptr<c32bppDIB>& cDIBclass, std::int32_t newWidth = 0, std::int32_t newHeight = 0,
                   bool CopyOriginalFormat = false);

  // --- Dropped and pasted file lists -----------------------------------------------------
  // Replaces the drop-data object's file list by the exact names of its file-drop data (wide
  // data, given back as UTF-8); ANSI data leaves the list as it is. False without an object or a file list.
  bool GetDroppedFileNames(platform::DataObject* OLEDragDrop_DataObject) const;
  // The number of files on the clipboard, their full names in ListOfFiles[1] onward (element 0
  // unused, the list indexed from 1); 0 and ListOfFiles untouched when it lists none.
  std::int32_t GetPastedFileNames(std::vector<std::string>& ListOfFiles) const;

  // --- Saving ---------------------------------------------------------------------------
  // Saves never destroy what is there: a file is replaced only by a complete new one, and a
  // failed save leaves it byte for byte. Over an existing file PromptOverwrite asks "Overwrite
  // existing file?" first; No writes nothing and answers false.
  // A bitmap: 32 bpp with the premultiplied pixels when Alpha, else 24 bpp rows padded to words.
  bool SaveToFile(std::string_view Filename, bool PromptOverwrite = true);
  bool SaveToStream(std::vector<std::uint8_t>& outStream);
  // A PNG from the graphics bridge or the built-in encoder, each the other's fall-back; with PNG
  // options set the built-in encoder goes first.
  bool SaveToFile_PNG(std::string_view Filename, bool PromptOverwrite = true);
  bool SaveToStream_PNG(std::vector<std::uint8_t>& outStream);
  // PropertyID -1 drops every option; a missing value removes one; option IDs as cPNGwriter's.
  bool PngPropertySet(std::int32_t PropertyID, const std::optional<Variant>& PropertyValue = std::nullopt,
                      std::string_view LargeBlockCaption = {});
  Variant PngPropertyGet(std::int32_t PropertyID, std::string_view LargeBlockCaption = {}) const;

 private:
  std::unique_ptr<cPNGwriter> PngOptions;  // present once a PNG option was set
  // A save's outcome: records the reason (Ok for Saved) and answers the Boolean.
  bool Saved();
  bool Refused(FailureReason reason);

 public:
  // A software engine buffer laid out like a pixel block: width x height B, G, R, A pixels,
  // premultiplied, bottom row first.
  struct PixelBuffer {
    std::vector<std::uint8_t> bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool empty() const { return bytes.empty(); }
  };

 private:
  // CopyImageTo's and Resize's drawing into a blank target of another size, by the first route
  // that serves: the graphics bridge (when bridgeFirst), mirroring (negative sizes), the
  // alpha-blend service, the resampler; a route that fails hands over to the next. False when
  // none drew.
  bool DrawScaledCopy(c32bppDIB& target, std::int32_t newWidth, std::int32_t newHeight, bool bridgeFirst);
  // Software engine. MirrorRegion copies the source rectangle mirrored along the axes whose
  // destination size is negative (into outBuffer, or into targetImage's block), then resets
  // SrcX/SrcY to 0 and the sizes to their absolute values.
  void MirrorRegion(std::int32_t& SrcX, std::int32_t& SrcY, std::int32_t srcWidth, std::int32_t srcHeight,
                    std::int32_t& destWidth, std::int32_t& destHeight, PixelBuffer& outBuffer,
                    c32bppDIB* targetImage = nullptr) const;
  // Nearest-neighbour or (HighQualityInterpolation) bilinear scaling of the source rectangle of
  // inBuffer (released on return) or of the image, clipped at the destination's left and top
  // edges; the clipped size comes back in destWidth / destHeight. False for an empty size.
  bool ResampleRegion(PixelBuffer& outBuffer, PixelBuffer* inBuffer, c32bppDIB* targetImage, std::int32_t SrcX,
                      std::int32_t SrcY, std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t destX,
                      std::int32_t destY, std::int32_t& destWidth, std::int32_t& destHeight) const;
  // Premultiplied source-over of sourceBuffer (from its top-left) or of the image at (SrcX, SrcY)
  // into destHostDIB, or onto the colour bytes of the pixels behind destinationDC (read and
  // written in place), with an opacity byte and an optional grayscale. False for an empty size
  // or a DC without 24- or 32-bpp pixels.
  bool BlendRegion(platform::HDC destinationDC, const PixelBuffer* sourceBuffer, std::int32_t SrcX,
                   std::int32_t SrcY, std::int32_t destX, std::int32_t destY, std::int32_t destWidth,
                   std::int32_t destHeight, std::uint8_t opacity, c32bppDIB* destHostDIB,
                   std::int32_t grayScale) const;

 public:

 private:
  friend class cPNGparser;
  friend class cBMPparser;
  friend class cGIFparser;
  friend class cICOparser;
  friend class cGDIPlus;
  friend class cPNGwriter;
  friend struct interop::PixelImport;

  // Engine classes record what they decoded.
  void ImageType(std::int32_t code) { imageType_ = code; }
  void Alpha(bool state) { alpha_ = state; }

  platform::HDC CreateScreenCompatibleDC() const;
  // Loading and saving use the wide file services when this holds.
  bool FileNameTestHolds() const;
  // Exactly one of file (not INVALID_HANDLE_VALUE) and bytes is the source.
  // Moves the held image (pixel block, ImageType, Alpha, kept source bytes) into the empty
  // target, leaving this object empty: a load sets it aside and puts it back when it fails.
  void HandImageTo(c32bppDIB& target);
  bool DecodeSource(platform::HANDLE file, std::string_view Filename, const std::vector<std::uint8_t>* bytes,
                    std::int32_t iconCx, std::int32_t iconCy, std::int32_t streamStart, std::int32_t streamLength,
                    bool SaveFormat, std::int32_t iconBitDepth);
  // DecodeSource's decoding into this emptied object; Ok when it holds the new image.
  FailureReason Decode(platform::HANDLE file, std::string_view Filename, const std::vector<std::uint8_t>* bytes,
                       std::int32_t iconCx, std::int32_t iconCy, std::int32_t streamStart, std::int32_t streamLength,
                       bool SaveFormat, std::int32_t iconBitDepth);
  void DetectCapabilities();

  bool highQualityInterpolation_ = false;
  platform::HBITMAP handle_ = 0;
  std::uint8_t* bits_ = nullptr;
  std::int32_t height_ = 0;
  std::int32_t width_ = 0;
  platform::HDC memoryDC_ = 0;
  platform::HGDIOBJ previousBitmap_ = 0;
  std::int32_t capabilityFlags_ = 0;
  std::int32_t imageType_ = fmtCreated;  // a new object reads 0 until its first DestroyDIB
  bool manageOwnDC_ = false;
  bool alpha_ = false;
  std::uint32_t gdiToken_ = 0;
  std::vector<std::uint8_t> originalFormatBytes_;
  FailureReason lastFailure_;
};

}  // namespace velumor
