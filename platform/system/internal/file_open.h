#pragma once
// Opening an existing file for the file service and the safe-write helper alike.
#include <string>

namespace velumor::platform {

// Opens without waiting on a FIFO or device, insists on a regular file, and takes the advisory
// lock that stands for the share mode (shared for readers, exclusive for writers). -1 when the
// file is missing, not regular, not open to this access, or held by an incompatible handle.
int OpenRegularFile(const std::string& path, int accessFlags, bool exclusive);

}  // namespace velumor::platform
