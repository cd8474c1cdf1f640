#include "tools/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>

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
  if (EndsWithNoCase(file, ".jpg") || EndsWithNoCase(file, ".jpeg")) return OutputFormat::kJpeg;
  throw UsageError("'" + std::string(file) + "': unsupported output type (supported: .png, .jpg, .jpeg)");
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

int WriteImage(c32bppDIB& image, std::string_view file, Invocation& invocation) {
  cGDIPlus bridge;
  std::vector<std::uint8_t> unused;
  const OutputFormat format = OutputFormatOf(file);
  const bool written = format == OutputFormat::kPng ? bridge.SaveToPNG(file, unused, image, image.gdiToken())
                                                    : bridge.SaveToJPG(file, unused, image, image.gdiToken());
  if (written) return kExitOk;
  const char* encoder = image.isGDIplusEnabled() ? "the graphics bridge could not write it"
                                                 : "no encoder for this format (the graphics bridge is off)";
  return invocation.Fail(file, WriteFailureReason(file, encoder));
}

}  // namespace velumor::tool
