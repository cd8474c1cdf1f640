// caps, info, pixel, dump and convert: looking at images and converting them.
#include <span>
#include <string>
#include <vector>

#include <velumor/velumor.h>
#include "tools/command_groups.h"
#include "tools/image_io.h"

namespace velumor::tool {
namespace {

// Turns parsed invocations into results on images: four handlers print JSON lines to the
// invocation's output, and two write a file. AddInfoCommands puts the handlers in the command
// table, and each gets its operands, options and output stream from the Invocation it is passed.
// Those that read a file load it through LoadImage, which reports its own failure, so they only
// return kExitFailed. No state is shared between handlers; each image lives for one call, or for
// one file in Info.
const char* JsonBool(bool value) { return value ? "true" : "false"; }

int Caps(Invocation& invocation) {
  const c32bppDIB image;
  // "flags" is what the platform detection gives; "capabilityFlags" adds the switches turned on
  // since (the graphics bridge when it starts).
  invocation.out() << "{\"flags\":" << (image.CapabilityFlags() & ~capGdiPlusOn)
                   << ",\"capabilityFlags\":" << image.CapabilityFlags()
                   << ",\"isAlphaBlendFriendly\":" << JsonBool(image.isAlphaBlendFriendly())
                   << ",\"isGDIplusEnabled\":" << JsonBool(image.isGDIplusEnabled())
                   << ",\"HighQualityInterpolation\":" << JsonBool(image.HighQualityInterpolation())
                   << ",\"isZlibEnabled\":" << JsonBool(image.isZlibEnabled())
                   << ",\"windowSystem\":\"" << platform::WindowSystemName() << "\"}\n";
  return kExitOk;
}

// One unreadable file doesn't stop the run: later files are still printed, but the exit code stays
// kExitFailed even if they load. A fresh image per file keeps results from carrying over.
int Info(Invocation& invocation) {
  int result = kExitOk;
  for (const std::string_view file : invocation.operands()) {
    c32bppDIB image;
    if (!LoadImage(image, file, invocation)) {
      result = kExitFailed;
      continue;
    }
    invocation.out() << "{\"file\":" << JsonString(file) << ",\"width\":" << image.Width() << ",\"height\":" << image.Height()
                     << ",\"imageType\":" << image.ImageType() << ",\"alpha\":" << JsonBool(image.Alpha()) << "}\n";
  }
  return result;
}

int Icons(Invocation& invocation) {
  const std::string_view file = invocation.operand(0);
  c32bppDIB image;
  // The true keeps the file's bytes on the image, because SourceIconSizes reads the icon directory
  // from them.
  if (!LoadImage(image, file, invocation, true)) return kExitFailed;
  std::vector<c32bppDIB::IconSize> sizes;
  if (image.SourceIconSizes(sizes) == 0) return invocation.Fail(file, "is not an icon or cursor");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Entries are numbered from 1, so sizes[0] prints as entry 1.
    invocation.out() << "{\"entry\":" << i + 1 << ",\"width\":" << sizes[i][0] << ",\"height\":" << sizes[i][1]
                     << ",\"bits\":" << sizes[i][2] << "}\n";
  }
  return kExitOk;
}

int Pixel(Invocation& invocation) {
  const std::int32_t x = invocation.IntegerOperand(1, "X");
  const std::int32_t y = invocation.IntegerOperand(2, "Y");
  c32bppDIB image;
  if (!LoadImage(image, invocation.operand(0), invocation)) return kExitFailed;
  std::int32_t alpha = 0;
  const std::int32_t colour = image.GetPixel(x, y, alpha, false);
  // -1 marks a point outside the image, so it must be tested before the bytes are split. Otherwise
  // it would print as red, green and blue 255.
  if (colour == -1) {
    return invocation.Fail(invocation.operand(0), "pixel " + std::to_string(x) + "," + std::to_string(y) +
                                                      " lies outside the " + std::to_string(image.Width()) + "x" +
                                                      std::to_string(image.Height()) + " image");
  }
  // Red sits in the lowest byte: 0x336699 gives red 153, green 102, blue 51.
  invocation.out() << "{\"x\":" << x << ",\"y\":" << y << ",\"red\":" << (colour & 0xFF)
                   << ",\"green\":" << ((colour >> 8) & 0xFF) << ",\"blue\":" << ((colour >> 16) & 0xFF)
                   << ",\"alpha\":" << alpha << "}\n";
  return kExitOk;
}

int Dump(Invocation& invocation) {
  c32bppDIB image;
  if (!LoadImage(image, invocation.operand(0), invocation)) return kExitFailed;
  const std::string_view out = invocation.operand(1);
  // The span borrows the image's memory, so the image must outlive the write. The cast comes first
  // so that the product is computed in size_t: 40 bytes per row times 3 rows gives 120.
  const std::span<const std::uint8_t> pixels{image.BitsPointer(),
                                             static_cast<std::size_t>(image.scanWidth()) * image.Height()};
  return WriteBytes(pixels, out, invocation);
}

int Convert(Invocation& invocation) {
  // Called for its UsageError, so a bad extension or option stops the command before the input is
  // read. The returned format is dropped, as WriteImage goes by the extension itself.
  CheckOutputUsage(invocation.operand(1), invocation);
  c32bppDIB image;
  if (!LoadImage(image, invocation.operand(0), invocation)) return kExitFailed;
  return WriteImage(image, invocation.operand(1), invocation);
}

}  // namespace

void AddInfoCommands(std::vector<CommandDef>& commands) {
  commands.push_back({"caps", "", "", "print the capabilities a new image object detects, as one line of JSON", {}, Caps});
  commands.push_back({"info", "FILE...", "", "print each image's size, type and alpha, as one line of JSON each", {}, Info});
  commands.push_back({"icons", "FILE", "", "print each entry of an icon or cursor (size and bits), as one line of JSON each",
                      {}, Icons});
  commands.push_back({"pixel", "FILE X Y", "", "print the straight colour and alpha at (X, Y), as one line of JSON", {}, Pixel});
  commands.push_back({"dump", "FILE OUT", "", "write the pixel block as held: bottom-up premultiplied B, G, R, A rows", {}, Dump});
  // Only convert takes the output options; dump writes raw bytes, which no encoder setting
  // affects.
  commands.push_back({"convert", "FILE OUT", "",
                      "write OUT as PNG (.png), bitmap (.bmp) or JPEG (.jpg, .jpeg)",
                      WritingOptions({}), Convert});
}

}  // namespace velumor::tool
