#pragma once
// The decoder's own inflater for zlib streams carrying deflate data. It skips the two header
// bytes and never reads the Adler-32 trailer. Only complete Huffman codes are accepted, and a
// stream that would write past the end of the destination fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velumor::png {

enum class InflateStatus : int {
  Ok = 0,
  StoredBlock = -1,    // stored block longer than the input or the output, or block type 3
  StoredLength = -2,   // LEN and NLEN of a stored block disagree
  BadTables = 9,       // a fixed or dynamic block's Huffman tables could not be built
  BadData = 1,         // output overrun, distance before the start, input exhausted, bad symbol
};

// input is the whole view: bytes missing at its end read as zero bits where a code is looked up,
// and reading extra bits or block headers past it is an error. output is filled from index 0;
// the fast match copies may run up to 64 bytes past the last byte the stream reaches, so those
// bytes come back zero, and the bytes beyond them keep their values.
InflateStatus Inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// Compressed input handed over in pieces.
class InflateSource {
 public:
  virtual ~InflateSource() = default;
  // Copies up to `room` of the next input bytes to `to` and returns how many.
  virtual std::size_t Read(std::uint8_t* to, std::size_t room) = 0;
};

// How much output is decoded between two slides of the window, and how much input is staged.
struct InflateBuffers {
  std::size_t band = 256 * 1024;
  std::size_t input = 64 * 1024;
};

// The same inflater a piece at a time, in bounded memory: the input is pulled from a source that
// delivers inputSize bytes in all, and the output comes out in order. It accepts and rejects
// exactly what Inflate does for that input and an output of outputSize bytes.
class InflateStream {
 public:
  InflateStream(InflateSource& source, std::uint64_t inputSize, std::uint64_t outputSize,
                InflateBuffers buffers = {});
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  // The next decompressed bytes into `to` (nullptr: skipped); fewer than n only once the
  // stream has ended, well or not.
  std::size_t Read(std::uint8_t* to, std::size_t n);
  bool Ended() const;
  InflateStatus Status() const;  // meaningful once Ended()
  // Decodes the rest without keeping it.
  InflateStatus Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velumor::png
