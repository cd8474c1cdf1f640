#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoders/internal/png_inflate.h"
#include "image/internal/vector_paths.h"
#include "tests/support/png_writer.h"

namespace velumor {
namespace {

using png::Inflate;
using png::InflateStatus;
using testing::Bytes;

// The inflater as its description tells it: 32-bit bit buffer, a search over the code lengths
// for every symbol, one table entry per code. The library's table-driven inflater must agree
// with it on status and bytes for every stream.
class ReferenceInflater {
 public:
  ReferenceInflater(const Bytes& input, Bytes& output) : in_(input), out_(output) {}

  int Run() {
    try {
      return Blocks();
    } catch (const Failure&) {
      return 1;
    }
  }

 private:
  struct Failure {};
  struct Table {
    std::vector<int> codeLength, symbol;
    int minLen = 0, maxLen = 0;
  };

  std::uint8_t In(std::int64_t at) const {
    if (at < 0 || at >= static_cast<std::int64_t>(in_.size())) throw Failure{};
    return in_[static_cast<std::size_t>(at)];
  }
  void NeedBits(int n) {
    while (bitCount_ < n && inPos_ < static_cast<std::int64_t>(in_.size())) {
      bitBuffer_ += static_cast<std::uint32_t>(in_[static_cast<std::size_t>(inPos_)]) << bitCount_;
      bitCount_ += 8;
      ++inPos_;
    }
  }
  std::uint32_t GetBits(int n) {
    while (bitCount_ < n) {
      bitBuffer_ += static_cast<std::uint32_t>(In(inPos_)) << bitCount_;
      bitCount_ += 8;
      ++inPos_;
    }
    const std::uint32_t value = bitBuffer_ & ((1u << n) - 1);
    DropBits(n);
    return value;
  }
  void DropBits(int n) {
    bitBuffer_ >>= n;
    bitCount_ -= n;
  }

  static std::uint32_t ReverseBits(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i) r = (r << 1) | ((code >> i) & 1u);
    return r;
  }

  static int BuildHuffmanTable(const std::vector<int>& lengths, int limit, Table& table) {
    int count[17] = {};
    for (int s = 0; s <= limit; ++s) ++count[lengths[static_cast<std::size_t>(s)]];
    table.minLen = 16;
    for (int len = 1; len <= 16; ++len) {
      if (count[len] == 0) continue;
      table.maxLen = std::max(table.maxLen, len);
      table.minLen = std::min(table.minLen, len);
    }
    int left = 1;
    for (int len = 1; len <= table.maxLen; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return left;
    }
    if (left != 0) return left;
    table.codeLength.assign(std::size_t{1} << table.maxLen, 0);
    table.symbol.assign(std::size_t{1} << table.maxLen, 0);
    int next[17] = {};
    int code = 0;
    count[0] = 0;
    for (int len = 1; len <= 16; ++len) {
      code = (code + count[len - 1]) * 2;
      next[len] = code;
    }
    for (int s = 0; s <= limit; ++s) {
      const int len = lengths[static_cast<std::size_t>(s)];
      if (len == 0) continue;
      const std::uint32_t index = ReverseBits(static_cast<std::uint32_t>(next[len]++), len);
      table.codeLength[index] = len;
      table.symbol[index] = s;
    }
    return 0;
  }

  int Decode(const Table& table) {
    NeedBits(table.maxLen);
    for (int len = table.minLen;; ++len) {
      if (len > 16) throw Failure{};
      const std::uint32_t index = bitBuffer_ & ((1u << len) - 1);
      if (index >= table.codeLength.size()) throw Failure{};
      if (table.codeLength[index] == len) {
        DropBits(len);
        return table.symbol[index];
      }
    }
  }

  void Put(std::uint8_t byte) {
    if (outPos_ >= static_cast<std::int64_t>(out_.size())) throw Failure{};
    out_[static_cast<std::size_t>(outPos_++)] = byte;
  }

