#include "encoder/internal/colour_analysis.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/gdi/internal/premultiply.h"

namespace velumor::png_encode {
namespace {

constexpr std::size_t kMaxPaletteColours = 256;

// Pixels compared as signed 32-bit values (A R G B from the high byte), so the colour list
// starts with the colours whose alpha is 128 or more.
std::int32_t ValueAt(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<std::int32_t>(v);
}
std::uint8_t ByteOf(std::int32_t value, int shift) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift); }
std::uint8_t BlueOf(std::int32_t v) { return ByteOf(v, 0); }
std::uint8_t GreenOf(std::int32_t v) { return ByteOf(v, 8); }
std::uint8_t RedOf(std::int32_t v) { return ByteOf(v, 16); }
std::uint8_t AlphaOf(std::int32_t v) { return ByteOf(v, 24); }

using StraightTable = std::array<std::array<std::uint8_t, 256>, 256>;  // [alpha][colour]

const StraightTable& Straight() {
  static const StraightTable table = [] {
    StraightTable t{};
    for (int a = 1; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) t[a][c] = platform::Unpremultiply(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(a));
    }
    return t;
  }();
  return table;
}

// The distinct values of an image of at most 256 colours, sorted, with a hash from value to
// position (sorting once at the end gives the same list as keeping it sorted throughout).
class ColourList {
 public:
  // False at the 257th distinct value.
  bool Collect(const PixelView& pixels) {
    for (std::int32_t row = 0; row < pixels.rows; ++row) {
      const std::uint8_t* p = pixels.data + static_cast<std::size_t>(row) * pixels.stride;
      for (std::int32_t x = 0; x < pixels.rowBytes; x += 4) {
        const std::int32_t value = ValueAt(p + x);
        if (count_ != 0 && value == last_) continue;
        last_ = value;
        Slot& slot = Probe(value);
        if (slot.position != kEmpty) continue;
        if (count_ == kMaxPaletteColours) return false;
        slot = {value, 0};
        values_[count_++] = value;
      }
    }
    std::sort(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count_));
    for (std::size_t k = 0; k < count_; ++k) Probe(values_[k]).position = static_cast<std::int16_t>(k);
    return true;
  }
  std::size_t Count() const { return count_; }
  std::int32_t operator[](std::size_t k) const { return values_[k]; }
  // 0-based position of a value known to be in the list.
  std::size_t Find(std::int32_t value) { return static_cast<std::size_t>(Probe(value).position); }

 private:
  static constexpr std::int16_t kEmpty = -1;
  static constexpr std::size_t kSlots = 1024;  // at most a quarter full
  struct Slot {
    std::int32_t value = 0;
    std::int16_t position = kEmpty;
  };
  Slot& Probe(std::int32_t value) {
    std::size_t at = (static_cast<std::uint32_t>(value) * 2654435761u) >> 22;
    while (slots_[at].position != kEmpty && slots_[at].value != value) at = (at + 1) % kSlots;
    return slots_[at];
  }

  std::array<std::int32_t, kMaxPaletteColours> values_{};
  std::array<Slot, kSlots> slots_{};
  std::size_t count_ = 0;
  std::int32_t last_ = 0;
};

void FillGreySamples(const PixelView& pixels, std::uint8_t keyLevel, ColourForm& form) {
  form.FillRow = [pixels, keyLevel](std::int32_t row, std::uint8_t* out) {
    const std::uint8_t* p = pixels.data + static_cast<std::size_t>(row) * pixels.stride;
    for (std::int32_t x = 0; x < pixels.rowBytes; x += 4) *out++ = p[x + 3] != 0 ? p[x] : keyLevel;
  };
}

// The transparent level of a grey image: 0 unless a visible pixel uses it, else the first free
// level below the colour count; `fallback` when every such level is taken.
std::int32_t ChooseKeyLevel(const ColourList& colours, std::int32_t fallback) {
  std::array<bool, 256> used{};
  for (std::size_t k = 0; k < colours.Count(); ++k) {
    const std::int32_t c = colours[k];
    if (BlueOf(c) == 0 && AlphaOf(c) == 0) continue;  // the transparent pixel itself
    used[BlueOf(c)] = true;
  }
  if (!used[0]) return 0;
  for (std::size_t level = 1; level < colours.Count(); ++level) {
    if (!used[level]) return static_cast<std::int32_t>(level);
  }
  return fallback;
}

void FillIndexedSamples(const PixelView& pixels, ColourList& colours,
                        const std::array<std::uint8_t, kMaxPaletteColours>& indexOf, ColourForm& form) {
  form.FillRow = [pixels, colours, indexOf](std::int32_t row, std::uint8_t* out) mutable {
    const std::uint8_t* p = pixels.data + static_cast<std::size_t>(row) * pixels.stride;
    std::int32_t last = ValueAt(p);
    std::uint8_t lastIndex = indexOf[colours.Find(last)];
    for (std::int32_t x = 0; x < pixels.rowBytes; x += 4) {
      const std::int32_t value = ValueAt(p + x);
      if (value != last) {
        last = value;
        lastIndex = indexOf[colours.Find(value)];
      }
      *out++ = lastIndex;
    }
  };
}

}  // namespace

std::uint8_t StraightColour(std::uint8_t c, std::uint8_t a) { return a == 0 ? 0 : Straight()[a][c]; }

