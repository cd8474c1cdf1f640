#include "tools/image_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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
#include <velumor/platform/safe_write.h>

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
  if (::stat(path.c_str(), &status) != 0) return errno == ENOENT ? "no such file" : SystemReason(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemReason(errno);
  ::close(fd);
  return {};
}

// UTF-8 TEXT's characters when each one is in Latin-1 (what a PNG text chunk holds), else none.
std::optional<std::u32string> Latin1Characters(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Two-byte sequences reach U+07FF; Latin-1 ends at U+00FF, led by 0xC2 or 0xC3.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    out.push_back(static_cast<char32_t>(((lead & 0x1F) << 6) | (next & 0x3F)));
    i += 2;
  }
  return out;
}

constexpr std::size_t kMaxKeyword = 79;

// KEY=VALUE for a text chunk, refused when the encoder could only store it changed.
void CheckPngText(std::string_view given, std::string_view keyword, std::string_view value) {
  const auto key = Latin1Characters(keyword);
  if (!key || !Latin1Characters(value)) {
    throw UsageError("--png-text: " + Quoted(given) + " has characters outside Latin-1 (texts are read as UTF-8)");
  }
  if (key->size() > kMaxKeyword) {
    throw UsageError("--png-text: the keyword of " + Quoted(given) + " is longer than " + std::to_string(kMaxKeyword) + " characters");
  }
  // The chunk holds printable characters only; its text may break lines with a line feed.
  auto control = [](char32_t c) { return c < 0x20 || c == 0x7F; };
  if (std::any_of(key->begin(), key->end(), control) ||
      std::any_of(value.begin(), value.end(), [&](char c) { return c != '\n' && control(static_cast<unsigned char>(c)); })) {
    throw UsageError("--png-text: " + Quoted(given) + " has a control character (only a line feed may be in the text)");
  }
  if (key->starts_with(U' ') || key->ends_with(U' ') || key->find(U"  ") != std::u32string::npos ||
      key->find(U'\u00A0') != std::u32string::npos) {
    throw UsageError("--png-text: the keyword of " + Quoted(given) +
                     " starts or ends with a space, or has two together");
  }
}

// Whether a new file can be made in FOLDER, tried with a file removed at once, the way a save
// makes its own before the rename; false only when the system says no such file (as /proc does).
bool CanCreateIn(const std::filesystem::path& folder) {
  std::string probe = (folder / ".velumor-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return errno != ENOENT;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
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
  throw UsageError(Quoted(file) + ": unsupported output type (supported: .png, .bmp, .jpg, .jpeg)");
}

OutputFormat CheckOutputUsage(std::string_view file, const Invocation& invocation) {
  const OutputFormat format = OutputFormatOf(file);
  const bool pngSettings = !PngSettings(invocation).empty();
  if ((pngSettings || invocation.Value("--encoder")) && format != OutputFormat::kPng) {
    throw UsageError(std::string(invocation.command().name) + ": the --png-* and --encoder options need a .png OUT");
  }
  // The graphics bridge writes none of them, so they would be dropped without a word.
  if (pngSettings && invocation.Value("--encoder") == "bridge") {
    throw UsageError(std::string(invocation.command().name) + ": the --png-* options need the built-in encoder, not --encoder bridge");
  }
  return format;
}

bool MayWrite(std::string_view file, Invocation& invocation) {
  std::error_code error;
  const std::filesystem::path path{std::string(file)};
  if (invocation.Flag("--force") || !std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error)) {
    return true;
  }
  invocation.Fail(file, "already exists (--force replaces it)");
  return false;
}

std::vector<OptionDef> WritingOptions(std::vector<OptionDef> own) {
  own.insert(own.end(), {{"--encoder", true},
                         {"--png-text", true},
                         {"--png-time", true},
                         {"--png-background", true},
                         {"--png-filter", true}});
  return own;
}