  int Blocks() {
    inPos_ = 2;
    for (;;) {
      const std::uint32_t isFinal = GetBits(1);
      const std::uint32_t type = GetBits(2);
      if (type == 0) {
        if (inPos_ + 4 > static_cast<std::int64_t>(in_.size()) - 1) return -1;
        if (bitCount_ >= 8) {
          inPos_ -= bitCount_ / 8;
          bitCount_ %= 8;
        }
        const int len = In(inPos_) + 256 * In(inPos_ + 1);
        const int nlen = In(inPos_ + 2) + 256 * In(inPos_ + 3);
        inPos_ += 4;
        if (len != (~nlen & 0xFFFF)) return -2;
        if (static_cast<std::int64_t>(in_.size()) - inPos_ < len) return -1;
        if (outPos_ + len > static_cast<std::int64_t>(out_.size())) return -1;
        for (int i = 0; i < len; ++i) Put(In(inPos_++));
        bitBuffer_ = 0;
        bitCount_ = 0;
      } else if (type == 3) {
        return -1;
      } else {
        if (!(type == 1 ? FixedTables() : DynamicTables())) return 9;
        for (;;) {
          const int symbol = Decode(literals_);
          if (symbol < 256) {
            Put(static_cast<std::uint8_t>(symbol));
            continue;
          }
          if (symbol == 256) break;
          if (symbol - 257 >= 29) throw Failure{};
          static constexpr int kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
          static constexpr int kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
          const int length = kBase[symbol - 257] + static_cast<int>(GetBits(kExtra[symbol - 257]));
          const int d = Decode(distances_);
          static constexpr int kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
          const int distance = kDistBase[d] + static_cast<int>(GetBits(d < 4 ? 0 : (d - 2) / 2));
          for (int i = 0; i < length; ++i) {
            if (outPos_ > static_cast<std::int64_t>(out_.size())) return 0;
            if (outPos_ - distance < 0) throw Failure{};
            Put(out_[static_cast<std::size_t>(outPos_ - distance)]);
          }
        }
      }
      if (isFinal) return 0;
    }
  }

