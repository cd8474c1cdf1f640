#pragma once
// Reading and writing image files for the tool's commands, with one-line messages that say why.
#include <string_view>

#include <velumor/image/c32bppDIB.h>
#include "tools/cli.h"

namespace velumor::tool {

// Loads FILE with the invocation's icon request. On failure reports why (no such file, a
// directory, not a regular file, permission denied, or no decoder could read it) and answers false.
bool LoadImage(c32bppDIB& image, std::string_view file, Invocation& invocation);

// The output formats the tool writes, chosen by the file's extension.
enum class OutputFormat { kPng, kJpeg };

// The format OUT's extension names; anything else is bad usage naming the supported extensions.
OutputFormat OutputFormatOf(std::string_view file);

// Writes the image to OUT in the format its extension names; on failure reports why and answers
// kExitFailed.
int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation);

// Why a file could not be written, when the system can tell: "permission denied", ...; otherwise
// the given fallback.
std::string WriteFailureReason(std::string_view file, std::string_view fallback);

}  // namespace velumor::tool
