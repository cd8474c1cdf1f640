// resize, trim, mirror, rotate, gray, invert, transparent, shadow and checker: each reads FILE,
// changes the picture with the image object's geometry or effects, and writes OUT.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velumor/velumor.h>
#include "tools/command_groups.h"
#include "tools/image_io.h"

namespace velumor::tool {
namespace {

Size RequiredSize(Invocation& invocation) {
  const auto size = invocation.SizeValue("--size");
  if (!size) throw UsageError(std::string(invocation.command().name) + ": --size WxH is required");
  return *size;
}

// A missing option takes the fallback; an empty fallback makes the option mandatory, as
// Transparent does. The unsigned colour is converted to the signed 32-bit type that the image
// calls are given here.
std::int32_t Colour(Invocation& invocation, std::string_view option, std::optional<std::uint32_t> fallback) {
  const auto colour = invocation.Colour(option);
  if (!colour && !fallback) {
    throw UsageError(std::string(invocation.command().name) + ": " + std::string(option) + " COLOUR is required");
  }
  // The inner 0 is never the answer: when both are empty, the check above has already thrown.
  return static_cast<std::int32_t>(colour.value_or(fallback.value_or(0)));
}

// The shape of every FILE OUT command: OUT and the output options are checked before any work, FILE is loaded,
// edit changes the image (or makes the one to write) and reports its own failures.
template <class Edit>
int EditFile(Invocation& invocation, Edit edit) {
  const std::string_view out = invocation.operand(1);
  CheckOutputUsage(out, invocation);
  c32bppDIB image;
  if (!LoadImage(image, invocation.operand(0), invocation)) return kExitFailed;
  c32bppDIB* result = &image;
  // Owns the replacement picture an edit may make. It is declared out here so that the picture
  // outlives the edit call and result stays valid through WriteImage.
  std::unique_ptr<c32bppDIB> made;
  if (!edit(image, made)) return kExitFailed;
  if (made) result = made.get();
  return WriteImage(*result, out, invocation);
}

// One side given (WxH with W or H left out) or a box to fit in: the other side follows the
// image's aspect ratio, rounded, at least 1.
struct ResizeRequest {
  // An empty side is one the user left out. When fit is true both are set; ResizeRequestOf refuses
  // anything else, and ResizedSize relies on that when it dereferences them.
  std::optional<std::int32_t> width, height;
  bool fit = false;
};

ResizeRequest ResizeRequestOf(Invocation& invocation) {
  const auto size = invocation.Value("--size");
  const auto fit = invocation.Value("--fit");
  // Equal answers mean neither or both were given, so one test refuses both cases.
  if (size.has_value() == fit.has_value()) throw UsageError("resize: one of --size WxH and --fit WxH is required");
  const std::string_view option = size ? "--size" : "--fit";
  const std::string_view text = size ? *size : *fit;
  const std::string_view form = size ? "a size WxH, Wx or xH" : "a box WxH";
  // The first x splits the text: "640x" gives 640 and an empty part, "x480" an empty part and 480.
  // An empty part becomes a side left out, and a lone "x" is refused below because it names none.
  const auto x = text.find('x');
  if (x == std::string_view::npos) throw UsageError(std::string(option) + ": " + Quoted(text) + " is not " + std::string(form));
  const auto side = [&](std::string_view part) {
    return part.empty() ? std::nullopt : std::optional<std::int32_t>(SideValue(option, text, part, form));
  };
  ResizeRequest request{side(text.substr(0, x)), side(text.substr(x + 1)), fit.has_value()};
  if (!request.width && !request.height) throw UsageError(std::string(option) + ": " + Quoted(text) + " names no side");
  if (request.fit && (!request.width || !request.height)) throw UsageError("--fit: " + Quoted(text) + " is not a box WxH");
  return request;
}

// Computes side * numerator / denominator rounded to nearest in whole numbers: with everything
// doubled, adding the denominator adds one half. For 333 * 100 / 500 = 66.6 it is (66600 + 500) /
// 1000 = 67. The 64-bit parameters keep the products from overflowing 32 bits, and the clamp keeps
// a very thin picture from losing a side. The denominator must not be zero.
std::int32_t Scaled(std::int64_t side, std::int64_t numerator, std::int64_t denominator) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>((side * numerator * 2 + denominator) / (denominator * 2), 1, kMaxSide));
}