  bool FixedTables() {
    if (!fixedBuilt_) {
      std::vector<int> lengths(288);
      for (int s = 0; s < 288; ++s) lengths[static_cast<std::size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      if (BuildHuffmanTable(lengths, 287, fixedLiterals_) != 0) return false;
      std::vector<int> distanceLengths(32, 5);
      if (BuildHuffmanTable(distanceLengths, 31, fixedDistances_) != 0) return false;
      fixedBuilt_ = true;
    }
    literals_ = fixedLiterals_;
    distances_ = fixedDistances_;
    return true;
  }

  bool DynamicTables() {
    try {
      static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      const int hlit = static_cast<int>(GetBits(5));
      const int hdist = static_cast<int>(GetBits(5)) + 1;
      const int hclen = static_cast<int>(GetBits(4));
      std::vector<int> codeLengths(19, 0);
      for (int i = 0; i < hclen + 4; ++i) codeLengths[kOrder[i]] = static_cast<int>(GetBits(3));
      // The code-length code is built into the literal table and hands on its longest length.
      if (BuildHuffmanTable(codeLengths, 18, literals_) != 0) return false;
      const int total = hlit + 257 + hdist;
      std::vector<int> lengths(static_cast<std::size_t>(total), 0);
      for (int n = 0; n < total;) {
        const int symbol = Decode(literals_);
        int repeat = 0, value = 0;
        if (symbol < 16) {
          lengths[static_cast<std::size_t>(n++)] = symbol;
          continue;
        }
        if (symbol == 16) {
          if (n == 0) return false;
          value = lengths[static_cast<std::size_t>(n - 1)];
          repeat = 3 + static_cast<int>(GetBits(2));
        } else if (symbol == 17) {
          repeat = 3 + static_cast<int>(GetBits(3));
        } else {
          repeat = 11 + static_cast<int>(GetBits(7));
        }
        if (n + repeat > total) return false;
        for (int i = 0; i < repeat; ++i) lengths[static_cast<std::size_t>(n++)] = value;
      }
      if (BuildHuffmanTable(lengths, hlit + 256, literals_) != 0) return false;
      std::vector<int> distanceLengths(lengths.begin() + hlit + 257, lengths.end());
      distanceLengths.resize(32, 0);
      return BuildHuffmanTable(distanceLengths, hdist - 1, distances_) == 0;
    } catch (const Failure&) {
      return false;
    }
  }

  const Bytes& in_;
  Bytes& out_;
  std::int64_t outPos_ = 0, inPos_ = 0;
  std::uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
  Table literals_, distances_, fixedLiterals_, fixedDistances_;
  bool fixedBuilt_ = false;
};

struct Outcome {
  int status;
  Bytes bytes;
};

Outcome RunLibrary(const Bytes& input, std::size_t outputSize) {
  Outcome o{0, Bytes(outputSize, 0)};
  o.status = static_cast<int>(Inflate(input, o.bytes));
  return o;
}

Outcome RunReference(const Bytes& input, std::size_t outputSize) {
  Outcome o{0, Bytes(outputSize, 0)};
  o.status = ReferenceInflater(input, o.bytes).Run();
  return o;
}

Bytes SampleData(std::mt19937& random, std::size_t size) {
  // Runs, repeats and noise, so that every block type and match length turns up.
  Bytes data;
  while (data.size() < size) {
    const int kind = static_cast<int>(random() % 4);
    const std::size_t n = 1 + random() % 300;
    for (std::size_t i = 0; i < n && data.size() < size; ++i) {
      if (kind == 0) data.push_back(static_cast<std::uint8_t>(random()));
      else if (kind == 1) data.push_back(static_cast<std::uint8_t>(i & 7));
      else if (kind == 2 && data.size() > 40) data.push_back(data[data.size() - 37]);
      else data.push_back(static_cast<std::uint8_t>(n));
    }
  }
  return data;
}

// Every case runs with the plain fast loop and with the one built for AVX2 and BMI2 (where the
// processor has them): both must give the same status and bytes.
class PngInflate : public ::testing::TestWithParam<VectorLevel> {
 protected:
  void SetUp() override { SetVectorLevelForTesting(GetParam()); }
  void TearDown() override { SetVectorLevelForTesting(VectorLevel::Avx2); }
};

INSTANTIATE_TEST_SUITE_P(VectorLevels, PngInflate, ::testing::Values(VectorLevel::Sse2, VectorLevel::Avx2),
                         [](const ::testing::TestParamInfo<VectorLevel>& level) { return level.param == VectorLevel::Avx2 ? "Avx2" : "Plain"; });

TEST_P(PngInflate, DecodesWhatZlibMakesAtEveryLevelAndStrategy) {
  std::mt19937 random(7);
  const Bytes data = SampleData(random, 200000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    for (int level : {0, 1, 6, 9}) {
      const Bytes packed = testing::ZlibCompress(data, level, strategy);
      const Outcome o = RunLibrary(packed, data.size());
      EXPECT_EQ(o.status, 0) << "level " << level << " strategy " << strategy;
      EXPECT_TRUE(o.bytes == data) << "level " << level << " strategy " << strategy;
    }
  }
}

// Skewed alphabets give literal codes of one to nine bits, so that one table lookup often
// holds two literals and sometimes just misses holding them.
TEST_P(PngInflate, ShortLiteralCodesDecodeInPairsAndAlone) {
  std::mt19937 random(23);
  for (const unsigned alphabet : {2u, 3u, 5u, 17u, 40u}) {
    Bytes data(100000);
    for (std::uint8_t& b : data) {
      const unsigned r = static_cast<unsigned>(random());
      // Each further symbol about half as likely as the one before.
      b = static_cast<std::uint8_t>(std::min<unsigned>(alphabet - 1, static_cast<unsigned>(__builtin_ctz(r | 0x80000000u))) * 7);
    }
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
      const Bytes packed = testing::ZlibCompress(data, 6, strategy);
      const Outcome o = RunLibrary(packed, data.size());
      EXPECT_EQ(o.status, 0) << "alphabet " << alphabet << " strategy " << strategy;
      EXPECT_TRUE(o.bytes == data) << "alphabet " << alphabet << " strategy " << strategy;
    }
  }
}

TEST_P(PngInflate, AgreesWithTheStepByStepInflaterOnDamagedStreams) {
  std::mt19937 random(11);
  int successes = 0, failures = 0;
  for (int round = 0; round < 3000; ++round) {
    const Bytes data = SampleData(random, 1 + random() % 3000);
    Bytes packed = testing::ZlibCompress(data, static_cast<int>(random() % 10),
                                         static_cast<int>(random() % 5));
    switch (round % 4) {
      case 0: break;
      case 1:  // flipped bits
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
          packed[random() % packed.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        break;
      case 2:  // cut short, with the zeros a collecting buffer has after its data
        packed.resize(random() % packed.size());
        packed.resize(packed.size() + random() % 6, 0);
        break;
      default:  // random bytes after a plausible header
        for (std::size_t i = 2; i < packed.size(); ++i) packed[i] = static_cast<std::uint8_t>(random());
        break;
    }
    // Destinations shorter, equal and longer than the data.
    const std::size_t sizes[3] = {data.size() - data.size() / 3, data.size(), data.size() + 5};
    const std::size_t outputSize = sizes[random() % 3];
    const Outcome expected = RunReference(packed, outputSize);
    const Outcome actual = RunLibrary(packed, outputSize);
    ASSERT_EQ(actual.status, expected.status) << "round " << round;
    if (expected.status == 0) {
      ASSERT_TRUE(actual.bytes == expected.bytes) << "round " << round;
      ++successes;
    } else {
      ++failures;
    }
  }
  EXPECT_GT(successes, 700);
  EXPECT_GT(failures, 700);
}

// Huffman blocks followed by a stored block, made by switching zlib's level mid-stream.
// With an empty second part, a sync flush: the empty stored block 00 00 FF FF, then the end.
Bytes HuffmanThenStored(const Bytes& first, const Bytes& second, int level) {
  z_stream z{};
  deflateInit(&z, level);
  Bytes out(first.size() + second.size() + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = const_cast<Bytef*>(first.data());
  z.avail_in = static_cast<uInt>(first.size());
  if (second.empty()) {
    deflate(&z, Z_SYNC_FLUSH);
  } else {
    deflate(&z, Z_BLOCK);
    deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
  }
  z.next_in = const_cast<Bytef*>(second.data());
  z.avail_in = static_cast<uInt>(second.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_P(PngInflate, StoredBlockNearTheEndOfTheInputAgreesWithTheStepByStepInflater) {
  // The stored block's bounds test depends on how far ahead the previous codes looked; cut the
  // stream at every byte near its end and give it a few zero bytes of spare room.
  std::mt19937 random(5);
  int decoded = 0;
  for (int level : {1, 6, 9, -1, -6}) {
    const Bytes first = SampleData(random, 3000);
    const Bytes second = level > 0 ? SampleData(random, 40) : Bytes{};
    level = std::abs(level);
    const Bytes stream = HuffmanThenStored(first, second, level);
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    for (std::size_t cut = stream.size() > 60 ? stream.size() - 60 : 0; cut <= stream.size(); ++cut) {
      for (std::size_t spare = 0; spare < 8; ++spare) {
        Bytes input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        input.resize(cut + spare, 0);
        const Outcome expected = RunReference(input, all.size());
        const Outcome actual = RunLibrary(input, all.size());
        ASSERT_EQ(actual.status, expected.status) << "level " << level << " cut " << cut << " spare " << spare;
        if (expected.status == 0) {
          ASSERT_EQ(actual.bytes, expected.bytes);
          ++decoded;
        }
      }
    }
  }
  EXPECT_GT(decoded, 0);
}

// A dynamic block holding only its end code (1 bit long, while the longest literal code has 15
// bits), then an empty stored block, then a final fixed block, with no checksum after it.
// `seventeens` pads the code-length data with runs of code 17 to move the end code's bit
// position. Whether the stored block's bounds test passes depends on how far the end code's
// lookup had to look ahead.
Bytes LookAheadProbe(int seventeens) {
  testing::DeflateBits bits;
  bits.Put(0, 1);
  bits.Put(2, 2);
  bits.Put(0, 5);   // 257 literal/length codes
  bits.Put(1, 5);   // 2 distance codes
  bits.Put(15, 4);  // 19 code-length lengths
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Code-length code: 1 ... 14 and 17 with length 4 (codes 0 ... 14), 15 and 18 with length 5
  // (codes 30, 31); a run of 17 then takes 7 bits.
  for (int symbol : kOrder) bits.Put(symbol == 15 || symbol == 18 ? 5 : (symbol >= 1 && symbol <= 14) || symbol == 17 ? 4 : 0, 3);
  auto length = [&](int n) {
    if (n == 15) bits.PutCode(0x1E, 5);
    else bits.PutCode(static_cast<std::uint32_t>(n - 1), 4);
  };
  for (int n = 2; n <= 15; ++n) length(n);  // literals 0 ... 13
  length(15);                               // literal 14
  int zeros = 256 - 15;
  for (int i = 0; i < seventeens; ++i, zeros -= 10) {
    bits.PutCode(14, 4);
    bits.Put(7, 3);
  }
  while (zeros > 0) {
    const int run = std::min(zeros, 138);
    bits.PutCode(0x1F, 5);
    bits.Put(static_cast<std::uint32_t>(run - 11), 7);
    zeros -= run;
  }
  length(1);  // 256, the end code
  length(1);  // distance 0
  length(1);  // distance 1
  bits.PutCode(0, 1);  // end of block
  bits.Put(0, 1);      // empty stored block
  bits.Put(0, 2);
  bits.AlignToByte();
  for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) bits.PutByte(b);
  bits.Put(1, 1);  // final fixed block with just its end code
  bits.Put(1, 2);
  bits.PutCode(0, 7);
  Bytes stream = {0x78, 0x9C};
  const Bytes deflate = bits.Take();
  stream.insert(stream.end(), deflate.begin(), deflate.end());
  return stream;
}

TEST_P(PngInflate, StoredBlockBoundsCountTheLookAheadOfThePreviousCode) {
  int failed = 0, passed = 0;
  for (int seventeens = 0; seventeens < 8; ++seventeens) {
    const Bytes stream = LookAheadProbe(seventeens);
    const Outcome expected = RunReference(stream, 4);
    EXPECT_EQ(RunLibrary(stream, 4).status, expected.status) << seventeens;
    (expected.status == 0 ? passed : failed) += 1;
  }
  // Some bit positions leave the lookup two bytes ahead and fail the test; others pass.
  EXPECT_GT(failed, 0);
  EXPECT_GT(passed, 0);
}

TEST_P(PngInflate, StoredBlocksNeedNoTablesAndTheirLengthsAreChecked) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  Bytes stream = testing::ZlibStored(data, 3);  // three stored blocks
  EXPECT_EQ(RunLibrary(stream, 7).bytes, data);

  Bytes badLength = stream;
  badLength[5] ^= 1;  // NLEN of the first block
  EXPECT_EQ(RunLibrary(badLength, 7).status, static_cast<int>(InflateStatus::StoredLength));
  EXPECT_EQ(RunLibrary(stream, 6).status, static_cast<int>(InflateStatus::StoredBlock));  // output too short
  Bytes cut(stream.begin(), stream.begin() + 9);
  EXPECT_EQ(RunLibrary(cut, 7).status, static_cast<int>(InflateStatus::StoredBlock));
}

TEST_P(PngInflate, IgnoresTheHeaderAndTheChecksumButNotTheOutputSize) {
  const Bytes data(1000, 42);
  Bytes stream = testing::ZlibCompress(data);
  stream[0] = 0x07;  // method 7, window bits nonsense
  stream[1] = 0xFF;
  stream.back() ^= 0xFF;  // Adler-32
  Outcome o = RunLibrary(stream, 1000);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.bytes, data);
  EXPECT_EQ(RunLibrary(stream, 999).status, static_cast<int>(InflateStatus::BadData));
  // A longer destination keeps its zeros after the data.
  o = RunLibrary(stream, 1010);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.bytes[999], 42);
  EXPECT_EQ(o.bytes[1000], 0);
  EXPECT_EQ(o.bytes[1009], 0);
}

// Fixed-code block writer for hand-made streams.
void PutFixedLiteral(testing::DeflateBits& bits, int symbol) {
  if (symbol < 144) bits.PutCode(static_cast<std::uint32_t>(0x30 + symbol), 8);
  else if (symbol < 256) bits.PutCode(static_cast<std::uint32_t>(0x190 + symbol - 144), 9);
  else if (symbol < 280) bits.PutCode(static_cast<std::uint32_t>(symbol - 256), 7);
  else bits.PutCode(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8);
}

TEST_P(PngInflate, BackReferencesRepeatAndMayNotReachBeforeTheStart) {
  // Two fixed blocks: 'x', then length 258 at distance 1; then 'y' and the end.
  testing::DeflateBits bits;
  bits.Put(0, 1);
  bits.Put(1, 2);
  PutFixedLiteral(bits, 'x');
  PutFixedLiteral(bits, 285);
  bits.PutCode(0, 5);  // distance code 0: distance 1
  PutFixedLiteral(bits, 256);
  bits.Put(1, 1);
  bits.Put(1, 2);
  PutFixedLiteral(bits, 'y');
  PutFixedLiteral(bits, 256);
  Bytes expected(259, 'x');
  expected.push_back('y');
  const Bytes stream = testing::ZlibWrap(bits.Take(), expected);
  const Outcome o = RunLibrary(stream, expected.size());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.bytes, expected);

