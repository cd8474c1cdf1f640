#pragma once
// Reading and writing image files for the tool's commands, with one-line messages that say why.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include "tools/cli.h"

namespace velumor::tool {

// Loads FILE with the invocation's icon request. On failure reports why (no such file, a
// directory, not a regular file, permission denied, or no decoder could read it) and answers false.
// keepSource keeps the file's bytes on the image (for its icon directory).
bool LoadImage(c32bppDIB& image, std::string_view file, Invocation& invocation, bool keepSource = false);

// The output formats the tool writes, chosen by the file's extension.
enum class OutputFormat { kPng, kBmp, kJpeg };

// The format OUT's extension names; anything else is bad usage naming the supported extensions.
OutputFormat OutputFormatOf(std::string_view file);

// What every command that writes an image checks before any work: OUT's format, and the output
// options (PNG options only for a .png OUT, each value valid). Throws UsageError.
OutputFormat CheckOutputUsage(std::string_view file, const Invocation& invocation);

// The one rule for every writer: an existing OUT is refused unless --force. Reports the refusal
// and answers false. OUT may be the input itself: writers replace a file only once the new one
// is complete, and the input is already read by then.
bool MayWrite(std::string_view file, Invocation& invocation);

// Writes the image to OUT in the format its extension names: .bmp through SaveToFile, .png
// through SaveToFile_PNG with the invocation's --png-* options and --encoder, .jpg through the
// graphics bridge. An existing OUT is refused unless --force. On failure reports why and answers
// kExitFailed; the file that was there stays as it was.
int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation);

// Writes BYTES as the whole of OUT under the same rule and messages.
int WriteBytes(std::span<const std::uint8_t> bytes, std::string_view file, Invocation& invocation);

// The PNG options an invocation asks for, as PngPropertySet takes them; bad values are bad usage.
struct PngSetting {
  std::int32_t id;
  Variant value;
  std::string keyword;
};
std::vector<PngSetting> PngSettings(const Invocation& invocation);
// A command's own options plus the output options of every command that writes an image:
// --encoder builtin|bridge, --png-text KEY=VALUE (repeatable), --png-time now|YYYY-MM-DDTHH:MM:SS,
// --png-background RRGGBB, --png-filter 0..6 (--force is common to all commands).
std::vector<OptionDef> WritingOptions(std::vector<OptionDef> own);

// Why a file could not be written, when the system can tell: the target is a directory or not a
// regular file, its folder is missing, or the system's reason ("permission denied", "file too
// large", "no space left on device", ...; `error` is errno as the failed save left it, 0 when
// unknown); otherwise the given fallback.
std::string WriteFailureReason(std::string_view file, int error, std::string_view fallback);

// The system's reason for errno `error`, lower-case as the tool's own messages are.
std::string SystemReason(int error);

}  // namespace velumor::tool
