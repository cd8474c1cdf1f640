#pragma once
// Why the last load or save of an image object answered false. The Boolean results keep their
// meaning; this tells a caller (or a user) the cause, as a code and a short message.
#include <cstdint>
#include <string>
#include <string_view>

#include <velumor/library_version.h>

namespace velumor {

enum class ImageFailure : std::int32_t {
  Ok,                // the last load or save succeeded (or none was made yet)
  NoSuchFile,
  NotRegularFile,    // a folder, a device, a pipe
  PermissionDenied,
  ReadFailed,        // the file could not be read for another reason (the message says which)
  UnknownFormat,     // no decoder recognised the data (a source under 57 bytes included)
  TooLarge,          // the picture exceeds a size limit (the message names it)
  Damaged,           // a decoder recognised the data but could not decode it
  NoImage,           // a save with no image held or no file name
  Declined,          // the overwrite question was answered No
  NoEncoder,         // no PNG or JPEG encoder could run (no zlib and no graphics bridge)
  WriteFailed,       // the system refused the write (the message says why)
};

struct FailureReason {
  ImageFailure code = ImageFailure::Ok;
  std::string message;  // empty for Ok; otherwise lower-case, no final full stop
};

// Why writing FILE failed, from errno as the failed save left it (0 when unknown) and what the
// system shows of FILE and its folder now: a folder or device in its place, a missing folder,
// permission, another program holding it, a link that is not followed, or the system's reason.
FailureReason DescribeWriteFailure(std::string_view file, int error);

}  // namespace velumor
