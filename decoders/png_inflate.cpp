#include "decoders/internal/png_inflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/internal/vector_paths.h"

namespace velumor::png {
namespace {

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Two distance codes beyond the deflate set (30 and 31) are decoded like the others.
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Table entry: bits 0-5 all the bits the symbol takes, code and extra bits together (at most
// 29), so that the fast loop shifts the bit buffer by the entry itself, once per symbol; bits
// 8-11 the code length, or for a link the index bits of its sub-table; kind bits; bits 16-31
// the value (literal, base, symbol or sub-table offset). A literal's pair bit marks a second
// literal in bits 24-31 whose code follows within the root bits; bits 0-5 then count both.
constexpr std::uint32_t kTotalMask = 0x3F;
constexpr std::uint32_t kLiteral = 0x40;
constexpr std::uint32_t kLink = 0x80;
constexpr std::uint32_t kEndOrInvalid = 0x1000;  // value 0: end of block; 1: symbol 286 or 287
constexpr std::uint32_t kPairShift = 13;
constexpr std::uint32_t TotalBits(std::uint32_t entry) { return entry & kTotalMask; }
constexpr std::uint32_t CodeLength(std::uint32_t entry) { return (entry >> 8) & 0xF; }
constexpr std::uint32_t ExtraBits(std::uint32_t entry) { return TotalBits(entry) - CodeLength(entry); }

constexpr std::uint32_t Entry(std::uint32_t value, std::uint32_t codeLength, std::uint32_t kind, std::uint32_t total) {
  return (value << 16) | (codeLength << 8) | kind | total;
}

std::uint32_t LiteralLengthEntry(int symbol, int length) {
  const auto len = static_cast<std::uint32_t>(length);
  if (symbol < 256) return Entry(static_cast<std::uint32_t>(symbol), len, kLiteral, len);
  if (symbol == 256) return Entry(0, len, kEndOrInvalid, len);
  if (symbol > 285) return Entry(1, len, kEndOrInvalid, len);
  return Entry(kLengthBase[symbol - 257], len, 0, len + kLengthExtra[symbol - 257]);
}
std::uint32_t DistanceEntry(int symbol, int length) {
  const auto len = static_cast<std::uint32_t>(length);
  return Entry(kDistanceBase[symbol], len, 0, len + kDistanceExtra[symbol]);
}
std::uint32_t SymbolEntry(int symbol, int length) {
  const auto len = static_cast<std::uint32_t>(length);
  return Entry(static_cast<std::uint32_t>(symbol), len, 0, len);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELUMOR_INFLATE_WIDE 1
bool WideLoopsAvailable() {
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  return bmi2 && ActiveVectorLevel() == VectorLevel::Avx2;
}

// For a match distance d below 16, kPeriodShuffles[d][b] takes byte i of the match's 16-byte
// block b from the 16 bytes before the match, whose last d are the period: from byte
// 16 - d + (16 b + i) mod d. Row 0 leaves each block as it is.
struct PeriodShuffles {
  alignas(16) std::uint8_t bytes[16][4][16];
  constexpr PeriodShuffles() : bytes{} {
    for (int d = 0; d < 16; ++d) {
      for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 16; ++i) bytes[d][b][i] = static_cast<std::uint8_t>(d == 0 ? i : 16 - d + (16 * b + i) % d);
      }
    }
  }
};
constexpr PeriodShuffles kPeriodShuffleBytes;
const auto* const kPeriodShuffles = reinterpret_cast<const __m128i(*)[4]>(kPeriodShuffleBytes.bytes);
// The smallest multiple of d that is at least 16.
constexpr std::uint8_t kPeriodMultiple[16] = {16, 16, 16, 18, 16, 20, 18, 21, 16, 18, 20, 22, 24, 26, 28, 30};
#endif

constexpr int kLiteralRootBits = 10;
constexpr int kDistanceRootBits = 10;
constexpr int kCodeLengthRootBits = 7;
// Each code longer than the root belongs to one sub-table of at most 2^(15 - root) entries.
constexpr std::size_t kLiteralTableSize = (1u << kLiteralRootBits) + 288u * (1u << (15 - kLiteralRootBits));
constexpr std::size_t kDistanceTableSize = (1u << kDistanceRootBits) + 32u * (1u << (15 - kDistanceRootBits));

// A lookup table over the low rootBits of the bit buffer, with sub-tables for longer codes.
// Returns false for an over-subscribed or an incomplete code; maxLength gets the longest code.
template <class MakeEntry>
bool BuildTable(const std::uint8_t* lengths, int count, int rootBits, std::uint32_t* table, MakeEntry makeEntry,
                int& maxLength) {
  int lengthCount[16] = {};
  for (int s = 0; s < count; ++s) ++lengthCount[lengths[s]];
  lengthCount[0] = 0;
  maxLength = 0;
  for (int len = 15; len > 0; --len) {
    if (lengthCount[len] != 0) {
      maxLength = len;
      break;
    }
  }
  int left = 1;
  for (int len = 1; len <= maxLength; ++len) {
    left = 2 * left - lengthCount[len];
    if (left < 0) return false;
  }
  if (left != 0) return false;

  // Symbols in code order: by length, then by symbol.
  std::uint16_t sorted[288];
  int start[17] = {};
  for (int len = 1; len < 16; ++len) start[len + 1] = start[len] + lengthCount[len];
  for (int s = 0; s < count; ++s) {
    if (lengths[s] != 0) sorted[start[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  // `code` walks the codes in order, bit-reversed as the bit buffer holds them; a code stays
  // the same number when it moves on to the next length. Codes up to the root length are
  // written once each into a table of 2^len entries that doubles as len grows, which repeats
  // them at every index whose low len bits they match.
  const auto nextCode = [](std::uint32_t code, int len) {
    const std::uint32_t bit = 1u << (31 - __builtin_clz(code ^ ((1u << len) - 1)));
    return (code & (bit - 1)) | bit;
  };
  const std::uint32_t rootSize = 1u << rootBits;
  const std::uint32_t rootMask = rootSize - 1;
  std::uint32_t code = 0;
  int next = 0;  // in sorted
  std::uint32_t tableEnd = 1;
  const int rootLength = std::min(maxLength, rootBits);
  for (int len = 1; len <= rootLength; ++len) {
    std::memcpy(table + tableEnd, table, tableEnd * sizeof(*table));
    tableEnd *= 2;
    for (int k = lengthCount[len]; k > 0; --k) {
      table[code] = makeEntry(sorted[next++], len);
      if (next < start[16]) code = nextCode(code, len);
    }
  }
  for (; tableEnd < rootSize; tableEnd *= 2) std::memcpy(table + tableEnd, table, tableEnd * sizeof(*table));
  if (maxLength <= rootBits) return true;

  // Longer codes: those that share their first rootBits bits follow one another and share a
  // sub-table, as large as the last (the longest) of them needs.
  const int total = start[16];
  std::uint32_t subEnd = rootSize;
  while (next < total) {
    const std::uint32_t prefix = code & rootMask;
    int last = next;
    for (std::uint32_t c = code; last + 1 < total;) {
      c = nextCode(c, lengths[sorted[last]]);
      if ((c & rootMask) != prefix) break;
      ++last;
    }
    const std::uint32_t subBits = static_cast<std::uint32_t>(lengths[sorted[last]] - rootBits);
    table[prefix] = Entry(subEnd, subBits, kLink, 0);
    for (; next <= last; ++next) {
      const int len = lengths[sorted[next]];
      const std::uint32_t entry = makeEntry(sorted[next], len);
      for (std::uint32_t i = code >> rootBits; i < (1u << subBits); i += 1u << (len - rootBits)) table[subEnd + i] = entry;
      if (next + 1 < total) code = nextCode(code, len);
    }
    subEnd += 1u << subBits;
  }
  return true;
}

// Root entries whose literal leaves room for the whole code of a second literal carry both.
// Entries before `i` may already be pairs; only their first literal and length are read.
// `lengths` are the literals' code lengths: when no two of them fit in the root, nothing pairs.
constexpr std::uint32_t kPairKeeps = 0x00FF0F00u;  // of the first entry: its literal and code length
constexpr std::uint32_t kRootMask = (1u << kLiteralRootBits) - 1;

#if defined(VELUMOR_INFLATE_WIDE)
// PairLiterals eight entries a step, the second entries gathered.
__attribute__((target("avx2"))) void PairLiteralsWide(std::uint32_t* table) {
  const __m256i nibble = _mm256_set1_epi32(0xF);
  const __m256i literal = _mm256_set1_epi32(kLiteral);
  const __m256i keeps = _mm256_set1_epi32(kPairKeeps);
  const __m256i marks = _mm256_set1_epi32((1u << kPairShift) | kLiteral);
  const __m256i root = _mm256_set1_epi32(kRootMask);
  const __m256i tooLong = _mm256_set1_epi32(kLiteralRootBits + 1);
  __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::uint32_t i = 0; i < (1u << kLiteralRootBits); i += 8) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i));
    const __m256i firstLength = _mm256_and_si256(_mm256_srli_epi32(first, 8), nibble);
    const __m256i at = _mm256_and_si256(_mm256_srlv_epi32(index, firstLength), root);
    const __m256i second = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), at, 4);
    const __m256i total = _mm256_add_epi32(firstLength, _mm256_and_si256(_mm256_srli_epi32(second, 8), nibble));
    const __m256i bothLiterals = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_and_si256(first, second), literal), literal);
    const __m256i fits = _mm256_cmpgt_epi32(tooLong, total);
    const __m256i paired = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(first, keeps), _mm256_slli_epi32(_mm256_srli_epi32(second, 16), 24)),
        _mm256_or_si256(marks, total));
    const __m256i result = _mm256_blendv_epi8(first, paired, _mm256_and_si256(bothLiterals, fits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(table + i), result);
    index = _mm256_add_epi32(index, _mm256_set1_epi32(8));
  }
}
#endif

