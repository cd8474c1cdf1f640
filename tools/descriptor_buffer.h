// A stream buffer that writes to a file descriptor and, when a write fails, keeps what it could not
// write, so the next flush fails the same way and errno says why (stdio drops the buffer and the
// reason with it).
#pragma once

#include <streambuf>

namespace velumor::tool {

class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  int descriptor_;
  char buffer_[1 << 16];
};

}  // namespace velumor::tool
