#pragma once
// The platform version record the image object reads to detect its capabilities.
#include <cstdint>
#include <optional>

namespace velumor::platform {

struct OSVERSIONINFOEXA {
  std::uint32_t dwOSVersionInfoSize;  // 148 for the plain record, 156 for the extended one
  std::uint32_t dwMajorVersion;
  std::uint32_t dwMinorVersion;
  std::uint32_t dwBuildNumber;
  std::uint32_t dwPlatformId;
  char szCSDVersion[128];
  std::uint16_t wServicePackMajor;
  std::uint16_t wServicePackMinor;
  std::uint16_t wSuiteMask;
  std::uint8_t wProductType;
  std::uint8_t wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

inline constexpr std::uint32_t kPlainVersionRecordSize = 148;
inline constexpr std::uint32_t kExtendedVersionRecordSize = 156;

// Linux reports the current family: platform id 2, major version 6.
bool GetVersionExA(OSVERSIONINFOEXA* info);

namespace testing {

struct VersionOverride {
  OSVERSIONINFOEXA record{};
  bool extendedRecordFails = false;  // only the plain 148-byte request succeeds
};

// Substitutes the version record until the guard goes out of scope.
class ScopedVersionRecord {
 public:
  explicit ScopedVersionRecord(const VersionOverride& substitute);
  ~ScopedVersionRecord();
  ScopedVersionRecord(const ScopedVersionRecord&) = delete;
  ScopedVersionRecord& operator=(const ScopedVersionRecord&) = delete;

 private:
  std::optional<VersionOverride> previous_;
};

}  // namespace testing
}  // namespace velumor::platform