void PairLiterals(std::uint32_t* table, const std::uint8_t* lengths, bool wide) {
  int shortest = kLiteralRootBits;
  for (int s = 0; s < 256; ++s) {
    if (lengths[s] != 0) shortest = std::min<int>(shortest, lengths[s]);
  }
  if (2 * shortest > kLiteralRootBits) return;
#if defined(VELUMOR_INFLATE_WIDE)
  if (wide) return PairLiteralsWide(table);
#endif
  (void)wide;
  // Without branches: whether an entry is a literal follows the bit-reversed codes, which no
  // predictor learns.
  for (std::uint32_t i = 0; i < (1u << kLiteralRootBits); ++i) {
    const std::uint32_t first = table[i];
    const std::uint32_t firstLength = CodeLength(first);
    const std::uint32_t second = table[(i >> firstLength) & kRootMask];
    const std::uint32_t total = firstLength + CodeLength(second);
    const bool pairs = (first & second & kLiteral) != 0 && total <= kLiteralRootBits;
    const std::uint32_t paired = (first & kPairKeeps) | ((second & 0x00FF0000u) << 8) | (1u << kPairShift) | kLiteral | total;
    table[i] = pairs ? paired : first;
  }
}

// The two tables of a block, at a fixed distance from each other: one register reaches both.
struct Tables {
  std::uint32_t literal[kLiteralTableSize];
  std::uint32_t distance[kDistanceTableSize];
};

