#pragma once
// File names from the URI lists that drops and the clipboard carry.
#include <string>
#include <string_view>
#include <vector>

namespace velumor::platform {

// The local paths of a text/uri-list (one URI a line, '#' lines are comments), in order:
// file:// URIs of this machine, percent-decoded to UTF-8. Other schemes, remote hosts, names that
// decode to a NUL or to text that is not UTF-8 are skipped.
std::vector<std::string> FilePathsFromUriList(std::string_view text);
// x-special/gnome-copied-files: a first line "copy" or "cut", then the URIs.
std::vector<std::string> FilePathsFromCopiedFiles(std::string_view text);

}  // namespace velumor::platform
