/*
 * Hands picture decoders their bytes from memory or from a file read through a buffer. memory_ is
 * the view of bytes not yet consumed, and for a file it points into buffer_. Read, Peek and Take
 * all work on that view, so they can be mixed without losing a byte.
 */
#include "platform/gdi/internal/picture_source.h"

#include <algorithm>
#include <cstring>

namespace velumor::platform {
namespace {
constexpr std::size_t kFileBufferBytes = 64 * 1024;
// Far smaller than the buffer, so Refill has room while a Peek is still short.
constexpr std::size_t kMaxPeek = 64;
}  // namespace

PictureSource::PictureSource(std::string_view filename) : fromMemory_(false) {
  file_ = CreateFileW(filename, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  // If the open failed the buffer stays empty and reads return nothing.
  if (file_ != INVALID_HANDLE_VALUE) buffer_.resize(kFileBufferBytes);
}

PictureSource::~PictureSource() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

// Keeps what is left of the buffer at its front and fills the rest from the file.
bool PictureSource::Refill() {
  if (fromMemory_ || file_ == INVALID_HANDLE_VALUE) return false;
  const std::size_t kept = memory_.size();
  // memmove, since the bytes kept may overlap their new place.
  if (kept > 0) std::memmove(buffer_.data(), memory_.data(), kept);
  std::uint32_t got = 0;
  const auto want = static_cast<std::uint32_t>(buffer_.size() - kept);
  // A failed read counts as the end of the file.
  if (!ReadFile(file_, buffer_.data() + kept, want, &got)) got = 0;
  memory_ = std::span<const std::uint8_t>(buffer_.data(), kept + got);
  return got > 0;
}

std::size_t PictureSource::Read(void* to, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(to);
  std::size_t done = 0;
  while (done < count) {
    // Only with an empty view, or buffered bytes would be overtaken.
    if (memory_.empty() && !fromMemory_ && count - done >= buffer_.size() && file_ != INVALID_HANDLE_VALUE) {
      std::uint32_t got = 0;  // large reads go straight to the caller
      if (!ReadFile(file_, out + done, static_cast<std::uint32_t>(std::min<std::size_t>(count - done, 1u << 30)), &got) ||
          got == 0) {
        break;
      }
      done += got;
      continue;
    }
    if (memory_.empty() && !Refill()) break;
    const std::size_t n = std::min(count - done, memory_.size());
    std::memcpy(out + done, memory_.data(), n);
    memory_ = memory_.subspan(n);
    done += n;
  }
  return done;
}

std::span<const std::uint8_t> PictureSource::Peek(std::size_t count) {
  count = std::min(count, kMaxPeek);
  // Loops because one file read may return fewer bytes than wanted.
  while (memory_.size() < count && Refill()) {
  }
  return memory_.first(std::min(count, memory_.size()));
}

// The span stays valid until the next refill overwrites the buffer; an empty one means the end.
std::span<const std::uint8_t> PictureSource::Take() {
  if (memory_.empty()) Refill();
  const std::span<const std::uint8_t> taken = memory_;
  memory_ = {};
  return taken;
}

}  // namespace velumor::platform