// The fixed code's tables, the same for every stream, built once. (Its codes are complete.)
const Tables& FixedCodeTables() {
  static const Tables tables = [] {
    Tables built;
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    int unused = 0;
    BuildTable(lengths, 288, kLiteralRootBits, built.literal, LiteralLengthEntry, unused);
    PairLiterals(built.literal, lengths, false);
    std::fill(lengths, lengths + 32, 5);
    BuildTable(lengths, 32, kDistanceRootBits, built.distance, DistanceEntry, unused);
    return built;
  }();
  return tables;
}

// The input bits. `in[0, end)` is a window onto the whole input that starts at byte `base`;
// with a source the window is a staging buffer it refills, otherwise it is the whole input.
// `pos` counts the window's bytes taken into the buffer, including zero bytes taken past the
// end of the input; Position() is the number of bits consumed.
struct BitReader {
  const std::uint8_t* in = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  std::uint64_t base = 0;
  std::uint64_t total = 0;
  std::uint64_t bits = 0;
  unsigned count = 0;
  InflateSource* source = nullptr;
  std::uint8_t* staging = nullptr;
  std::size_t stagingSize = 0;

  void Refill() {
    if (pos + 8 <= end) {
      std::uint64_t word;
      std::memcpy(&word, in + pos, 8);
      bits |= word << count;
      pos += (63 - count) >> 3;
      count |= 56;
      return;
    }
    RefillNearWindowEnd();
  }
  void RefillNearWindowEnd() {
    if (base + end < total) {
      Fill();
      if (pos + 8 <= end) return Refill();
    }
    while (count <= 56) {
      const std::uint64_t byte = pos < end ? in[pos] : 0;
      bits |= byte << count;
      ++pos;
      count += 8;
    }
  }
  // Moves the unread bytes to the front of the staging buffer and fills it up. The 16 bytes
  // before `pos` stay: a stored block starts at a byte still held in the bit buffer.
  void Fill() {
    const std::size_t keep = std::min<std::size_t>(pos, 16);
    const std::size_t drop = pos - keep;
    std::memmove(staging, in + drop, end - drop);
    in = staging;
    base += drop;
    end -= drop;
    pos = keep;
    while (end < stagingSize && base + end < total) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(stagingSize - end, total - base - end));
      std::size_t got = source->Read(staging + end, want);
      if (got == 0) {  // a source that ends early reads as zeros
        std::memset(staging + end, 0, want);
        got = want;
      }
      end += got;
    }
  }
  std::uint64_t Position() const { return 8 * (base + pos) - count; }
  // Reading n bits is an error when they lie (partly) past the end of the input.
  bool PastEnd(unsigned n) const { return base + pos > total && Position() + n > 8 * total; }
  void Drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  bool GetBits(unsigned n, std::uint32_t& value) {
    if (count < 32) Refill();
    if (PastEnd(n)) return false;
    value = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
    Drop(n);
    return true;
  }
  std::uint32_t Lookup(const std::uint32_t* table, int rootBits) {
    std::uint32_t entry = table[bits & ((1u << rootBits) - 1)];
    if (entry & kLink) {
      const std::uint64_t sub = (bits >> rootBits) & ((std::uint64_t{1} << CodeLength(entry)) - 1);
      entry = table[(entry >> 16) + sub];
    }
    Drop(CodeLength(entry));
    return entry;
  }
  // Byte `at` of the input (never before the window) becomes the next to read, the bit buffer
  // emptied, with `n` bytes in the window when the input has them.
  void SeekByte(std::uint64_t at, std::size_t n) {
    pos = static_cast<std::size_t>(at - base);
    bits = 0;
    count = 0;
    if (pos + n > end && base + end < total) Fill();
  }
  // Copies n bytes the input is known to hold.
  void CopyBytes(std::uint8_t* to, std::size_t n) {
    while (n > 0) {
      if (pos == end) Fill();
      const std::size_t k = std::min(n, end - pos);
      std::memcpy(to, in + pos, k);
      to += k;
      pos += k;
      n -= k;
    }
  }
};

// A fast match copy writes at most this far past the match's end, and never further than a
// longest match rounded up to 16 bytes from its start.
constexpr std::size_t kCopyOverrun = 64;
constexpr std::size_t kLongestCopyWrite = 272;

