#include "tools/commands.h"

#include <string_view>

#include "tools/demo.h"
#include "velumor/velumor.h"

namespace velumor::tool {
namespace {

constexpr std::string_view kUsage =
    "usage: velumor <command> [arguments]\n"
    "commands:\n"
    "  --version   print the library version\n"
    "  caps        print the capabilities a new image object detects, as one line of JSON\n"
    "  demo        show a skinned window made from built-in sample images [--seconds N]; without a\n"
    "              display, write the composed skin to a PNG [--png FILE]\n";

const char* JsonBool(bool value) { return value ? "true" : "false"; }

int Caps(std::ostream& out) {
  const c32bppDIB image;
  // "flags" is what the platform detection gives; "capabilityFlags" adds the switches turned on
  // since (the graphics bridge when it starts).
  out << "{\"flags\":" << (image.CapabilityFlags() & ~capGdiPlusOn)
      << ",\"capabilityFlags\":" << image.CapabilityFlags()
      << ",\"isAlphaBlendFriendly\":" << JsonBool(image.isAlphaBlendFriendly())
      << ",\"isGDIplusEnabled\":" << JsonBool(image.isGDIplusEnabled())
      << ",\"HighQualityInterpolation\":" << JsonBool(image.HighQualityInterpolation())
      << ",\"isZlibEnabled\":" << JsonBool(image.isZlibEnabled()) << "}\n";
  return kExitOk;
}

}  // namespace

int Run(std::span<char*> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string_view command = args[0];
  if (command == "--version" && args.size() == 1) {
    out << "velumor " << VELUMOR_VERSION << '\n';
    return kExitOk;
  }
  if (command == "caps" && args.size() == 1) return Caps(out);
  if (command == "demo") return Demo(args.subspan(1), out, err);
  err << kUsage;
  return kExitUsage;
}

}  // namespace velumor::tool