Size ResizedSize(const ResizeRequest& request, std::int32_t width, std::int32_t height) {
  if (request.fit) {
    // The largest size of the image's shape inside the box.
    if (static_cast<std::int64_t>(*request.width) * height <= static_cast<std::int64_t>(*request.height) * width) {
      // The width is the tighter limit, found by cross-multiplying to avoid fractions. An 800 x
      // 600 picture in a 200 x 200 box compares 200 * 600 with 200 * 800, takes width 200 and gets
      // height 150.
      return {*request.width, Scaled(height, *request.width, width)};
    }
    return {Scaled(width, *request.height, height), *request.height};
  }
  if (!request.height) return {*request.width, Scaled(height, *request.width, width)};
  if (!request.width) return {Scaled(width, *request.height, height), *request.height};
  // Both sides were given, so they are used as they stand and the picture's shape may change.
  return {*request.width, *request.height};
}

int Resize(Invocation& invocation) {
  // Options are parsed before EditFile starts, so a bad size is reported without FILE being read.
  const ResizeRequest request = ResizeRequestOf(invocation);
  const bool smooth = invocation.Flag("--smooth");
  return EditFile(invocation, [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>&) {
    image.HighQualityInterpolation(smooth);
    const Size size = ResizedSize(request, image.Width(), image.Height());
    if (image.Resize(size.width, size.height)) return true;
    const std::string wanted = std::to_string(size.width) + " x " + std::to_string(size.height);
    // An image object's pixel block holds at most 2^31 - 1 bytes.
    const bool tooLarge = std::int64_t{size.width} * size.height * 4 > std::numeric_limits<std::int32_t>::max();
    // The note about the limit is added only when the byte count itself is too high: a square of
    // 23170 pixels needs 2,147,395,600 bytes and fits, one of 23171 does not. Other failures get
    // the plain message.
    invocation.Fail(invocation.operand(0), "could not be resized to " + wanted +
                                               (tooLarge ? " (a picture's pixel block is limited to 2 GB, 4 bytes a pixel)" : ""));
    return false;
  });
}

int Trim(Invocation& invocation) {
  return EditFile(invocation, [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>&) {
    // The call needs somewhere to put the rectangle it found; only Rotate makes use of it. Here
    // the image itself is cropped, and EditFile then writes it.
    std::int32_t x, y, width, height;
    if (image.TrimImage(true, 0, x, y, width, height)) return true;
    invocation.Fail(invocation.operand(0), "has no visible pixel to trim to");
    return false;
  });
}

int Mirror(Invocation& invocation) {
  const bool y = invocation.Flag("--y");
  // Left-right is the default only when --y is absent: no option gives x alone, --y gives y alone,
  // and both options give both.
  const bool x = invocation.Flag("--x") || !y;
  return EditFile(invocation, [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>&) { return image.MirrorImage(x, y); });
}

// The canvas that holds the image turned by degrees: the turned rectangle's bounding box.
Size TurnedSize(std::int32_t width, std::int32_t height, double degrees) {
  // Each side of the box is the sum of the two picture sides projected on that axis. Absolute
  // values make one formula serve every quadrant. For 200 x 100 turned by 30 degrees, the width is
  // 173.2 + 50 = 223.2, so 224, and the height is 100 + 86.6 = 186.6, so 187.
  double c = std::abs(std::cos(degrees * M_PI / 180.0));
  double s = std::abs(std::sin(degrees * M_PI / 180.0));
  if (std::fmod(degrees, 90.0) == 0.0) {  // exactly square on: no hair's breadth of extra canvas
    c = std::round(c);
    s = std::round(s);
  }
  // Rounds up so that a partly covered pixel still has room, but first takes off 1e-6 so that
  // floating-point error does not turn 100.0000001 into 101.
  const auto side = [](double length) { return static_cast<std::int32_t>(std::ceil(length - 1e-6)); };
  return {std::max(1, side(width * c + height * s)), std::max(1, side(width * s + height * c))};
}