// Decodes into out_[0, capacity) and stops between symbols once `stop` bytes are there, so that
// a caller can take the output and slide the window along.
class Inflater {
 public:
  // The whole input and the whole output at once.
  Inflater(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
      : out_(output.data()), outCapacity_(output.size()), outLimit_(output.size()) {
    br_.in = input.data();
    br_.end = input.size();
    br_.total = input.size();
  }
  // Input pulled from a source through `staging`; output into a window of `capacity` bytes
  // that the caller slides, outputSize bytes at most in all.
  Inflater(InflateSource& source, std::uint64_t inputSize, std::span<std::uint8_t> staging, std::span<std::uint8_t> window,
           std::uint64_t outputSize)
      : out_(window.data()), outCapacity_(window.size()), outLimit_(outputSize) {
    br_.in = staging.data();
    br_.total = inputSize;
    br_.source = &source;
    br_.staging = staging.data();
    br_.stagingSize = staging.size();
  }

  // Decodes until `stop` bytes of the buffer are filled or the stream ends; true once it ended.
  bool Advance(std::size_t stop) {
    for (;;) {
      switch (phase_) {
        case Phase::Start:
          if (br_.source) br_.Fill();
          br_.pos = 2;  // the zlib header is skipped unread
          furthestRequest_ = 16;
          phase_ = Phase::Header;
          break;
        case Phase::Header: {
          std::uint32_t type = 0;
          if (!br_.GetBits(1, isFinal_) || !br_.GetBits(2, type)) return End(InflateStatus::BadData);
          InflateStatus status = InflateStatus::Ok;
          switch (type) {
            case 0: status = StartStored(); break;
            case 1: UseFixedTables(); break;
            case 2: status = DynamicTables() ? InflateStatus::Ok : InflateStatus::BadTables; break;
            default: status = InflateStatus::StoredBlock; break;
          }
          if (status != InflateStatus::Ok) return End(status);
          phase_ = type == 0 ? Phase::Stored : Phase::Codes;
          break;
        }
        case Phase::Codes: {
          InflateStatus status = InflateStatus::Ok;
          if (!Codes(stop, status)) return false;
          if (status != InflateStatus::Ok) return End(status);
          if (isFinal_) return End(InflateStatus::Ok);
          phase_ = Phase::Header;
          break;
        }
        case Phase::Stored:
          if (!CopyStored(stop)) return false;
          if (isFinal_) return End(InflateStatus::Ok);
          phase_ = Phase::Header;
          break;
        case Phase::Done:
          return true;
      }
    }
  }

  InflateStatus Status() const { return status_; }
  std::size_t OutPos() const { return outPos_; }
  std::uint8_t* Out() const { return out_; }
  // Keeps the last `history` bytes (all a distance can reach) at the start of the buffer.
  void Slide(std::size_t history) {
    std::memmove(out_, out_ + outPos_ - history, history);
    outBase_ += outPos_ - history;
    outPos_ = history;
  }

 private:
  enum class Phase { Start, Header, Codes, Stored, Done };

  bool WideLoop() const {
#if defined(VELUMOR_INFLATE_WIDE)
    return wide_;
#else
    return false;
#endif
  }

  bool End(InflateStatus status) {
    status_ = status;
    phase_ = Phase::Done;
    return true;
  }

  // A lookup asks for maxLength bits ahead; the furthest such request decides where a
  // following stored block's bounds check starts (see StartStored).
  void NoteLookahead(std::uint64_t position, int maxLength) {
    furthestRequest_ = std::max(furthestRequest_, position + static_cast<std::uint64_t>(maxLength));
  }

  InflateStatus StartStored() {
    // The bounds test counts the bytes a byte-at-a-time reader would already have pulled in.
    furthestRequest_ = std::max(furthestRequest_, br_.Position());
    const std::uint64_t total = br_.total;
    const std::uint64_t pulled = std::min<std::uint64_t>(total, (furthestRequest_ + 7) / 8);
    if (pulled + 4 > total - 1 || total == 0) return InflateStatus::StoredBlock;
    std::uint64_t at = (br_.Position() + 7) / 8;
    br_.SeekByte(at, 4);
    const std::uint8_t* p = br_.in + br_.pos;
    const std::uint32_t len = p[0] | (p[1] << 8);
    const std::uint32_t nlen = p[2] | (p[3] << 8);
    br_.pos += 4;
    at += 4;
    if (len != (~nlen & 0xFFFF)) return InflateStatus::StoredLength;
    if (total - at < len || outLimit_ - (outBase_ + outPos_) < len) return InflateStatus::StoredBlock;
    storedLeft_ = len;
    return InflateStatus::Ok;
  }

  // True once the whole block is copied; false when the buffer filled up first.
  bool CopyStored(std::size_t stop) {
    const std::size_t full = std::min(stop, outCapacity_);
    while (storedLeft_ > 0) {
      if (outPos_ >= full) return false;
      const std::size_t k = std::min<std::size_t>(storedLeft_, full - outPos_);
      br_.CopyBytes(out_ + outPos_, k);
      outPos_ += k;
      storedLeft_ -= static_cast<std::uint32_t>(k);
    }
    furthestRequest_ = br_.Position();
    return true;
  }

  void UseFixedTables() {
    tables_ = &FixedCodeTables();
    shortDistances_ = true;
    literalMax_ = 9;
    distanceMax_ = 5;
  }

  // The longest-code figures only ever grow within a run, and the code-length code counts as
  // the literal table's predecessor: these set the look-ahead a lookup would request.
  bool DynamicTables() {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!br_.GetBits(5, hlit) || !br_.GetBits(5, hdist) || !br_.GetBits(4, hclen)) return false;
    hdist += 1;
    std::uint8_t codeLengthLengths[19] = {};
    for (std::uint32_t i = 0; i < hclen + 4; ++i) {
      std::uint32_t value = 0;
      if (!br_.GetBits(3, value)) return false;
      codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(value);
    }
    std::uint32_t codeLengthTable[1u << kCodeLengthRootBits];
    int maxLength = 0;
    if (!BuildTable(codeLengthLengths, 19, kCodeLengthRootBits, codeLengthTable, SymbolEntry, maxLength)) return false;
    literalMax_ = std::max(literalMax_, maxLength);

    const std::uint32_t total = hlit + 257 + hdist;
    std::uint8_t lengths[288 + 32] = {};
    for (std::uint32_t n = 0; n < total;) {
      if (br_.count < 32) br_.Refill();
      NoteLookahead(br_.Position(), literalMax_);
      const std::uint32_t symbol = br_.Lookup(codeLengthTable, kCodeLengthRootBits) >> 16;
      if (symbol < 16) {
        lengths[n++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint32_t repeat = 0;
      std::uint8_t value = 0;
      if (symbol == 16) {
        if (n == 0 || !br_.GetBits(2, repeat)) return false;
        repeat += 3;
        value = lengths[n - 1];
      } else if (symbol == 17) {
        if (!br_.GetBits(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!br_.GetBits(7, repeat)) return false;
        repeat += 11;
      }
      if (n + repeat > total) return false;
      std::fill(lengths + n, lengths + n + repeat, value);
      n += repeat;
    }
    if (!BuildTable(lengths, static_cast<int>(hlit + 257), kLiteralRootBits, dynamic_.literal, LiteralLengthEntry,
                    maxLength)) {
      return false;
    }
    literalMax_ = std::max(literalMax_, maxLength);
    PairLiterals(dynamic_.literal, lengths, WideLoop());
    if (!BuildTable(lengths + hlit + 257, static_cast<int>(hdist), kDistanceRootBits, dynamic_.distance,
                    DistanceEntry, maxLength)) {
      return false;
    }
    distanceMax_ = std::max(distanceMax_, maxLength);
    // A code of n bits stands for about one distance in 2^n; codes 0-7 are distances below 16.
    std::uint32_t shortShare = 0;  // in 2^-15
    for (std::uint32_t s = 0; s < std::min<std::uint32_t>(8, hdist); ++s) {
      const std::uint8_t n = lengths[hlit + 257 + s];
      if (n != 0) shortShare += 1u << (15 - n);
    }
    shortDistances_ = shortShare >= (1u << 15) / 32;
    tables_ = &dynamic_;
    return true;
  }

  // The furthest one round of the fast loop writes: two pairs of literals and a longest match;
  // a lone literal is stored as two bytes, the second overwritten later.
  static constexpr std::size_t kFastRoundOutput = 4 + kLongestCopyWrite;
  // The fast loop refills without looking at the input at most three times a round.
  static constexpr std::size_t kFastRoundInput = 3 * 8;
  // Input the fast loop leaves to the careful one. Far from the end, a match's look-ahead can
  // never decide a later stored block's bounds test, so the fast loop need not record it.
  static constexpr std::uint64_t kFastInputMargin = 64;
  // A short-distance copy of the fast loop reads the 16 bytes before the match.
  static constexpr std::size_t kFastOutStart = 16;

  // False when it stopped at `stop` with the block unfinished; otherwise status tells how the
  // block ended.
  bool Codes(std::size_t stop, InflateStatus& status) {
#if defined(VELUMOR_INFLATE_WIDE)
    if (wide_) return CodesWide(stop, status);
#endif
    return CodesLoop<false>(stop, status);
  }

#if defined(VELUMOR_INFLATE_WIDE)
  // The same loop built for processors with AVX2 and BMI2: shifts that take their count from any
  // register, one instruction for a code's extra bits, and copies that shuffle bytes.
  __attribute__((target("avx2,bmi2"), flatten)) bool CodesWide(std::size_t stop, InflateStatus& status) {
    return CodesLoop<true>(stop, status);
  }
#endif

  template <bool kWide>
  __attribute__((always_inline)) bool CodesLoop(std::size_t stop, InflateStatus& status) {
    const std::uint32_t* literals = tables_->literal;
    const std::uint32_t* distances = tables_->distance;
    [[maybe_unused]] const bool shortDistances = shortDistances_;
    std::uint8_t* const out = out_;
    const std::size_t room = outCapacity_;
    const std::uint64_t outBase = outBase_;
    const std::size_t limit = static_cast<std::size_t>(outLimit_ - outBase);
    std::size_t outPos = outPos_;
    // Local copies stay in registers: stores through `out` could otherwise alias them.
    BitReader br = br_;
    std::uint64_t furthest = furthestRequest_;
    const auto leave = [&](InflateStatus result) {
      br_ = br;
      furthestRequest_ = furthest;
      outPos_ = outPos;
      status = result;
      return true;
    };
    // The fast loop needs no output bound checks while a round fits below these.
    std::size_t fastOutEnd = std::min(stop, limit);
    fastOutEnd = fastOutEnd > kFastRoundOutput ? fastOutEnd - kFastRoundOutput : 0;
    if (room < kFastRoundOutput + 8) fastOutEnd = 0;
    fastOutEnd = std::min(fastOutEnd, room - kFastRoundOutput - 8);
    constexpr std::uint32_t kDistanceMask = (1u << kDistanceRootBits) - 1;
    for (;;) {
      // The window position up to which a round can refill blindly and stays far from the end.
      const std::uint64_t inLeft = br.total - std::min(br.total, br.base);
      std::size_t fastInEnd = br.end > kFastRoundInput + 8 ? br.end - kFastRoundInput - 8 : 0;
      fastInEnd = std::min<std::uint64_t>(fastInEnd, inLeft > kFastInputMargin ? inLeft - kFastInputMargin : 0);
      if (outPos < fastOutEnd && br.pos < fastInEnd && outPos >= kFastOutStart) {
        // The bit reader and the output position in plain locals and pointers: the careful
        // loop's calls would keep the reader's fields in memory, and fewer live values stay in
        // registers.
        const std::uint8_t* inAt = br.in + br.pos;
        const std::uint8_t* const inStop = br.in + fastInEnd;
        std::uint8_t* outAt = out + outPos;
        std::uint8_t* const outStop = out + fastOutEnd;
        // Bytes written before outAt since the stream started, as an offset from its address.
        const std::uintptr_t written = static_cast<std::uintptr_t>(outBase) - reinterpret_cast<std::uintptr_t>(out);
        std::uint64_t bits = br.bits;
        unsigned count = br.count;
        // Only the low six bits of `count` are kept: a symbol takes its whole entry off it, whose
        // bits above the length disturb only the bits above. That saves an instruction a symbol.
        const auto refill = [&] {
          std::uint64_t word;
          std::memcpy(&word, inAt, 8);
          bits |= word << (count & 63);
          inAt += 7 - ((count >> 3) & 7);
          count |= 56;
        };
        const auto drop = [&](std::uint32_t entry) {
          bits >>= entry & 63;
          count -= entry;
        };
        // The extra bits of a length or distance entry, from the bits at the start of its code
        // (bits 8-13 of such an entry are its code length).
        const auto extraBits = [](std::uint64_t from, std::uint32_t entry) {
          const std::uint64_t codeAndExtra = from & ((std::uint64_t{1} << TotalBits(entry)) - 1);
          return static_cast<std::uint32_t>(codeAndExtra >> ((entry >> 8) & 63));
        };
        const auto resolve = [&](const std::uint32_t* table, std::uint32_t entry, int rootBits) {
          if (entry & kLink) {
            entry = table[(entry >> 16) + ((bits >> rootBits) & ((std::uint64_t{1} << CodeLength(entry)) - 1))];
          }
          return entry;
        };
        const auto leaveFast = [&] {
          br.pos = static_cast<std::size_t>(inAt - br.in);
          br.bits = bits;
          br.count = count & 63;
          outPos = static_cast<std::size_t>(outAt - out);
        };
        refill();
        std::uint32_t entry = literals[bits & kRootMask];
        // One root lookup gives one literal or a pair.
        const auto putLiterals = [&](std::uint32_t literal) {
          drop(literal);
          const auto both = static_cast<std::uint16_t>(literal >> 16);
          std::memcpy(outAt, &both, 2);
          outAt += 1 + ((literal >> kPairShift) & 1);
        };
        // A refill comes before the drop of the symbol it serves: it then depends on the bits left
        // by the symbol before, and runs while the table lookup is under way. A refill makes all
        // 64 bits of the buffer input bits (it counts 56 or more), a match takes at most 49 of
        // them, so one refill serves a whole match and each round starts with at least 15.
        do {
          // Up to three root lookups of literals on one refill (10 bits each at most).
          if (entry & kLiteral) {
            refill();
            putLiterals(entry);
            entry = literals[bits & kRootMask];
            if (entry & kLiteral) {
              putLiterals(entry);
              entry = literals[bits & kRootMask];
              if (entry & kLiteral) {
                putLiterals(entry);
                entry = literals[bits & kRootMask];
                continue;
              }
            }
          }
          // Most entries here are lengths from the root; the rest take one more test.
          if (entry & (kLink | kEndOrInvalid)) [[unlikely]] {
            if (entry & kEndOrInvalid) break;  // left to the careful loop, unread
            entry = resolve(literals, entry, kLiteralRootBits);
            if (entry & kLiteral) {
              drop(entry);
              *outAt++ = static_cast<std::uint8_t>(entry >> 16);
              refill();
              entry = literals[bits & kRootMask];
              continue;
            }
            if (entry & kEndOrInvalid) break;
          }
          // A length (up to 20 bits with its extra bits), then a distance (up to 29).
          refill();
          std::uint64_t taken = bits;
          drop(entry);
          const std::uint32_t length = (entry >> 16) + extraBits(taken, entry);
          std::uint32_t d = distances[bits & kDistanceMask];
          d = resolve(distances, d, kDistanceRootBits);
          taken = bits;
          drop(d);
          const std::size_t distance = (d >> 16) + extraBits(taken, d);
          if (distance > reinterpret_cast<std::uintptr_t>(outAt) + written) {
            leaveFast();
            return leave(InflateStatus::BadData);
          }
          // The next entry is fetched before the copy so that the two overlap.
          entry = literals[bits & kRootMask];
#if defined(VELUMOR_INFLATE_WIDE)
          if (kWide && shortDistances) {
            FastCopyWithoutBranches(outAt, distance, length);
          } else
#endif
          {
            FastCopy(outAt, distance, length);
          }
          outAt += length;
        } while (outAt < outStop && inAt < inStop);
        leaveFast();
      }

      // The careful loop: one symbol, every bound checked.
      if (outPos >= stop) {
        br_ = br;
        furthestRequest_ = furthest;
        outPos_ = outPos;
        return false;
      }
      // A length/distance pair takes at most 15 + 5 + 15 + 14 bits.
      if (br.count < 49) br.Refill();
      std::uint32_t entry = literals[br.bits & kRootMask];
      if (entry & kLiteral) {
        // Literals need no look-ahead bookkeeping: the end-of-block code comes later with the
        // same table.
        br.Drop(CodeLength(entry));
        if (outPos >= limit) return leave(InflateStatus::BadData);
        out[outPos++] = static_cast<std::uint8_t>(entry >> 16);
        continue;
      }
      const std::uint64_t symbolStart = br.Position();
      entry = br.Lookup(literals, kLiteralRootBits);
      if (entry & kLiteral) {
        if (outPos >= limit) return leave(InflateStatus::BadData);
        out[outPos++] = static_cast<std::uint8_t>(entry >> 16);
        continue;
      }
      if (entry & kEndOrInvalid) {
        if (entry >> 16) return leave(InflateStatus::BadData);
        furthest = std::max(furthest, symbolStart + static_cast<std::uint64_t>(literalMax_));
        return leave(InflateStatus::Ok);
      }
      const unsigned lengthExtra = ExtraBits(entry);
      const std::uint32_t length = (entry >> 16) + static_cast<std::uint32_t>(br.bits & ((1u << lengthExtra) - 1));
      br.Drop(lengthExtra);
      furthest = std::max(furthest, br.Position() + static_cast<std::uint64_t>(distanceMax_));
      const std::uint32_t d = br.Lookup(distances, kDistanceRootBits);
      const unsigned distanceExtra = ExtraBits(d);
      if (br.PastEnd(distanceExtra)) return leave(InflateStatus::BadData);
      const std::size_t distance = (d >> 16) + static_cast<std::size_t>(br.bits & ((1u << distanceExtra) - 1));
      br.Drop(distanceExtra);
      if (distance > outBase + outPos || length > limit - outPos) return leave(InflateStatus::BadData);
      Copy(out + outPos, distance, length, room - outPos);
      outPos += length;
    }
  }

  // A match copy of the fast loop may write past the match (bytes that later output
  // overwrites; see kCopyOverrun), so that short matches, the most common, take no loop.
  // Distances of 16 and more copy 16 bytes a step, shorter ones 8; a byte repeated is written
  // as 16-byte blocks of it; distances below 8 first lay down the pattern a period at a time,
  // then copy from the multiple of the distance that is at least 8 back.
  static void Copy8(std::uint8_t* to, const std::uint8_t* from) {
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
  }
  static void Copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t block[16];
    std::memcpy(block, from, 16);
    std::memcpy(to, block, 16);
  }
  static void FastCopy(std::uint8_t* to, std::size_t distance, std::uint32_t length) {
    std::uint8_t* const end = to + length;
    const std::uint8_t* from = to - distance;
    if (distance >= 16) [[likely]] {
      Copy16(to, from);
      Copy16(to + 16, from + 16);
      Copy16(to + 32, from + 32);
      Copy16(to + 48, from + 48);
      if (length <= 64) return;
      to += 64;
      from += 64;
      do {
        Copy16(to, from);
        to += 16;
        from += 16;
      } while (to < end);
      return;
    }
    if (distance >= 8) {
      do {
        Copy8(to, from);
        to += 8;
        from += 8;
      } while (to < end);
      return;
    }
    if (distance == 1) {
      std::uint8_t block[16];
      std::memset(block, *from, 16);
      std::memcpy(to, block, 16);
      std::memcpy(to + 16, block, 16);
      if (length <= 32) return;
      to += 32;
      do {
        std::memcpy(to, block, 16);
        to += 16;
      } while (to < end);
      return;
    }
    // Each step's first `distance` bytes are right; the rest is laid again by the next.
    std::uint8_t* const start = to;
    do {
      Copy8(to, to - distance);
      to += distance;
    } while (to < end && to < start + 8);
    if (to >= end) return;
    const std::size_t period = static_cast<std::size_t>(to - start);
    do {
      Copy8(to, to - period);
      to += 8;
    } while (to < end);
  }

#if defined(VELUMOR_INFLATE_WIDE)
  // The fast copy without a branch on the distance, which data with many short and long
  // distances side by side would mispredict: the first 64 bytes are four 16-byte blocks, each
  // loaded 16 bytes on from the last for a distance of 16 or more, or for a shorter distance
  // all shuffled out of the 16 bytes before the match, which end with the whole period. Beyond
  // 64 bytes, blocks repeat from a multiple of the period that is at least 16 back.
  __attribute__((target("avx2,bmi2"))) static void FastCopyWithoutBranches(std::uint8_t* to, std::size_t distance,
                                                                std::uint32_t length) {
    const bool isShort = distance < 16;
    const std::uint8_t* const from = isShort ? to - 16 : to - distance;
    const std::size_t step = isShort ? 0 : 16;
    const __m128i* const masks = kPeriodShuffles[isShort ? distance : 0];
    const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), masks[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    for (int block = 1; block < 4; ++block) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block * step));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * block), _mm_shuffle_epi8(bytes, masks[block]));
    }
    if (length <= 64) return;
    std::uint8_t* const end = to + length;
    to += 64;
    if (!isShort) {
      for (; to < end; to += 16) Copy16(to, to - distance);
    } else if ((0x116u >> distance) & 1) {  // periods 1, 2, 4 and 8: every block is the first
      for (; to < end; to += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    } else {
      for (; to < end; to += 16) Copy16(to, to - kPeriodMultiple[distance]);
    }
  }
