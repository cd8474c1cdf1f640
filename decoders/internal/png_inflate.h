#pragma once
// The decoder's own inflater for zlib streams carrying deflate data. It skips the two header
// bytes and never reads the Adler-32 trailer. Only complete Huffman codes are accepted, and a
// stream that would write past the end of the destination fails.
#include <cstdint>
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
// bytes the stream does not reach keep their values.
InflateStatus Inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace velumor::png