// Draws picture turned by angle about the centre of a canvas with room to spare.
bool TurnOnto(c32bppDIB& picture, double angle, c32bppDIB& canvas, Size size) {
  if (!canvas.InitializeDIB(size.width, size.height)) return false;
  const platform::HDC dc = canvas.LoadDIBinDC(true);
  // The offsets put the unturned picture in the middle of the canvas. They can be negative, as
  // when a tall picture is turned onto a wide canvas.
  const bool drawn = picture.RotateAtTopLeft(dc, static_cast<float>(angle), (size.width - picture.Width()) / 2,
                                             (size.height - picture.Height()) / 2, 0, 0, 0, 0, 0, 0, 100, &canvas);
  // The canvas is taken out of the device context whether or not the drawing worked, which is why
  // the result is held until after this call.
  canvas.LoadDIBinDC(false);
  return drawn;
}

int Rotate(Invocation& invocation) {
  // Number would answer its default of 0 for a missing option, so absence has to be tested
  // separately. The range that follows allows a hundred full turns either way.
  if (!invocation.Value("--angle")) throw UsageError("rotate: --angle DEG is required");
  const double angle = invocation.Number("--angle", 0, -36000, 36000);
  return EditFile(invocation, [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>& turned) {
    // Quarter turns move whole pixels: sampled, not filtered, they stay exact.
    if (std::fmod(angle, 90.0) == 0.0) image.HighQualityInterpolation(false);
    // Turned on a canvas with a margin, the image's own rectangle (an opaque stand-in turned the
    // same way) tells where the turned picture landed; that rectangle is what is written, so
    // the picture's own transparent edges stay.
    const Size fits = TurnedSize(image.Width(), image.Height(), angle);
    // Four extra pixels leave two on each side, so the turned outline stays clear of the canvas
    // border and can be measured whole.
    const Size roomy{fits.width + 4, fits.height + 4};
    c32bppDIB footprint, canvas, shape;
    shape.isGDIplusEnabled(image.isGDIplusEnabled());
    shape.HighQualityInterpolation(image.HighQualityInterpolation());
    const bool drawn = shape.InitializeDIB(image.Width(), image.Height()) &&
                       shape.CreateCheckerBoard(0, 0xFFFFFF, 0xFFFFFF) && TurnOnto(shape, angle, footprint, roomy) &&
                       TurnOnto(image, angle, canvas, roomy);
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    turned = std::make_unique<c32bppDIB>();
    // TrimImage is asked only to measure here: x, y, width and height describe the opaque
    // footprint, and the picture's own canvas is cut by them below.
    if (!drawn || !footprint.TrimImage(false, 0, x, y, width, height) || !turned->InitializeDIB(width, height)) {
      invocation.Fail(invocation.operand(0), "could not be turned");
      return false;
    }
    const platform::HDC dc = turned->LoadDIBinDC(true);
    // The negative offsets move the footprint's corner to 0, 0 and everything outside it falls off
    // the new image. A 10 x 20 picture turned by 90 degrees sits at 2, 2 on a 24 x 14 canvas and
    // comes out as 20 x 10.
    canvas.Render(dc, -x, -y, 0, 0, 0, 0, 0, 0, 100, true, false, turned.get());
    turned->LoadDIBinDC(false);
    return true;
  });
}

int Gray(Invocation& invocation) {
  const std::int32_t formula = invocation.Integer("--formula", 0, 0, 7);
  return EditFile(invocation,
                  [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>&) { return image.MakeGrayScale(formula); });
}

int Invert(Invocation& invocation) {
  return EditFile(invocation, [](c32bppDIB& image, std::unique_ptr<c32bppDIB>&) { return image.MakeImageInverse(); });
}

int Transparent(Invocation& invocation) {
  // No fallback is passed, so leaving out --color is a usage error.
  const std::int32_t colour = Colour(invocation, "--color", std::nullopt);
  return EditFile(invocation,
                  [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>&) { return image.MakeTransparent(colour); });
}

