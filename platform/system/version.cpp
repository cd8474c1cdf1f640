/*
 * Fills the caller's version record from a fixed one, or from a substitute while a
 * ScopedVersionRecord lives. The caller must set the size field first, as it selects the plain or
 * extended form.
 */
#include <velumor/platform/version.h>

#include <cstring>

namespace velumor::platform {
namespace {

std::optional<testing::VersionOverride>& Override() {
  static std::optional<testing::VersionOverride> value;
  return value;
}

OSVERSIONINFOEXA LinuxRecord() {
  OSVERSIONINFOEXA record{};
  record.dwMajorVersion = 6;
  record.dwMinorVersion = 2;
  record.dwBuildNumber = 9200;
  record.dwPlatformId = 2;
  return record;
}

}  // namespace

bool GetVersionExA(OSVERSIONINFOEXA* info) {
  if (info == nullptr) return false;
  const std::uint32_t size = info->dwOSVersionInfoSize;
  if (size != kPlainVersionRecordSize && size != kExtendedVersionRecordSize) return false;
  const auto& substitute = Override();
  if (substitute && substitute->extendedRecordFails && size == kExtendedVersionRecordSize) return false;
  const OSVERSIONINFOEXA record = substitute ? substitute->record : LinuxRecord();
  // Copies no more than the caller declared, so a plain record isn't written past its end. The
  // copy also overwrites the size field, which is why it is set again.
  std::memcpy(info, &record, size);
  info->dwOSVersionInfoSize = size;
  return true;
}

namespace testing {

// The former override is saved before it is replaced, so nested scopes unwind in reverse order.
ScopedVersionRecord::ScopedVersionRecord(const VersionOverride& substitute) : previous_(Override()) {
  Override() = substitute;
}

ScopedVersionRecord::~ScopedVersionRecord() { Override() = previous_; }

}  // namespace testing
}  // namespace velumor::platform