#endif

  static void Copy(std::uint8_t* to, std::size_t distance, std::uint32_t length, std::size_t room) {
    const std::uint8_t* from = to - distance;
    if (distance >= 8 && room >= length + 8) {
      std::uint8_t* const end = to + length;
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < end);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      for (std::uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
  }

  BitReader br_;
  std::uint8_t* out_;
  std::size_t outCapacity_;
  std::uint64_t outLimit_;
  std::uint64_t outBase_ = 0;  // output bytes slid out of the buffer
  std::size_t outPos_ = 0;
  Phase phase_ = Phase::Start;
  InflateStatus status_ = InflateStatus::Ok;
  std::uint32_t isFinal_ = 0;
  std::uint32_t storedLeft_ = 0;
  std::uint64_t furthestRequest_ = 0;
  int literalMax_ = 0;
  int distanceMax_ = 0;
  // Whether distances below 16 are common in this block: their copies, mixed with longer ones,
  // are cheaper without a branch on the distance than with one that is often mispredicted.
  bool shortDistances_ = false;
#if defined(VELUMOR_INFLATE_WIDE)
  const bool wide_ = WideLoopsAvailable();
#endif
  const Tables* tables_ = nullptr;
  // Left unset until built: a table is read only once it is, and a run that starts by clearing
  // 48 KB costs small images more than their blocks do.
  Tables dynamic_;
};

