/*
 * Loads pictures from a file or standard input and writes pictures or raw bytes to a file or
 * standard output. CheckOutputUsage judges OUT and the output options without writing anything and
 * throws UsageError, so a command can call it before its work; WriteImage calls it again, asks
 * MayWrite about replacing a file, then takes the PNG, BMP or JPEG path. PngSettings turns the
 * --png-* options into encoder settings and serves both the check and the save. Failures in
 * reading or writing are reported through Invocation::Fail instead of being thrown.
 */
#include "tools/image_io.h"

#include <unistd.h>

#include <algorithm>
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
#include <velumor/platform/safe_write.h>

namespace velumor::tool {
namespace {

// FILE or OUT given as "-": standard input or standard output.
constexpr std::string_view kStandardStream = "-";

// Only the text is lowered, so the suffix must be given in lower case. The cast to unsigned char
// is needed because tolower is undefined for negative values, which bytes above 0x7F can be.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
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
    // A continuation byte has the form 10xxxxxx; anything else means broken UTF-8, and the whole
    // text is refused.
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Five bits come from the lead and six from the next byte: 0xC3 0xA9 gives (3 << 6) | 0x29 =
    // 0xE9.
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
  // The limit counts characters, not UTF-8 bytes, so a keyword of 79 accented letters passes
  // although it takes 158 bytes.
  if (key->size() > kMaxKeyword) {
    throw UsageError("--png-text: the keyword of " + Quoted(given) + " is longer than " + std::to_string(kMaxKeyword) + " characters");
  }
  // The chunk holds printable characters only; its text may break lines with a line feed.
  auto control = [](char32_t c) { return c < 0x20 || c == 0x7F; };
  // The text is tested as raw UTF-8 bytes. That works because the bytes of a multi-byte character
  // are all 0x80 or higher and cannot be mistaken for the control codes tested here.
  if (std::any_of(key->begin(), key->end(), control) ||
      std::any_of(value.begin(), value.end(), [&](char c) { return c != '\n' && control(static_cast<unsigned char>(c)); })) {
    throw UsageError("--png-text: " + Quoted(given) + " has a control character (only a line feed may be in the text)");
  }
  // A no-break space is refused anywhere in the keyword, not just at its ends.
  if (key->starts_with(U' ') || key->ends_with(U' ') || key->find(U"  ") != std::u32string::npos ||
      key->find(U'\u00A0') != std::u32string::npos) {
    throw UsageError("--png-text: the keyword of " + Quoted(given) +
                     " starts or ends with a space, or has two together");
  }
}

// All of standard input, read in large blocks (a byte at a time through the stream is slow for a
// big picture). Answers 0, or the error of the read that failed.
int ReadStandardInput(std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kBlock = 1 << 20;
  for (;;) {
    const std::size_t used = bytes.size();
    // The buffer grows by a full block, the read fills its tail, and the next resize cuts it back
    // to what arrived, so short reads from a pipe join without gaps.
    bytes.resize(used + kBlock);
    const ssize_t got = ::read(STDIN_FILENO, bytes.data() + used, kBlock);
    // A failed read answers -1, which counts as no bytes. Cutting the vector back allocates
    // nothing, so the errno of the read is still there for the test below.
    bytes.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return 0;
    // A read interrupted by a signal is tried again; other errors end the loop, and the bytes read
    // so far stay in the vector.
    if (got < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

// When this answers false, Fail has already been given the reason, so callers just return the
// failure status.
bool LoadImage(c32bppDIB& image, std::string_view file, Invocation& invocation, bool keepSource) {
  const IconRequest& icon = invocation.icon();
  if (file == kStandardStream) {
    // Read from a terminal, the tool would wait for a picture nobody types.
    if (::isatty(STDIN_FILENO) != 0) {
      invocation.Fail("standard input", "is a terminal (pipe a picture in, or name a file)");
      return false;
    }
    std::vector<std::uint8_t> bytes;
    if (const int error = ReadStandardInput(bytes); error != 0) {
      invocation.Fail("standard input", SystemReason(error));
      return false;
    }
    if (image.LoadPicture_Stream(bytes, icon.width, icon.height, 0, 0, keepSource, icon.bits)) return true;
    invocation.Fail("standard input", Printable(image.LastFailureMessage()));
    return false;
  }
  if (image.LoadPicture_File(file, icon.width, icon.height, keepSource, icon.bits)) return true;
  invocation.Fail(file, Printable(image.LastFailureMessage()));
  return false;
}

OutputFormat OutputFormatOf(std::string_view file) {
  if (EndsWithNoCase(file, ".png")) return OutputFormat::kPng;
  if (EndsWithNoCase(file, ".bmp")) return OutputFormat::kBmp;
  if (EndsWithNoCase(file, ".jpg") || EndsWithNoCase(file, ".jpeg")) return OutputFormat::kJpeg;
  throw UsageError(Quoted(file) + ": unsupported output type (supported: .png, .bmp, .jpg, .jpeg)");
}

OutputFormat CheckOutputUsage(std::string_view file, const Invocation& invocation) {
  const auto named = invocation.Value("--format");
  // An extension and --format could contradict each other, so the option is accepted for standard
  // output alone, where there is no name to judge by.
  if (named && file != kStandardStream) throw UsageError("--format: only for OUT - (a file's extension names its format)");
  if (file == kStandardStream && named && *named != "png" && *named != "bmp" && *named != "jpg") {
    throw UsageError("--format: " + Quoted(*named) + " is not bmp, png or jpg");
  }
  // Standard output gets a made-up name such as "-.bmp", so the same extension rules decide for it
  // too; without --format it is PNG.
  const OutputFormat format = file == kStandardStream ? OutputFormatOf("-." + std::string(named.value_or("png")))
                                                       : OutputFormatOf(file);
  // The call matters even when the list comes back empty: it throws on malformed --png-* values
  // and on an unknown --encoder, whatever the output format.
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
  if (file == kStandardStream) {
    if (::isatty(STDOUT_FILENO) == 0) return true;
    invocation.Fail("standard output", "is a terminal (binary output refused: redirect it to a file or a pipe)");
    return false;
  }
  std::error_code error;
  const std::filesystem::path path{std::string(file)};
  // A directory is let through so that the write itself fails with its own reason, since the
  // message below would wrongly suggest that --force helps. If the existence test fails with an
  // error, exists answers false and the write is likewise left to report the trouble.
  if (invocation.Flag("--force") || !std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error)) {
    return true;
  }
  invocation.Fail(file, "already exists (--force replaces it)");
  return false;
}

// The command's own options come first and the shared ones after them. All the shared ones take a
// value.
std::vector<OptionDef> WritingOptions(std::vector<OptionDef> own) {
  own.insert(own.end(), {{"--encoder", true},
                         {"--png-text", true},
                         {"--png-time", true},
                         {"--png-background", true},
                         {"--png-filter", true},
                         {"--format", true}});
  return own;
}

std::vector<PngSetting> PngSettings(const Invocation& invocation) {
  std::vector<PngSetting> settings;
  cPNGwriter check;  // refuses what the image's options would refuse
  auto add = [&](std::string_view option, std::string_view given, PngSetting setting) {
    // The spare writer tries each setting handed to add, so a bad value becomes a usage error
    // before any picture is saved.
    if (!check.SetOption(setting.id, setting.value, setting.keyword)) {
      throw UsageError(std::string(option) + ": " + Quoted(given) + " is not accepted");
    }
    settings.push_back(std::move(setting));
  };
  for (const std::string_view text : invocation.Values("--png-text")) {
    // The first equals sign ends the keyword, so the text may hold more of them: "Title=a=b" gives
    // the keyword Title and the text a=b.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) throw UsageError("--png-text: " + Quoted(text) + " is not KEY=VALUE");
    CheckPngText(text, text.substr(0, equals), text.substr(equals + 1));
    add("--png-text", text, {pngOptCustomText, std::string(text.substr(equals + 1)), std::string(text.substr(0, equals))});
  }
  if (const auto time = invocation.Value("--png-time")) {
    std::string when(*time);
    if (when == "now") {
      // The clock is read at each call of this function, so the time stored in the picture is that
      // of the call made by the save, not of the earlier check. It is local time.
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
      when = text;
    } else if (when.size() != 19 || when[10] != 'T') {
      // Just the length of 19 and the T at index 10 are tested here; the digits and the other
      // separators are left to the writer's own check in add.
      throw UsageError("--png-time: " + Quoted(when) + " is not now or YYYY-MM-DDTHH:MM:SS");
    }
    // The message quotes what the user typed, while the setting holds the expanded time.
    add("--png-time", *time, {pngOptTime, when, {}});
  }
  if (const auto colour = invocation.Colour("--png-background")) {
    add("--png-background", *invocation.Value("--png-background"), {pngOptBackground, static_cast<std::int32_t>(*colour), {}});
  }
  // Presence is tested first because Integer would answer 0 for a missing option and so add a
  // filter nobody asked for.
  if (invocation.Value("--png-filter")) {
    settings.push_back({pngOptFilter, invocation.Integer("--png-filter", 0, 0, 6), {}});
  }
  // The encoder's name is only validated here and adds no setting; WritePng reads the option again
  // to choose.
  if (const auto encoder = invocation.Value("--encoder"); encoder && *encoder != "builtin" && *encoder != "bridge") {
    throw UsageError("--encoder: " + Quoted(*encoder) + " is not builtin or bridge");
  }
  return settings;
}

// The first letter is lowered so that the reason reads on after a file's name: "No such file or
// directory" becomes "no such file or directory".
std::string SystemReason(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// The general message "cannot write" explains nothing, so the caller's fallback replaces it; a
// more specific one is passed on.
std::string WriteFailureReason(std::string_view file, int error, std::string_view fallback) {
  const FailureReason reason = DescribeWriteFailure(file, error);
  return reason.message == "cannot write" ? std::string(fallback) : Printable(reason.message);
}

namespace {

constexpr std::string_view kNoBridge = "no encoder for this format (the graphics bridge is off)";

// SaveToFile_PNG with the options set; a forced encoder is had by taking the other one away for
// this save. Answers empty when written, else why not.
std::optional<std::string> WritePng(c32bppDIB& image, std::string_view file, const Invocation& invocation,
                                    std::vector<std::uint8_t>& stream) {
  const auto save = [&] { return file == kStandardStream ? image.SaveToStream_PNG(stream) : image.SaveToFile_PNG(file, false); };
  for (const PngSetting& setting : PngSettings(invocation)) image.PngPropertySet(setting.id, setting.value, setting.keyword);
  const std::string encoder(invocation.Value("--encoder").value_or(""));
  // Both facts are taken before either encoder is switched off, so they describe the real
  // installation when a failure is explained below.
  const bool hasZlib = image.isZlibEnabled();
  const bool hasBridge = platform::GraphicsBridgeInstalled();
  bool written = false;
  if (encoder == "builtin") {
    // The guard lives for this block alone, so the save must stay inside it.
    const platform::testing::WithoutGraphicsBridge builtinOnly;
    written = save();
  } else if (encoder == "bridge") {
    const platform::testing::WithoutZlib bridgeOnly;
    written = save();
  } else {
    written = save();
  }
  if (written) return std::nullopt;
  // A forced encoder that is absent is a clearer reason than the image's last failure, so it is
  // tested first.
  if (encoder == "builtin" && !hasZlib) return "the built-in encoder needs zlib, which is missing";
  if (encoder == "bridge" && !hasBridge) return std::string(kNoBridge);
  return Printable(image.LastFailureMessage());
}

}  // namespace

namespace {

int WriteToStandardOutput(std::span<const std::uint8_t> bytes, Invocation& invocation) {
  invocation.out().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return kExitOk;  // a failed write is reported when the output is flushed
}

}  // namespace

int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation) {
  const OutputFormat format = CheckOutputUsage(file, invocation);
  if (!MayWrite(file, invocation)) return kExitFailed;
  const bool toOutput = file == kStandardStream;
  const std::string_view name = toOutput ? "standard output" : file;
  // Filled only when writing to standard output; file output goes through the image's own save
  // calls.
  std::vector<std::uint8_t> bytes;
  if (format == OutputFormat::kPng) {
    const auto failure = WritePng(image, file, invocation, bytes);
    if (failure) return invocation.Fail(name, *failure);
    return toOutput ? WriteToStandardOutput(bytes, invocation) : kExitOk;
  }
  if (toOutput) {
    const bool encoded = format == OutputFormat::kBmp ? image.SaveToStream(bytes)
                                                      : cGDIPlus().SaveToJPG({}, bytes, image, image.gdiToken());
    if (encoded) return WriteToStandardOutput(bytes, invocation);
    // JPEG comes from the graphics bridge alone, so with the bridge off that is the reason given;
    // otherwise the image's message is used, or a general one when it is empty.
    return invocation.Fail(name, format == OutputFormat::kJpeg && !image.isGDIplusEnabled()
                                     ? std::string(kNoBridge)
                                     : Printable(image.LastFailureMessage().empty() ? "cannot encode it"
                                                                                    : image.LastFailureMessage()));
  }
  if (format == OutputFormat::kBmp) {
    if (image.SaveToFile(file, false)) return kExitOk;
    return invocation.Fail(file, Printable(image.LastFailureMessage()));
  }
  // The call wants a byte vector even when it is given a file name.
  std::vector<std::uint8_t> unused;
  if (cGDIPlus().SaveToJPG(file, unused, image, image.gdiToken())) return kExitOk;
  // A missing encoder is told apart first, then a write failure with no detail; what remains has a
  // message worth showing.
  if (image.LastFailure() == ImageFailure::NoEncoder) return invocation.Fail(file, kNoBridge);
  if (image.LastFailure() == ImageFailure::WriteFailed && image.LastFailureMessage() == "cannot write") {
    return invocation.Fail(file, "the graphics bridge could not write it");
  }
  return invocation.Fail(file, Printable(image.LastFailureMessage()));
}

int WriteBytes(std::span<const std::uint8_t> bytes, std::string_view file, Invocation& invocation) {
  if (!MayWrite(file, invocation)) return kExitFailed;
  if (file == kStandardStream) return WriteToStandardOutput(bytes, invocation);
  // Cleared so that an error left by an earlier call is not reported as the reason for this
  // write's failure.
  errno = 0;
  if (platform::SafeWriteFile(file, bytes)) return kExitOk;
  return invocation.Fail(file, WriteFailureReason(file, errno, "cannot write"));
}

}  // namespace velumor::tool