bool TryPaletteImage(const PixelView& pixels, bool hasAlpha, ColourForm& form) {
  ColourList colours;
  if (!colours.Collect(pixels)) return false;
  const std::size_t n = colours.Count();
  auto alphaOf = [&](std::size_t k) { return hasAlpha ? AlphaOf(colours[k]) : std::uint8_t{255}; };

  std::size_t translucent = 0;  // colours that are not opaque
  std::size_t lastTranslucent = 0;
  bool partial = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (alphaOf(k) == 255) continue;
    ++translucent;
    lastTranslucent = k;
    partial = partial || alphaOf(k) != 0;
  }
  form.TransparentKey = translucent == 0 ? -1 : translucent == 1 ? static_cast<std::int32_t>(lastTranslucent + 1) : 0;
  form.ColorType = 3;
  form.bytesPerPixel = 1;
  form.rowBytes = static_cast<std::size_t>(pixels.rowBytes / 4);

  // A grey key level can only stand for fully transparent pixels; a partly transparent grey goes
  // to the palette, whose tRNS entry carries its alpha.
  bool grey = form.TransparentKey != 0 && !partial;
  for (std::size_t k = 0; grey && k < n; ++k) {
    grey = BlueOf(colours[k]) == GreenOf(colours[k]) && GreenOf(colours[k]) == RedOf(colours[k]);
  }
  if (grey) {
    form.ColorType = 0;
    if (hasAlpha) form.TransparentKey = ChooseKeyLevel(colours, form.TransparentKey);
    FillGreySamples(pixels, static_cast<std::uint8_t>(form.TransparentKey), form);
    return true;
  }

  // Non-opaque colours take indices from the bottom, in sorted order; opaque ones from the top.
  std::array<std::uint8_t, kMaxPaletteColours> indexOf{};
  std::size_t bottom = 0;
  std::size_t top = n;
  for (std::size_t k = 0; k < n; ++k) {
    if (form.TransparentKey == -1) {
      indexOf[k] = static_cast<std::uint8_t>(k);
    } else {
      indexOf[k] = static_cast<std::uint8_t>(alphaOf(k) != 255 ? bottom++ : --top);
    }
  }
  form.PaletteChunk.assign(3 * n, 0);
  form.TransparencyChunk.assign(form.TransparentKey == -1 ? 0 : translucent, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t c = colours[k];
    const std::uint8_t a = alphaOf(k);
    std::uint8_t* entry = form.PaletteChunk.data() + 3 * indexOf[k];
    entry[0] = a == 255 ? RedOf(c) : StraightColour(RedOf(c), a);
    entry[1] = a == 255 ? GreenOf(c) : StraightColour(GreenOf(c), a);
    entry[2] = a == 255 ? BlueOf(c) : StraightColour(BlueOf(c), a);
    if (a != 255 && !form.TransparencyChunk.empty()) form.TransparencyChunk[indexOf[k]] = a;
  }
  FillIndexedSamples(pixels, colours, indexOf, form);
  return true;
}

void PrepareTrueColor(const PixelView& pixels, bool hasAlpha, ColourForm& form) {
  form.TransparentKey = -1;
  form.ColorType = 2;
  const std::size_t width = static_cast<std::size_t>(pixels.rowBytes / 4);
  if (hasAlpha) {
    form.ColorType = 6;
    bool twoLevel = true;
    std::array<std::array<bool, 256>, 3> seen{};  // B, G, R values of the visible pixels
    for (std::int32_t row = 0; twoLevel && row < pixels.rows; ++row) {
      const std::uint8_t* p = pixels.data + static_cast<std::size_t>(row) * pixels.stride;
      for (std::int32_t x = 0; x < pixels.rowBytes; x += 4) {
        const std::uint8_t a = p[x + 3];
        if (a == 255) {
          for (int c = 0; c < 3; ++c) seen[c][p[x + c]] = true;
        } else if (a != 0 || p[x] != 0 || p[x + 1] != 0 || p[x + 2] != 0) {
          twoLevel = false;
          break;
        }
      }
    }
    for (int c = 0; twoLevel && c < 3; ++c) {
      const auto unused = std::find(seen[c].begin(), seen[c].end(), false);
      if (unused == seen[c].end()) continue;  // this channel takes every value
      const auto v = static_cast<std::int32_t>(unused - seen[c].begin());
      form.TransparentKey = v + 256 * v + 65536 * v;
      form.ColorType = 2;
      break;
    }
  }

  const bool rgb = form.ColorType == 2;
  form.bytesPerPixel = rgb ? 3 : 4;
  form.rowBytes = width * form.bytesPerPixel;
  const auto key = static_cast<std::uint8_t>(form.TransparentKey);
  form.FillRow = [pixels, rgb, key, &straight = Straight()](std::int32_t row, std::uint8_t* out) {
    const std::uint8_t* p = pixels.data + static_cast<std::size_t>(row) * pixels.stride;
    for (std::int32_t x = 0; x < pixels.rowBytes; x += 4, p += 4) {
      const std::uint8_t a = p[3];
      if (a == 255) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      } else if (a == 0) {
        out[0] = out[1] = out[2] = rgb ? key : 0;
      } else {
        out[0] = straight[a][p[2]];
        out[1] = straight[a][p[1]];
        out[2] = straight[a][p[0]];
      }
      if (!rgb) out[3] = a;
      out += rgb ? 3 : 4;
    }
  };
}

}  // namespace velumor::png_encode