  testing::DeflateBits early;
  early.Put(1, 1);
  early.Put(1, 2);
  PutFixedLiteral(early, 'x');
  PutFixedLiteral(early, 257);
  early.PutCode(1, 5);  // distance 2, one byte written so far
  PutFixedLiteral(early, 256);
  EXPECT_EQ(RunLibrary(testing::ZlibWrap(early.Take(), {}), 10).status, static_cast<int>(InflateStatus::BadData));
}

// A dynamic block whose distance code has a single code of length 1: an incomplete code, which
// zlib accepts and this inflater rejects.
Bytes SingleDistanceCodeStream(Bytes& decoded) {
  testing::DeflateBits bits;
  bits.Put(1, 1);
  bits.Put(2, 2);
  bits.Put(1, 5);  // HLIT: 258 codes
  bits.Put(0, 5);  // HDIST: 1 code
  bits.Put(15, 4);  // HCLEN: all 19 code-length lengths
  // Code-length code: symbols 0, 1, 2 and 18 with length 2 (codes 00, 01, 10, 11).
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int symbol : kOrder) bits.Put(symbol == 0 || symbol == 1 || symbol == 2 || symbol == 18 ? 2 : 0, 3);
  auto zeros = [&](int n) {
    while (n > 0) {
      const int run = std::min(n, 138);
      bits.PutCode(3, 2);
      bits.Put(static_cast<std::uint32_t>(run - 11), 7);
      n -= run;
    }
  };
  zeros(65);
  bits.PutCode(1, 2);  // 'A': length 1
  zeros(190);
  bits.PutCode(2, 2);  // 256: length 2
  bits.PutCode(2, 2);  // 257: length 2
  bits.PutCode(1, 2);  // the one distance code: length 1
  // Literal code: 'A' = 0, 256 = 10, 257 = 11; distance code 0 = 0.
  bits.PutCode(0, 1);
  bits.PutCode(3, 2);
  bits.PutCode(0, 1);
  bits.PutCode(2, 2);
  decoded = Bytes(4, 'A');
  return testing::ZlibWrap(bits.Take(), decoded);
}