// The furthest a distance reaches back, codes 30 and 31 included.
constexpr std::size_t kHistory = 65536;
// Room past the stop mark: the careful loop may start a longest match just before it. (The fast
// loop stays below the mark.)
constexpr std::size_t kSlack = 320;

}  // namespace

struct InflateStream::State {
  State(InflateSource& source, std::uint64_t inputSize, std::uint64_t outputSize, InflateBuffers buffers)
      : stop(kHistory + std::max<std::size_t>(buffers.band, 1)),
        stagingSize(std::max<std::size_t>(buffers.input, 32)),  // room for the kept bytes and a word
        staging(std::make_unique_for_overwrite<std::uint8_t[]>(stagingSize)),
        window(std::make_unique_for_overwrite<std::uint8_t[]>(stop + kSlack)),
        inflater(source, inputSize, {staging.get(), stagingSize}, {window.get(), stop + kSlack}, outputSize) {}
  std::size_t stop;
  std::size_t stagingSize;
  std::unique_ptr<std::uint8_t[]> staging;
  std::unique_ptr<std::uint8_t[]> window;
  Inflater inflater;
  std::size_t consumed = 0;  // bytes of the window already handed out
  bool ended = false;
};

InflateStream::InflateStream(InflateSource& source, std::uint64_t inputSize, std::uint64_t outputSize,
                             InflateBuffers buffers)
    : state_(std::make_unique<State>(source, inputSize, outputSize, buffers)) {}

