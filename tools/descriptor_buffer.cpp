/*
 * Gathers characters in a fixed block and hands them to ::write when the block fills, on a flush
 * or at destruction; sync is the one place that writes, and overflow and the destructor both go
 * through it.
 */
#include "tools/descriptor_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace velumor::tool {

DescriptorBuffer::DescriptorBuffer(int descriptor) : descriptor_(descriptor) { setp(buffer_, buffer_ + sizeof buffer_); }

DescriptorBuffer::~DescriptorBuffer() { sync(); }

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() {
  char* next = pbase();
  while (next < pptr()) {
    const ssize_t written = ::write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A zero-byte write sets no errno, so EIO is put there to give a reason.
      if (written == 0) errno = EIO;
      // What is left stays for the next flush.
      char* const end = pptr();
      setp(next, buffer_ + sizeof buffer_);
      pbump(static_cast<int>(end - next));
      return -1;
    }
    next += written;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return 0;
}

}  // namespace velumor::tool
