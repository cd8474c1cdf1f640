#pragma once
// Reading and writing image files for the tool's commands, with one-line messages that say why.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include "tools/cli.h"

namespace velumor::tool {

// Loads FILE with the invocation's icon request. On failure reports why (no such file, a
// directory, not a regular file, permission denied, or no decoder could read it) and answers false.
bool LoadImage(c32bppDIB& image, std::string_view file, Invocation& invocation);

// The output formats the tool writes, chosen by the file's extension.
enum class OutputFormat { kPng, kBmp, kJpeg };

// The format OUT's extension names; anything else is bad usage naming the supported extensions.
OutputFormat OutputFormatOf(std::string_view file);

// Writes the image to OUT in the format its extension names: .bmp through SaveToFile, .png
// through SaveToFile_PNG with the invocation's --png-* options and --encoder, .jpg through the
// graphics bridge. An existing OUT is refused unless --force. On failure reports why and answers
// kExitFailed; the file that was there stays as it was.
int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation);

// The PNG options an invocation asks for, as PngPropertySet takes them; bad values are bad usage.
struct PngSetting {
  std::int32_t id;
  Variant value;
  std::string keyword;
};
std::vector<PngSetting> PngSettings(const Invocation& invocation);
// Options of the PNG output: --encoder builtin|bridge, --png-text KEY=VALUE (repeatable),
// --png-time now|YYYY-MM-DDTHH:MM:SS, --png-background RRGGBB, --png-filter 0..6.
extern const std::vector<OptionDef> kPngOutputOptions;

// Why a file could not be written, when the system can tell: "permission denied", ...; otherwise
// the given fallback.
std::string WriteFailureReason(std::string_view file, std::string_view fallback);

}  // namespace velumor::tool
