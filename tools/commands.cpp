#include "tools/commands.h"

#include <cctype>
#include <charconv>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/demo.h"
#include <velumor/velumor.h>

namespace velumor::tool {
namespace {

constexpr std::string_view kUsage =
    "usage: velumor [options] <command> [arguments]\n"
    "commands:\n"
    "  --version            print the library version\n"
    "  caps                 print the capabilities a new image object detects, as one line of JSON\n"
    "  info FILE            print the loaded image's size, type and alpha, as one line of JSON\n"
    "  dump FILE OUT        write the pixel block as held: bottom-up premultiplied B, G, R, A rows\n"
    "  convert FILE OUT     write OUT as PNG (.png) or JPEG (.jpg, .jpeg)\n"
    "  demo [--seconds N] [--png FILE]\n"
    "                       show a skinned window made from built-in sample images (closing after\n"
    "                       N seconds when given); without a display, write the composed skin to a PNG\n"
    "options (any command):\n"
    "  --no-gdiplus         remove the graphics bridge\n"
    "  --no-zlib            remove zlib, so the built-in inflater runs\n"
    "  --icon WxH[xBITS]    the icon entry to ask for (default: the decoder's choice, 32 bits)\n";

struct IconRequest {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 32;
};

struct Options {
  bool noGdiplus = false;
  bool noZlib = false;
  IconRequest icon;
  std::vector<std::string_view> words;  // the command and its arguments
};

const char* JsonBool(bool value) { return value ? "true" : "false"; }

bool ParseNumber(std::string_view text, std::int32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

std::optional<IconRequest> ParseIcon(std::string_view text) {
  IconRequest request;
  std::int32_t* fields[] = {&request.width, &request.height, &request.bits};
  std::size_t field = 0;
  while (field < 3) {
    const auto x = text.find('x');
    if (!ParseNumber(text.substr(0, x), *fields[field++])) return std::nullopt;
    if (x == std::string_view::npos) break;
    text.remove_prefix(x + 1);
  }
  if (field < 2) return std::nullopt;
  return request;
}

std::optional<Options> ParseOptions(std::span<char*> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--no-gdiplus") {
      options.noGdiplus = true;
    } else if (arg == "--no-zlib") {
      options.noZlib = true;
    } else if (arg == "--icon") {
      if (++i == args.size()) return std::nullopt;
      const auto icon = ParseIcon(args[i]);
      if (!icon) return std::nullopt;
      options.icon = *icon;
    } else {
      options.words.push_back(arg);
    }
  }
  return options;
}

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

bool Load(c32bppDIB& image, std::string_view file, const Options& options, std::ostream& err) {
  if (image.LoadPicture_File(file, options.icon.width, options.icon.height, false, options.icon.bits)) return true;
  err << "velumor: " << file << ": no decoder could read this file\n";
  return false;
}

int Info(const c32bppDIB& image, std::ostream& out) {
  out << "{\"width\":" << image.Width() << ",\"height\":" << image.Height() << ",\"imageType\":" << image.ImageType()
      << ",\"alpha\":" << JsonBool(image.Alpha()) << "}\n";
  return kExitOk;
}

int Dump(const c32bppDIB& image, std::string_view outFile, std::ostream& err) {
  const std::span<const std::uint8_t> pixels{image.BitsPointer(),
                                             static_cast<std::size_t>(image.scanWidth()) * image.Height()};
  if (platform::SafeWriteFile(outFile, pixels)) return kExitOk;
  err << "velumor: " << outFile << ": cannot write\n";
  return kExitFailed;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

int Convert(c32bppDIB& image, std::string_view outFile, std::ostream& err) {
  cGDIPlus bridge;
  std::vector<std::uint8_t> unused;
  bool written = false;
  if (EndsWith(outFile, ".png")) {
    written = bridge.SaveToPNG(outFile, unused, image, image.gdiToken());
  } else if (EndsWith(outFile, ".jpg") || EndsWith(outFile, ".jpeg")) {
    written = bridge.SaveToJPG(outFile, unused, image, image.gdiToken());
  } else {
    err << kUsage;
    return kExitUsage;
  }
  if (written) return kExitOk;
  err << "velumor: " << outFile << ": could not be written\n";
  return kExitFailed;
}

int RunCommand(const Options& options, std::ostream& out, std::ostream& err) {
  const auto& words = options.words;
  const std::string_view command = words.empty() ? std::string_view() : words[0];
  if (command == "--version" && words.size() == 1) {
    out << "velumor " << VELUMOR_VERSION << '\n';
    return kExitOk;
  }
  if (command == "caps" && words.size() == 1) return Caps(out);
  const bool loads = (command == "info" && words.size() == 2) || (command == "dump" && words.size() == 3) ||
                     (command == "convert" && words.size() == 3);
  if (!loads) {
    err << kUsage;
    return kExitUsage;
  }
  c32bppDIB image;
  if (!Load(image, words[1], options, err)) return kExitFailed;
  if (command == "info") return Info(image, out);
  if (command == "dump") return Dump(image, words[2], err);
  return Convert(image, words[2], err);
}

}  // namespace

int Run(std::span<char*> args, std::ostream& out, std::ostream& err) {
  // The demo has options of its own.
  if (!args.empty() && std::string_view(args[0]) == "demo") return Demo(args.subspan(1), out, err);
  const auto options = ParseOptions(args);
  if (!options) {
    err << kUsage;
    return kExitUsage;
  }
  std::optional<platform::testing::WithoutGraphicsBridge> noBridge;
  std::optional<platform::testing::WithoutZlib> noZlib;
  if (options->noGdiplus) noBridge.emplace();
  if (options->noZlib) noZlib.emplace();
  return RunCommand(*options, out, err);
}

}  // namespace velumor::tool