std::vector<PngSetting> PngSettings(const Invocation& invocation) {
  std::vector<PngSetting> settings;
  cPNGwriter check;  // refuses what the image's options would refuse
  auto add = [&](std::string_view option, std::string_view given, PngSetting setting) {
    if (!check.SetOption(setting.id, setting.value, setting.keyword)) {
      throw UsageError(std::string(option) + ": " + Quoted(given) + " is not accepted");
    }
    settings.push_back(std::move(setting));
  };
  for (const std::string_view text : invocation.Values("--png-text")) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) throw UsageError("--png-text: " + Quoted(text) + " is not KEY=VALUE");
    CheckPngText(text, text.substr(0, equals), text.substr(equals + 1));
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
      throw UsageError("--png-time: " + Quoted(when) + " is not now or YYYY-MM-DDTHH:MM:SS");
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
    throw UsageError("--encoder: " + Quoted(*encoder) + " is not builtin or bridge");
  }
  return settings;
}

std::string SystemReason(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

namespace {

// A file that our savers cannot lock exclusively is held by another handle: a save writing it
// holds an exclusive lock, a reader a shared one.
bool HeldByAnotherWriter(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

std::string WriteFailureReason(std::string_view file, int error, std::string_view fallback) {
  const std::string target(file);
  if (const std::string link = platform::RefusedLink(target); !link.empty()) {
    return "cannot write: " + Printable(link) + " is another user's link in a shared folder (not followed)";
  }
  if (error == EWOULDBLOCK) {
    return HeldByAnotherWriter(target) ? "is being written by another program" : "is open in another program";
  }
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return "is a directory";
  if (exists && !S_ISREG(status.st_mode)) return "not a regular file";
  const std::filesystem::path path{target};
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    // The nearest part of the path that is there says why: a file where a folder should be.
    for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
      if (std::filesystem::exists(part, ignored)) {
        if (std::filesystem::is_directory(part, ignored)) break;
        return "cannot write: " + Printable(part.string()) + " is not a folder";
      }
      if (!part.has_parent_path() || part.parent_path() == part) break;
    }
    return "cannot write: its folder does not exist";
  }
  if (::access(folder.c_str(), W_OK) != 0) return SystemReason(errno);
  if (exists && ::access(target.c_str(), W_OK) != 0) return SystemReason(errno);
  if (error == ENOENT && !exists && !CanCreateIn(folder)) return SystemReason(ENOENT);
  // Otherwise ENOENT is what the save's own look for a file not there yet left behind.
  if (error != 0 && error != ENOENT) return SystemReason(error);
  return std::string(fallback);
}

namespace {

constexpr std::string_view kNoBridge = "no encoder for this format (the graphics bridge is off)";

// SaveToFile_PNG with the options set; a forced encoder is had by taking the other one away for
// this save. Answers empty when written, else why not.
std::optional<std::string> WritePng(c32bppDIB& image, std::string_view file, const Invocation& invocation) {
  errno = 0;  // what the failed save leaves here says why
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
  const int error = errno;
  if (written) return std::nullopt;
  if (encoder == "builtin" && !hasZlib) return "the built-in encoder needs zlib, which is missing";
  if (encoder == "bridge" && !hasBridge) return std::string(kNoBridge);
  if (!hasZlib && !hasBridge) return "no PNG encoder: zlib and the graphics bridge are both missing";
  return WriteFailureReason(file, error, "cannot write");
}

}  // namespace

int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation) {
  const OutputFormat format = CheckOutputUsage(file, invocation);
  if (!MayWrite(file, invocation)) return kExitFailed;
  if (format == OutputFormat::kPng) {
    const auto failure = WritePng(image, file, invocation);
    return failure ? invocation.Fail(file, *failure) : kExitOk;
  }
  errno = 0;
  if (format == OutputFormat::kBmp) {
    if (image.SaveToFile(file, false)) return kExitOk;
    return invocation.Fail(file, WriteFailureReason(file, errno, "cannot write"));
  }
  std::vector<std::uint8_t> unused;
  if (cGDIPlus().SaveToJPG(file, unused, image, image.gdiToken())) return kExitOk;
  const int error = errno;
  return invocation.Fail(file, WriteFailureReason(file, error, image.isGDIplusEnabled() ? "the graphics bridge could not write it"
                                                                                        : kNoBridge));
}

int WriteBytes(std::span<const std::uint8_t> bytes, std::string_view file, Invocation& invocation) {
  if (!MayWrite(file, invocation)) return kExitFailed;
  errno = 0;
  if (platform::SafeWriteFile(file, bytes)) return kExitOk;
  return invocation.Fail(file, WriteFailureReason(file, errno, "cannot write"));
}

}  // namespace velumor::tool