int Shadow(Invocation& invocation) {
  const std::int32_t depth = invocation.Integer("--depth", 5, 0, 10);
  const std::int32_t colour = Colour(invocation, "--color", 0x000000);
  const std::int32_t opacity = invocation.Integer("--opacity", 100, 0, 100);
  return EditFile(invocation, [&](c32bppDIB& image, std::unique_ptr<c32bppDIB>& composed) {
    // The image over its shadow, on a canvas that holds the whole blur.
    composed = std::make_unique<c32bppDIB>();
    // The margin is depth on all four sides: at depth 5, a 100 x 80 picture gets a 110 x 90 canvas
    // and is drawn at 5, 5. Depth 0 leaves the size unchanged.
    if (!composed->InitializeDIB(image.Width() + 2 * depth, image.Height() + 2 * depth)) {
      invocation.Fail(invocation.operand(0), "is too large for a shadow");
      return false;
    }
    const platform::HDC dc = composed->LoadDIBinDC(true);
    // The shadow has to be drawn first so the picture covers it. Opacity 0 skips the shadow call
    // and still counts as success, leaving just the picture with its margin.
    const bool drawn = (opacity == 0 || image.RenderDropShadow_JIT(dc, 0, 0, depth, colour, opacity)) &&
                       image.Render(dc, depth, depth, 0, 0, 0, 0, 0, 0, 100, true, false, composed.get());
    composed->LoadDIBinDC(false);
    if (!drawn) invocation.Fail(invocation.operand(0), "could not be drawn over its shadow");
    return drawn;
  });
}

int Checker(Invocation& invocation) {
  // There is no FILE to load, so EditFile does not apply: OUT is operand 0 here, and its usage
  // check is made directly before the board is built.
  const Size size = RequiredSize(invocation);
  const std::int32_t cell = invocation.Integer("--cell", 8, 1, kMaxSide);
  const std::string_view out = invocation.operand(0);
  CheckOutputUsage(out, invocation);
  c32bppDIB board;
  if (!board.InitializeDIB(size.width, size.height)) return invocation.Fail(out, "too large a board");
  board.CreateCheckerBoard(cell, 0xFFFFFF, 0xC0C0C0);
  return WriteImage(board, out, invocation);
}

}  // namespace

// Each entry joins a command's name, operands, help and options to its function. The flag beside
// an option tells whether a value follows it: true for --size, false for --smooth. WritingOptions
// adds the options shared by the commands that write a picture, which WriteImage reads.
void AddEditCommands(std::vector<CommandDef>& commands) {
  commands.push_back({"resize", "FILE OUT", "--size WxH|Wx|xH | --fit WxH [--smooth]",
                      "scale to W x H (one side alone keeps the aspect ratio; --fit: the largest size of that shape "
                      "inside the box): nearest pixel, or smooth (bicubic through the graphics bridge, bilinear "
                      "without it)",
                      WritingOptions({{"--size", true}, {"--fit", true}, {"--smooth", false}}), Resize});
  commands.push_back({"trim", "FILE OUT", "", "crop to the smallest rectangle holding every visible pixel", WritingOptions({}), Trim});
  commands.push_back({"mirror", "FILE OUT", "[--x] [--y]",
                      "swap left and right (--x, the default) and/or top and bottom (--y)",
                      WritingOptions({{"--x", false}, {"--y", false}}), Mirror});
  commands.push_back({"rotate", "FILE OUT", "--angle DEG",
                      "turn clockwise by DEG degrees about the centre; the canvas grows to hold the turned image",
                      WritingOptions({{"--angle", true}}), Rotate});
  commands.push_back({"gray", "FILE OUT", "[--formula N]",
                      "turn gray by formula N (0 to 7, default 0: 0.299 red, 0.587 green, 0.114 blue)",
                      WritingOptions({{"--formula", true}}), Gray});
  commands.push_back({"invert", "FILE OUT", "", "invert the colours, keeping the alpha", WritingOptions({}), Invert});
  commands.push_back({"transparent", "FILE OUT", "--color COLOUR", "make every opaque pixel of that colour transparent",
                      WritingOptions({{"--color", true}}), Transparent});
  commands.push_back({"shadow", "FILE OUT", "[--depth N] [--color COLOUR] [--opacity P]",
                      "draw the image over its drop shadow (blur depth 0 to 10, default 5; colour default 000000; "
                      "opacity in percent, default 100) on a canvas larger by 2 x N each way",
                      WritingOptions({{"--depth", true}, {"--color", true}, {"--opacity", true}}), Shadow});
  commands.push_back({"checker", "OUT", "--size WxH [--cell N]",
                      "write a checkerboard of white and light gray squares of N pixels (default 8)",
                      WritingOptions({{"--size", true}, {"--cell", true}}), Checker});
}

}  // namespace velumor::tool