InflateStream::~InflateStream() = default;

std::size_t InflateStream::Read(std::uint8_t* to, std::size_t n) {
  State& s = *state_;
  std::size_t got = 0;
  while (got < n) {
    const std::size_t ready = s.inflater.OutPos() - s.consumed;
    if (ready > 0) {
      const std::size_t k = std::min(ready, n - got);
      if (to) std::memcpy(to + got, s.inflater.Out() + s.consumed, k);
      s.consumed += k;
      got += k;
      continue;
    }
    if (s.ended) break;
    if (s.consumed >= s.stop) {
      s.inflater.Slide(kHistory);
      s.consumed = kHistory;
    }
    s.ended = s.inflater.Advance(s.stop);
  }
  return got;
}

bool InflateStream::Ended() const { return state_->ended; }

InflateStatus InflateStream::Status() const { return state_->inflater.Status(); }

InflateStatus InflateStream::Finish() {
  Read(nullptr, SIZE_MAX);
  return Status();
}

InflateStatus Inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  auto inflater = std::make_unique<Inflater>(input, output);
  inflater->Advance(SIZE_MAX);
  // Fast copies may run past the last byte written; nothing later covers them.
  const std::size_t written = inflater->OutPos();
  const std::size_t dirtyEnd = std::min(output.size(), written + kCopyOverrun);
  if (written < dirtyEnd) std::memset(output.data() + written, 0, dirtyEnd - written);
  return inflater->Status();
}

}  // namespace velumor::png
