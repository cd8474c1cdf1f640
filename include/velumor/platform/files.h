#pragma once
// File services. Names are UTF-8; the wide and the ANSI entry points both take UTF-8.
#include <cstdint>
#include <string_view>

#include <velumor/platform/types.h>

namespace velumor::platform {

inline constexpr HANDLE INVALID_HANDLE_VALUE = ~HANDLE{0};
inline constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr std::uint32_t INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr std::uint32_t INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;

// Attribute bits. On Linux: read-only = the owner may not write, hidden = the name starts with a
// dot, directory; any other existing file reads as normal.
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

// OPEN_EXISTING opens a regular file, never waiting on a FIFO or device; FIFOs, devices and
// directories are refused. CREATE_ALWAYS writes a new file that replaces the old one when the
// handle is closed (see safe_write.h): a failed write or a failed close leaves the old file as
// it was, and the replacement keeps its permission bits. Share modes are advisory locks: a
// handle shared for reading holds a shared lock, any other handle an exclusive one, and an open
// that conflicts with a live handle (of any process) fails.
HANDLE CreateFileW(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                   std::uint32_t disposition, std::uint32_t attributes);
HANDLE CreateFileA(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                   std::uint32_t disposition, std::uint32_t attributes);
std::uint32_t GetFileAttributesW(std::string_view name);
std::uint32_t GetFileAttributesA(std::string_view name);
// Only the read-only bit has an effect: it clears or restores the owner's write permission.
bool SetFileAttributesW(std::string_view name, std::uint32_t attributes);
bool SetFileAttributesA(std::string_view name, std::uint32_t attributes);
bool DeleteFileW(std::string_view name);
bool DeleteFileA(std::string_view name);

bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* read);
bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count, std::uint32_t* written);
std::uint32_t GetFileSize(HANDLE file, std::uint32_t* sizeHigh);
std::uint32_t SetFilePointer(HANDLE file, std::int32_t distance, std::int32_t* distanceHigh,
                             std::uint32_t method);
bool CloseHandle(HANDLE file);

HWND GetDesktopWindow();
// Every window of this platform takes Unicode (UTF-8) text.
bool IsWindowUnicode(HWND window);

}  // namespace velumor::platform
