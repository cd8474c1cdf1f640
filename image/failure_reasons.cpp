// The words for every reason a load or save gives; the tool prints them as they are.
#include "image/internal/failure_reasons.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <velumor/platform/safe_write.h>

namespace velumor {
namespace {

// The system's reason for errno `error`, lower-case as the rest of the messages.
std::string SystemReason(int error) {
  // The text stays English only while the program keeps the default C locale, as strerror follows
  // LC_MESSAGES.
  std::string reason = std::strerror(error);
  // The cast to unsigned char matters because tolower is undefined for a negative char. EACCES on
  // Linux, "Permission denied", becomes "permission denied".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// Three codes mean a refusal whatever was being done. Any other code takes the kind the caller
// passes, so reads and writes share this rule.
ImageFailure SystemFailure(int error, ImageFailure otherwise) {
  if (error == EACCES || error == EPERM || error == EROFS) return ImageFailure::PermissionDenied;
  return otherwise;
}

// Our savers and readers take advisory locks: a writer holds the file exclusively, a reader shared.
bool HeldByAnotherWriter(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe with no writer, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A file that cannot be opened for reading counts as not held, so callers then give the vaguer
  // "is open in another program".
  if (fd < 0) return false;
  // A shared request conflicts only with an exclusive lock, so other readers do not make this
  // true. LOCK_NB makes the call answer at once, and errno is read before close can change it. A
  // lock gained here ends with the close.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether a new file can be made in FOLDER, tried with a file removed at once, the way a save
// makes its own before the rename; false only when the system says no such file (as /proc does).
bool CanCreateIn(const std::filesystem::path& folder) {
  // mkstemp writes the chosen name over the six X in place, so the string must be modifiable and
  // unlink then finds the real name.
  std::string probe = (folder / ".velumor-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  // Any other error, such as a full disk, still answers true and leaves the caller to report its
  // own error.
  if (fd < 0) return errno != ENOENT;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// The nearest existing part of a missing folder's path that is a file, when there is one.
std::string FileInPlaceOfFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Walks from the full path towards the root. For /a/b.txt/c, where b.txt is a file, /a/b.txt/c
  // does not exist, so the next step finds /a/b.txt and returns it.
  for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
    if (std::filesystem::exists(part, ignored)) {
      // The first part that exists settles it: a directory there means the folders below it are
      // simply missing, told by an empty string.
      return std::filesystem::is_directory(part, ignored) ? std::string() : part.string();
    }
    // The root is its own parent, so without this test the loop would never end there.
    if (!part.has_parent_path() || part.parent_path() == part) break;
  }
  return {};
}

constexpr std::string_view kDamagedPng = "the PNG data is damaged: ";

}  // namespace

namespace failure {

// Runs after an open has failed and looks at the path as it is now. What the path turns out to be
// comes before the error code, which is used only for a regular file.
FailureReason OpenFailure(std::string_view file, int error) {
  const std::string path(file);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // Saved at once, since later library calls may overwrite errno.
    const int statError = errno;
    // ENOTDIR means a part of the path before the last is a file, as in a.png/b, so the named file
    // cannot exist either.
    if (statError == ENOENT || statError == ENOTDIR) return Because(ImageFailure::NoSuchFile, "no such file");
    return Because(SystemFailure(statError, ImageFailure::ReadFailed), SystemReason(statError));
  }
  if (S_ISDIR(status.st_mode)) return Because(ImageFailure::NotRegularFile, "is a directory");
  if (!S_ISREG(status.st_mode)) return Because(ImageFailure::NotRegularFile, "not a regular file");
  // The lock was refused. The probe separates an exclusive holder from a shared one, or from one
  // that has let go since.
  if (error == EWOULDBLOCK) {
    return Because(ImageFailure::ReadFailed, HeldByAnotherWriter(path) ? "is being written by another program"
                                                                         : "is open in another program");
  }
  // Zero carries no reason and would be worded as a success, so it is reported as an input/output
  // error.
  if (error == 0) error = EIO;
  return Because(SystemFailure(error, ImageFailure::ReadFailed), SystemReason(error));
}

FailureReason TooShort(std::int64_t bytes) {
  return Because(ImageFailure::UnknownFormat,
                 "too short to be a picture (" + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
                     "; at least 57 are needed)");
}

// The declared size is quoted only in the too-large messages. It is left out when both numbers are
// 0; a single 0 is still shown.
FailureReason FromPng(PngFailure why, std::uint32_t declaredWidth, std::uint32_t declaredHeight) {
  const std::string picture = declaredWidth == 0 && declaredHeight == 0
                                  ? "the picture"
                                  : "the picture (" + std::to_string(declaredWidth) + " x " +
                                        std::to_string(declaredHeight) + " pixels)";
  auto tooLarge = [&](std::string_view limit) { return Because(ImageFailure::TooLarge, picture + " exceeds " + std::string(limit)); };
  auto damaged = [](std::string_view what) { return Because(ImageFailure::Damaged, std::string(kDamagedPng) + std::string(what)); };
  switch (why) {
    case PngFailure::Ok:
      return Ok();
    case PngFailure::NotPNG:
      return Because(ImageFailure::UnknownFormat, "no decoder recognised the data");
    case PngFailure::StreamOutOfRange:
      return damaged("it lies outside the array");
    case PngFailure::ChunkBeyondData:
      return damaged("a chunk runs past the end of the data");
    case PngFailure::BadChunkLength:
      return damaged("a chunk length is out of range");
    case PngFailure::BadIHDR:
      return damaged("its header (IHDR) is invalid");
    case PngFailure::TooLarge:
      // 67,108,863 x 32 is 2,147,483,616, just within 2^31 - 1; one more pixel gives exactly 2^31.
      return tooLarge("the size limit of 67,108,863 pixels (width x height x 32 bits within 2^31 - 1)");
    case PngFailure::BadPLTE:
      return damaged("its palette (PLTE) is invalid");
    case PngFailure::IdatChecksum:
      return damaged("its image data fails the checksum");
    case PngFailure::NoImageData:
      return damaged("it has no image data (IDAT)");
    case PngFailure::BadImageSize:
      return damaged("it declares no usable image size");
    case PngFailure::RowsTooLarge:
      return tooLarge("the decoding memory limit (its rows beyond a fifth of the pixel block plus 2 MB)");
    case PngFailure::Decompression:
      return damaged("its image data does not decompress");
    case PngFailure::NoPixelBlock:
      return tooLarge("the pixel block limit (width x height x 4 within 2^31 - 1 bytes) or memory");
    case PngFailure::BadFilter:
      return damaged("a row has an unknown filter type");
    case PngFailure::BadPixels:
      return damaged("a palette index or transparency entry does not exist");
  }
  // Reached only by a value outside the cases. Having no default lets the compiler warn when a new
  // enumerator is not handled.
  return Because(ImageFailure::Damaged, "the PNG data is damaged");
}

FailureReason FromPictureLoader(platform::PictureFailure why) {
  switch (why) {
    case platform::PictureFailure::Ok:
      return Ok();
    case platform::PictureFailure::Empty:
    case platform::PictureFailure::UnknownFormat:
      return Because(ImageFailure::UnknownFormat, "no decoder recognised the data");
    case platform::PictureFailure::Metafile:
      return Because(ImageFailure::UnknownFormat, "a metafile, which no decoder reads");
    case platform::PictureFailure::Damaged:
      return Because(ImageFailure::Damaged, "the data is damaged");
    case platform::PictureFailure::TooLarge:
      return Because(ImageFailure::TooLarge, "the picture exceeds the picture loader's size limit of 67,108,864 pixels");
  }
  return Because(ImageFailure::Damaged, "the data is damaged");
}

}  // namespace failure

// The checks run from the most specific cause to the least, and the first that fits gives the
// words; the error code alone is used only near the end.
FailureReason DescribeWriteFailure(std::string_view file, int error) {
  using failure::Because;
  const std::string target(file);
  // Comes before stat, which follows links and would describe the link's target instead.
  if (const std::string link = platform::RefusedLink(target); !link.empty()) {
    return Because(ImageFailure::PermissionDenied,
                   "cannot write: " + link + " is another user's link in a shared folder (not followed)");
  }
  if (error == EWOULDBLOCK) {
    return Because(ImageFailure::WriteFailed, HeldByAnotherWriter(target) ? "is being written by another program"
                                                                          : "is open in another program");
  }
  struct stat status {};
  // A stat that fails for whatever reason counts as no file, and status is then not consulted.
  const bool exists = ::stat(target.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return Because(ImageFailure::NotRegularFile, "is a directory");
  if (exists && !S_ISREG(status.st_mode)) return Because(ImageFailure::NotRegularFile, "not a regular file");
  const std::filesystem::path path{target};
  // A bare name such as out.png has no parent path, so the current folder is checked.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    if (const std::string part = FileInPlaceOfFolder(folder); !part.empty()) {
      return Because(ImageFailure::WriteFailed, "cannot write: " + part + " is not a folder");
    }
    return Because(ImageFailure::WriteFailed, "cannot write: its folder does not exist");
  }
  // The folder must be writable because a save makes a new file there before the rename. The ||
  // stops at the first refusal, so errno belongs to the check that failed.
  if (::access(folder.c_str(), W_OK) != 0 || (exists && ::access(target.c_str(), W_OK) != 0)) {
    const int denied = errno;
    return Because(SystemFailure(denied, ImageFailure::WriteFailed), SystemReason(denied));
  }
  // The folder passed the checks above, so only a trial file can tell whether ENOENT is a real
  // refusal.
  if (error == ENOENT && !exists && !CanCreateIn(folder)) return Because(ImageFailure::WriteFailed, SystemReason(ENOENT));
  // Otherwise ENOENT is what the save's own look for a file not there yet left behind.
  if (error != 0 && error != ENOENT) return Because(SystemFailure(error, ImageFailure::WriteFailed), SystemReason(error));
  // Left for an error of 0, or an ENOENT the trial did not confirm: there is no cause to name.
  return Because(ImageFailure::WriteFailed, "cannot write");
}

}  // namespace velumor