TEST_P(PngInflate, RejectsIncompleteCodesThatZlibAccepts) {
  Bytes decoded;
  const Bytes stream = SingleDistanceCodeStream(decoded);
  Bytes viaZlib(4);
  uLongf length = viaZlib.size();
  ASSERT_EQ(uncompress(viaZlib.data(), &length, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(viaZlib, decoded);
  EXPECT_EQ(RunLibrary(stream, 4).status, static_cast<int>(InflateStatus::BadTables));
  EXPECT_EQ(RunReference(stream, 4).status, static_cast<int>(InflateStatus::BadTables));
}

// Input in pieces of random size, output taken in reads of random size, small buffers so that
// the windows slide often.
class PieceSource : public png::InflateSource {
 public:
  PieceSource(const Bytes& data, std::mt19937& random) : data_(data), random_(random) {}
  std::size_t Read(std::uint8_t* to, std::size_t room) override {
    const std::size_t k = std::min({room, data_.size() - at_, std::size_t{1} + random_() % 700});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), k, to);
    at_ += k;
    return k;
  }

 private:
  const Bytes& data_;
  std::mt19937& random_;
  std::size_t at_ = 0;
};

Outcome RunStreaming(const Bytes& input, std::size_t outputSize, std::mt19937& random) {
  PieceSource source(input, random);
  const std::size_t bands[] = {100, 3000, 40000, 256 * 1024};
  const std::size_t staging[] = {32, 33, 100, 64 * 1024};
  png::InflateStream stream(source, input.size(), outputSize, {bands[random() % 4], staging[random() % 4]});
  Outcome o{0, Bytes(outputSize, 0)};
  std::size_t at = 0;
  while (at < outputSize) {
    const std::size_t got = stream.Read(o.bytes.data() + at, std::min(outputSize - at, std::size_t{1} + random() % 9000));
    at += got;
    if (got == 0) break;
  }
  o.status = static_cast<int>(stream.Finish());
  return o;
}

