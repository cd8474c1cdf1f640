#include "tools/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/encoder/cPNGwriter.h>
#include <velumor/platform/library.h>

namespace velumor::tool {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

// Why FILE cannot be read at all, or empty when it can be opened as a regular file.
std::string UnreadableReason(std::string_view file) {
  const std::string path(file);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? "permission denied" : std::strerror(errno);
  ::close(fd);
  return {};
}

}  // namespace

bool LoadImage(c32bppDIB& image, std::string_view file, Invocation& invocation) {
  if (const std::string reason = UnreadableReason(file); !reason.empty()) {
    invocation.Fail(file, reason);
    return false;
  }
  const IconRequest& icon = invocation.icon();
  if (image.LoadPicture_File(file, icon.width, icon.height, false, icon.bits)) return true;
  invocation.Fail(file, "no decoder could read this file");
  return false;
}

OutputFormat OutputFormatOf(std::string_view file) {
  if (EndsWithNoCase(file, ".png")) return OutputFormat::kPng;
  if (EndsWithNoCase(file, ".bmp")) return OutputFormat::kBmp;
  if (EndsWithNoCase(file, ".jpg") || EndsWithNoCase(file, ".jpeg")) return OutputFormat::kJpeg;
  throw UsageError("'" + std::string(file) + "': unsupported output type (supported: .png, .bmp, .jpg, .jpeg)");
}

const std::vector<OptionDef> kPngOutputOptions = {{"--encoder", true},        {"--png-text", true},
                                                   {"--png-time", true},       {"--png-background", true},
                                                   {"--png-filter", true}};

std::vector<PngSetting> PngSettings(const Invocation& invocation) {
  std::vector<PngSetting> settings;
  cPNGwriter check;  // refuses what the image's options would refuse
  auto add = [&](std::string_view option, std::string_view given, PngSetting setting) {
    if (!check.SetOption(setting.id, setting.value, setting.keyword)) {
      throw UsageError(std::string(option) + ": '" + std::string(given) + "' is not accepted");
    }
    settings.push_back(std::move(setting));
  };
  for (const std::string_view text : invocation.Values("--png-text")) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) throw UsageError("--png-text: '" + std::string(text) + "' is not KEY=VALUE");
    add("--png-text", text, {pngOptCustomText, std::string(text.substr(equals + 1)), std::string(text.substr(0, equals))});
  }
  if (const auto time = invocation.Value("--png-time")) {
    std::string when(*time);
    if (when == "now") {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
      when = text;
    } else if (when.size() != 19 || when[10] != 'T') {
      throw UsageError("--png-time: '" + when + "' is not now or YYYY-MM-DDTHH:MM:SS");
    }
    add("--png-time", *time, {pngOptTime, when, {}});
  }
  if (const auto colour = invocation.Colour("--png-background")) {
    add("--png-background", *invocation.Value("--png-background"), {pngOptBackground, static_cast<std::int32_t>(*colour), {}});
  }
  if (invocation.Value("--png-filter")) {
    settings.push_back({pngOptFilter, invocation.Integer("--png-filter", 0, 0, 6), {}});
  }
  if (const auto encoder = invocation.Value("--encoder"); encoder && *encoder != "builtin" && *encoder != "bridge") {
    throw UsageError("--encoder: '" + std::string(*encoder) + "' is not builtin or bridge");
  }
  return settings;
}

std::string WriteFailureReason(std::string_view file, std::string_view fallback) {
  const std::filesystem::path path{std::string(file)};
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "is a directory";
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(folder, error)) return "cannot write: its folder does not exist";
  if (::access(folder.c_str(), W_OK) != 0) return std::string("cannot write: ") + std::strerror(errno);
  return std::string(fallback);
}

namespace {

constexpr std::string_view kNoBridge = "no encoder for this format (the graphics bridge is off)";

// SaveToFile_PNG with the options set; a forced encoder is had by taking the other one away for
// this save. Answers empty when written, else why not.
std::optional<std::string> WritePng(c32bppDIB& image, std::string_view file, const Invocation& invocation) {
  for (const PngSetting& setting : PngSettings(invocation)) image.PngPropertySet(setting.id, setting.value, setting.keyword);
  const std::string encoder(invocation.Value("--encoder").value_or(""));
  const bool hasZlib = image.isZlibEnabled();
  const bool hasBridge = platform::GraphicsBridgeInstalled();
  bool written = false;
  if (encoder == "builtin") {
    const platform::testing::WithoutGraphicsBridge builtinOnly;
    written = image.SaveToFile_PNG(file, false);
  } else if (encoder == "bridge") {
    const platform::testing::WithoutZlib bridgeOnly;
    written = image.SaveToFile_PNG(file, false);
  } else {
    written = image.SaveToFile_PNG(file, false);
  }
  if (written) return std::nullopt;
  if (encoder == "builtin" && !hasZlib) return "the built-in encoder needs zlib, which is missing";
  if (encoder == "bridge" && !hasBridge) return std::string(kNoBridge);
  if (!hasZlib && !hasBridge) return "no PNG encoder: zlib and the graphics bridge are both missing";
  return WriteFailureReason(file, "cannot write");
}

}  // namespace

int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation) {
  const OutputFormat format = OutputFormatOf(file);
  std::error_code error;
  const std::filesystem::path path{std::string(file)};
  if (!invocation.Flag("--force") && std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error)) {
    return invocation.Fail(file, "already exists (--force replaces it)");
  }
  if (format == OutputFormat::kPng) {
    const auto failure = WritePng(image, file, invocation);
    return failure ? invocation.Fail(file, *failure) : kExitOk;
  }
  if (format == OutputFormat::kBmp) {
    return image.SaveToFile(file, false) ? kExitOk : invocation.Fail(file, WriteFailureReason(file, "cannot write"));
  }
  std::vector<std::uint8_t> unused;
  if (cGDIPlus().SaveToJPG(file, unused, image, image.gdiToken())) return kExitOk;
  return invocation.Fail(file, WriteFailureReason(file, image.isGDIplusEnabled() ? "the graphics bridge could not write it"
                                                                                 : kNoBridge));
}

}  // namespace velumor::tool