// A sync flush after every few bytes: Huffman blocks, each followed by an empty stored block.
Bytes SyncFlushed(const Bytes& data, int level, std::size_t every) {
  z_stream z{};
  deflateInit(&z, level);
  Bytes out(2 * data.size() + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += every) {
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(std::min(every, data.size() - at));
    deflate(&z, Z_SYNC_FLUSH);
  }
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_P(PngInflate, StreamingInPiecesAgreesWithTheWholeInflater) {
  std::mt19937 random(13);
  std::vector<std::pair<Bytes, std::size_t>> cases;  // stream, output size
  for (int round = 0; round < 1500; ++round) {
    // Now and then long enough for distances across many slides of the window.
    const Bytes data = SampleData(random, round % 50 == 0 ? 150000 + random() % 200000 : 1 + random() % 3000);
    Bytes packed = testing::ZlibCompress(data, static_cast<int>(random() % 10), static_cast<int>(random() % 5));
    if (round % 3 == 1) packed[random() % packed.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    if (round % 3 == 2) {
      packed.resize(random() % packed.size());
      packed.resize(packed.size() + random() % 6, 0);
    }
    const std::size_t sizes[3] = {data.size() - data.size() / 3, data.size(), data.size() + 5};
    cases.emplace_back(std::move(packed), sizes[random() % 3]);
  }
  // Stored blocks cut near the end of the input: their bounds test steps back into the bits
  // already read.
  for (int level : {1, 9, -6}) {
    const Bytes first = SampleData(random, 3000);
    const Bytes second = level > 0 ? SampleData(random, 40) : Bytes{};
    const Bytes stream = HuffmanThenStored(first, second, std::abs(level));
    for (std::size_t cut = stream.size() - 60; cut <= stream.size(); ++cut) {
      for (std::size_t spare = 0; spare < 8; spare += 3) {
        Bytes input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        input.resize(cut + spare, 0);
        cases.emplace_back(std::move(input), first.size() + second.size());
      }
    }
  }
  for (int round = 0; round < 60; ++round) {
    const Bytes data = SampleData(random, 2000 + random() % 4000);
    Bytes packed = SyncFlushed(data, 1 + static_cast<int>(random() % 9), 1 + random() % 40);
    if (round % 2) packed.resize(packed.size() - random() % 40);
    cases.emplace_back(std::move(packed), data.size());
  }
  for (int seventeens = 0; seventeens < 8; ++seventeens) cases.emplace_back(LookAheadProbe(seventeens), 4);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [input, outputSize] = cases[i];
    const Outcome whole = RunLibrary(input, outputSize);
    const Outcome streamed = RunStreaming(input, outputSize, random);
    ASSERT_EQ(streamed.status, whole.status) << "case " << i;
    if (whole.status == 0) {
      ASSERT_TRUE(streamed.bytes == whole.bytes) << "case " << i;
    }
  }
}

// One final fixed-code block of literals and matches, and the bytes it decodes to.
class FixedBlock {
 public:
  FixedBlock() {
    bits_.Put(1, 1);
    bits_.Put(1, 2);
  }
  std::size_t size() const { return decoded_.size(); }
  void Literal(std::uint8_t byte) {
    PutFixedLiteral(bits_, byte);
    decoded_.push_back(byte);
  }
  void Match(int length, std::size_t distance) {
    static constexpr int kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::size_t kDistBase[33] = {1,     2,     3,     4,     5,     7,    9,    13,   17,
                                                  25,    33,    49,    65,    97,    129,  193,  257,  385,
                                                  513,   769,   1025,  1537,  2049,  3073, 4097, 6145, 8193,
                                                  12289, 16385, 24577, 32769, 49153, 65537};
    int code = 28;
    while (kBase[code] > length) --code;
    PutFixedLiteral(bits_, 257 + code);
    bits_.Put(static_cast<std::uint32_t>(length - kBase[code]), kExtra[code]);
    int d = 31;
    while (kDistBase[d] > distance) --d;
    bits_.PutCode(static_cast<std::uint32_t>(d), 5);
    bits_.Put(static_cast<std::uint32_t>(distance - kDistBase[d]), d < 4 ? 0 : (d - 2) / 2);
    for (int i = 0; i < length; ++i) decoded_.push_back(decoded_[decoded_.size() - distance]);
  }
  Bytes Finish() {
    PutFixedLiteral(bits_, 256);
    return testing::ZlibWrap(bits_.Take(), decoded_);
  }
  const Bytes& decoded() const { return decoded_; }

 private:
  testing::DeflateBits bits_;
  Bytes decoded_;
};

// The inflater decodes most of a stream in a loop that checks no bounds and leaves the last
// bytes of the output and the input to a careful one. Streams whose output ends at every
// offset around that hand-over, with matches at the short distances the copies treat apart and
// at the far end of the window, decoded into the exact size, one byte less and more, with the
// input ending first or the output, and cut in their last bytes: the step-by-step inflater is
// the judge, and the streamed inflater must agree with the whole one.
TEST_P(PngInflate, OutputsEndingAnywhereAroundTheHandOverToTheCarefulLoop) {
  std::mt19937 random(29);
  for (const std::size_t distance : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 48, 63, 32768, 65536}) {
    const bool far = distance > 1000;
    for (std::size_t tail = 0; tail < 600; tail += far ? 37 : 1) {
      FixedBlock block;
      while (block.size() < distance) block.Literal(static_cast<std::uint8_t>(random()));
      // Matches of every length at this distance, a literal now and then.
      const std::size_t end = std::max<std::size_t>(distance, 700) + tail;
      while (block.size() < end) {
        const std::size_t left = end - block.size();
        if (left < 3 || random() % 6 == 0) {
          block.Literal(static_cast<std::uint8_t>(random()));
        } else {
          block.Match(static_cast<int>(std::min<std::size_t>(left, 3 + random() % 256)), distance);
        }
      }
      const Bytes stream = block.Finish();
      const std::string where = "distance " + std::to_string(distance) + " tail " + std::to_string(tail);
      const Outcome exact = RunLibrary(stream, end);
      ASSERT_EQ(exact.status, 0) << where;
      ASSERT_TRUE(exact.bytes == block.decoded()) << where;
      // With bytes after the stream, the end of the output comes before the end of the input.
      Bytes padded = stream;
      padded.resize(stream.size() + 160, 0xA5);
      for (const Bytes* input : {&stream, static_cast<const Bytes*>(&padded)}) {
        for (const std::size_t size : {end - 1, end, end + 1, end + 300}) {
          const Outcome expected = RunReference(*input, size);
          const Outcome actual = RunLibrary(*input, size);
          ASSERT_EQ(actual.status, expected.status) << where << " size " << size << " padded " << (input == &padded);
          if (expected.status == 0) {
            ASSERT_TRUE(actual.bytes == expected.bytes) << where << " size " << size << " padded " << (input == &padded);
          }
        }
      }
      if (tail % 8 == 0) {
        const Outcome streamed = RunStreaming(stream, end, random);
        ASSERT_EQ(streamed.status, 0) << where;
        ASSERT_TRUE(streamed.bytes == exact.bytes) << where;
      }
      if (far) continue;
      for (std::size_t cut = stream.size() - 5; cut < stream.size(); ++cut) {
        Bytes input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        input.resize(cut + cut % 3, 0);
        const Outcome expected = RunReference(input, end);
        const Outcome actual = RunLibrary(input, end);
        ASSERT_EQ(actual.status, expected.status) << where << " cut " << cut;
        if (expected.status == 0) {
          ASSERT_TRUE(actual.bytes == expected.bytes) << where << " cut " << cut;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velumor
