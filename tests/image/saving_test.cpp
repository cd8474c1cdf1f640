// Saving bitmaps and PNG files: layouts, the encoder order, the overwrite question, and that no
// failure of any kind harms the file that was there before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <algorithm>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>
#include <velumor/platform/message_box.h>

#include "tests/support/leak_check.h"
#include "tests/support/limited_folder.h"
#include "tests/support/png_readback.h"
#include "tests/support/temp_dir.h"

namespace velumor::testing {
namespace {

using platform::testing::ScopedLibraryName;
using platform::testing::WithoutGraphicsBridge;
using platform::testing::WithoutZlib;

// Builds the value from the highest byte down, shifting eight bits each step, so bytes 54, 0, 0, 0
// read as 54. The sum is 32 bits wide, so `size` may be at most 4, and `at + size` must lie within
// `b` because the indexing is unchecked.
std::uint32_t LittleEndian(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Counting opens the directory itself, so the result includes one descriptor of its own. That
// extra is the same on each call, so only a comparison of two counts means anything. It relies on
// /proc, hence on Linux.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

// Answers the overwrite question and remembers how it was asked.
class Question {
 public:
  // The service captures `this`, so a Question must stay where it was built and outlive every save
  // that may ask. A copy would not receive the counts.
  explicit Question(int answer) {
    platform::SetMessageBoxService([this, answer](std::string_view message, std::string_view title, std::uint32_t flags) {
      ++asked;
      text = message;
      caption = title;
      style = flags;
      return answer;
    });
  }
  // Clears the service instead of putting an earlier one back, so two Questions must not overlap.
  // The tests give each its own block.
  ~Question() { platform::SetMessageBoxService({}); }
  int asked = 0;
  std::string text, caption;
  std::uint32_t style = 0;
};

// 160 x 160 pixels of noise: its files, PNG or bitmap, outgrow a full disk's room.
std::unique_ptr<c32bppDIB> NoiseImage() {
  constexpr int kSide = 160;
  // 160 * 160 * 3 is 76800 bytes of 24-bit pixel data. The assertion stops a larger disk capacity
  // from quietly turning the full-disk test into one where the save fits.
  static_assert(kSide * kSide * 3 > FullDiskFolder::kCapacity);
  std::vector<Bgra> pixels;
  std::uint32_t seed = 12345;
  for (int i = 0; i < kSide * kSide; ++i) {
    // Unsigned arithmetic wraps by definition, and the seed is fixed, so each run gets the same
    // picture. The lowest byte of the seed is left out of the pixels because the low bits of such
    // a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    pixels.push_back({static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 16),
                      static_cast<std::uint8_t>(seed >> 24), 255});
  }
  return MakeImage(kSide, kSide, pixels, false);
}

TEST(SaveToStream, BitmapLayoutWithAndWithoutAlpha) {
  const std::vector<Bgra> pixels = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255},
                                    {10, 11, 12, 255}, {13, 14, 15, 255}, {16, 17, 18, 255}};
  const auto opaque = MakeImage(3, 2, pixels, false);
  Bytes bmp;
  ASSERT_TRUE(opaque->SaveToStream(bmp));
  // A row of 3 pixels takes 9 bytes, padded to 12. Two rows make 24, and 14 + 40 bytes of headers
  // bring the file to 78.
  ASSERT_EQ(bmp.size(), 78u);
  EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 2), (Bytes{'B', 'M'}));
  EXPECT_EQ(LittleEndian(bmp, 2, 4), 78u);
  EXPECT_EQ(LittleEndian(bmp, 10, 4), 54u);
  EXPECT_EQ(LittleEndian(bmp, 14, 4), 40u);
  EXPECT_EQ(LittleEndian(bmp, 18, 4), 3u);
  // The height is positive, which in a bitmap means that the bottom row is stored first.
  EXPECT_EQ(LittleEndian(bmp, 22, 4), 2u);
  EXPECT_EQ(LittleEndian(bmp, 26, 2), 1u);
  EXPECT_EQ(LittleEndian(bmp, 28, 2), 24u);
  EXPECT_EQ(LittleEndian(bmp, 34, 4), 24u);
  // Bottom row first, 9 bytes of B, G, R and 3 of padding.
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()),
            (Bytes{10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));

  const auto translucent = MakeImage(3, 2, {{1, 1, 1, 2}, {0, 0, 0, 0}, {9, 9, 9, 255}, {0, 0, 0, 0}, {5, 6, 7, 8}, {0, 0, 0, 0}}, true);
  ASSERT_TRUE(translucent->SaveToStream(bmp));
  // Again 78, but by another sum: 54 + 3 * 2 * 4, with no padding. The size alone cannot tell the
  // two layouts apart, so the bit depth is checked next. It also shows that a save replaces the
  // buffer's old content instead of appending to it.
  ASSERT_EQ(bmp.size(), 78u);
  EXPECT_EQ(LittleEndian(bmp, 28, 2), 32u);
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()), PixelBlock(*translucent));

  // The engine reads its own bitmap back to the same pixels.
  c32bppDIB loaded;
  ASSERT_TRUE(opaque->SaveToStream(bmp));
  ASSERT_TRUE(loaded.LoadPicture_Stream(bmp));
  EXPECT_EQ(PixelBlock(loaded), PixelBlock(*opaque));

  c32bppDIB empty;
  // The buffer starts with one byte so that finding it empty afterwards proves the failed save
  // cleared it.
  bmp = {1};
  EXPECT_FALSE(empty.SaveToStream(bmp));
  EXPECT_TRUE(bmp.empty());
}

TEST(SaveToStream_PNG, EncoderOrderFollowsThePngOptions) {
  // Two opaque colours: the built-in encoder writes a palette, the bridge truecolour (RGB).
  const auto image = MakeImage(2, 1, {{0, 0, 255, 255}, {255, 0, 0, 255}}, false);
  // The colour type serves as a fingerprint of the encoder that ran: 2 for the bridge, 3 for the
  // built-in one. The steps below share one image, so each depends on the options left by the step
  // before.
  Bytes png;
  ASSERT_TRUE(image->SaveToStream_PNG(png));
  EXPECT_EQ(ColourTypeOf(png), 2);

  ASSERT_TRUE(image->PngPropertySet(pngOptTitle, "x"));
  ASSERT_TRUE(image->SaveToStream_PNG(png));
  EXPECT_EQ(ColourTypeOf(png), 3);
  const auto chunks = ReadChunks(png);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].type, "tEXt");
  EXPECT_EQ(chunks[1].data, (Bytes{'T', 'i', 't', 'l', 'e', 0, 'x'}));

  // Passing -1 drops the options, which puts the bridge first again.
  ASSERT_TRUE(image->PngPropertySet(-1));
  ASSERT_TRUE(image->SaveToStream_PNG(png));
  EXPECT_EQ(ColourTypeOf(png), 2);

  {
    WithoutGraphicsBridge noBridge;  // no options: the built-in encoder is the fall-back
    ASSERT_TRUE(image->SaveToStream_PNG(png));
    EXPECT_EQ(ColourTypeOf(png), 3);
  }
  {
    WithoutZlib noZlib;  // options set but no zlib: the bridge is the fall-back
    ASSERT_TRUE(image->PngPropertySet(pngOptFilter, 6));
    ASSERT_TRUE(image->SaveToStream_PNG(png));
    EXPECT_EQ(ColourTypeOf(png), 2);
    // Joins `noZlib`, which is still in force, so neither encoder is left. `png` holds the
    // previous save's bytes at this point, so the empty check shows that failure clears it.
    WithoutGraphicsBridge noBridge;
    EXPECT_FALSE(image->SaveToStream_PNG(png));
    EXPECT_TRUE(png.empty());
  }
}

// Every premultiplied colour c <= a at every alpha a, in all three channels.
std::unique_ptr<c32bppDIB> EveryPremultipliedPair() {
  std::vector<Bgra> pixels;
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      // Clamping keeps colour at or below alpha. For a = 200, c = 50 gives {50, 150, 25, 200},
      // while c = 230 is cut to 200 and gives {200, 0, 100, 200}.
      const auto v = static_cast<std::uint8_t>(std::min(c, a));
      pixels.push_back({v, static_cast<std::uint8_t>(a - v), static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(a)});
    }
  }
  return MakeImage(256, 256, pixels, true);
}

TEST(SaveToStream_PNG, EitherEncoderGivesBackThePixelBlockAfterASaveAndALoad) {
  const auto image = EveryPremultipliedPair();
  // A view of the image's own memory, not a copy, so `image` must stay alive and keep its size
  // while `held` is used.
  const std::span<const std::uint8_t> held(image->BitsPointer(), 256u * 256u * 4u);
  for (const bool bridge : {true, false}) {
    SCOPED_TRACE(bridge ? "the graphics bridge's encoder" : "the built-in encoder");
    Bytes png;
    {
      // The optional removes the bridge in the second pass only. Its block ends before the load,
      // so both passes load under the same conditions and differ only in the encoder.
      std::optional<WithoutGraphicsBridge> noBridge;
      if (!bridge) noBridge.emplace();
      ASSERT_TRUE(image->SaveToStream_PNG(png));
    }
    c32bppDIB loaded;
    ASSERT_TRUE(loaded.LoadPicture_Stream(png));
    EXPECT_TRUE(std::equal(held.begin(), held.end(), loaded.BitsPointer())) << "a save and a load changed pixels";
  }
}

TEST(PngProperties, WithoutAnOptionsObject) {
  c32bppDIB image;
  EXPECT_EQ(image.PngPropertyGet(pngOptBackground), Variant{-1});
  EXPECT_EQ(image.PngPropertyGet(pngOptTime), Variant{VariantDate{0}});
  EXPECT_EQ(image.PngPropertyGet(pngOptTitle), Variant{std::string{}});
  EXPECT_FALSE(image.PngPropertySet(pngOptBackground));
  EXPECT_TRUE(image.PngPropertySet(-1));

  // A refused value still creates the options object, so the built-in encoder now goes first.
  ASSERT_TRUE(image.InitializeDIB(1, 1));
  EXPECT_FALSE(image.PngPropertySet(3, 1));
  Bytes png;
  ASSERT_TRUE(image.SaveToStream_PNG(png));
  EXPECT_EQ(ColourTypeOf(png), 0);  // one transparent pixel: grey with a key, not the bridge's RGBA
  EXPECT_TRUE(image.PngPropertySet(pngOptCustomText, "v", "Key"));
  // Keywords are matched without regard to case: the text stored under "Key" is found as "KEY".
  // Setting it to nullopt below removes it, and reading then gives the empty string again.
  EXPECT_EQ(image.PngPropertyGet(pngOptCustomText, "KEY"), Variant{std::string("v")});
  EXPECT_TRUE(image.PngPropertySet(pngOptCustomText, std::nullopt, "Key"));
  EXPECT_EQ(image.PngPropertyGet(pngOptCustomText, "KEY"), Variant{std::string{}});
}

// Saving over an existing file, each way a file can be saved.
struct Saver {
  // Both save methods share one signature, so a member pointer lets each test run the same checks
  // on either. The bool decides whether an existing file prompts the overwrite question.
  const char* name;
  bool (c32bppDIB::*save)(std::string_view, bool);
};
// The order matters: `kPngSaver` below picks the PNG entry by index 1.
const Saver kSavers[] = {{"bitmap", &c32bppDIB::SaveToFile}, {"PNG", &c32bppDIB::SaveToFile_PNG}};

TEST(SaveToFile, OverwriteQuestionComesFirstAndNoWritesNothing) {
  const auto image = MakeImage(2, 2, {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {1, 1, 1, 255}}, false);
  for (const Saver& saver : kSavers) {
    SCOPED_TRACE(saver.name);
    TempDir folder;
    const std::string file = folder.File("old.img");
    const Bytes old = {'o', 'l', 'd'};
    WriteAll(file, old);
    {
      Question no(platform::IDNO);
      EXPECT_FALSE(((*image).*saver.save)(file, true));
      EXPECT_EQ(no.asked, 1);
      EXPECT_EQ(no.text, "Overwrite existing file?");
      EXPECT_EQ(no.caption, "Overwrite Confirmation");
      // With MB_DEFBUTTON2 on a Yes/No box, No is the default, so a careless Enter keeps the old
      // file.
      EXPECT_EQ(no.style, platform::MB_YESNO | 0x20u | platform::MB_DEFBUTTON2);
      EXPECT_EQ(ReadAll(file), old);
    }
    {
      // Answers No, so a question asked by mistake would show up both in the count and as a
      // refused save.
      Question never(platform::IDNO);
      ASSERT_TRUE(((*image).*saver.save)(file, false));
      EXPECT_EQ(never.asked, 0);
    }
    {
      Question yes(platform::IDYES);
      ASSERT_TRUE(((*image).*saver.save)(file, true));
      EXPECT_EQ(yes.asked, 1);
    }
    c32bppDIB loaded;
    ASSERT_TRUE(loaded.LoadPicture_File(file));
    EXPECT_EQ(PixelBlock(loaded), PixelBlock(*image));
    // Nothing but the target may remain, so a leftover working file would fail here. This must run
    // before "new.img" is added.
    EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"old.img"});

    {
      Question none(platform::IDYES);  // a new file asks nothing
      ASSERT_TRUE(((*image).*saver.save)(folder.File("new.img"), true));
      EXPECT_EQ(none.asked, 0);
    }
    EXPECT_FALSE(((*image).*saver.save)("", false));
    c32bppDIB empty;
    EXPECT_FALSE((empty.*saver.save)(folder.File("nothing.img"), false));
    EXPECT_FALSE(std::filesystem::exists(folder.File("nothing.img")));
  }
}

TEST(SaveToFile, ReplacedFileKeepsItsPermissionBits) {
  const auto image = NoiseImage();
  for (const Saver& saver : kSavers) {
    SCOPED_TRACE(saver.name);
    TempDir folder;
    const std::string file = folder.File("kept");
    WriteAll(file, {1, 2, 3});
    // Set after the file is written, because the mode of a newly created file depends on the
    // process umask.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(((*image).*saver.save)(file, false));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits that `st_mode` also carries.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
}

// Runs each saver over `file` under `fault` (made fresh for every save) and checks that each save
// fails and leaves the folder exactly as it was: the old file byte for byte, nothing beside it.
template <class Fault>
void ExpectFailedSavesLeaveTheOldFile(c32bppDIB& image, const std::string& file, Fault&& fault,
                                      const std::vector<Saver>& savers) {
  const Bytes old = ReadAll(file);
  ASSERT_FALSE(old.empty());
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  const auto names = NamesIn(folder);
  for (const Saver& saver : savers) {
    SCOPED_TRACE(saver.name);
    // Both counts are taken before the fault starts and compared after it has ended, so whatever
    // the fault itself holds does not count as a leak of the save.
    HandleSnapshot handles;
    const std::size_t descriptors = OpenDescriptors();
    {
      // Holds whatever `fault` returns until the save is over. Callers whose folder is itself the
      // fault return a plain 0, hence the unused marker.
      [[maybe_unused]] auto active = fault();
      EXPECT_FALSE((image.*saver.save)(file, false));
    }
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(NamesIn(folder), names);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    handles.ExpectUnchanged(saver.name);
  }
}

const std::vector<Saver> kAllSavers(std::begin(kSavers), std::end(kSavers));
const std::vector<Saver> kPngSaver = {kSavers[1]};
const Bytes kOldContent = {'k', 'e', 'e', 'p'};

TEST(SaveFaults, FullFileSystem) {
  const auto image = NoiseImage();
  const FullDiskFolder disk;
  // The four old bytes are written first and fit on the disk; the noise image that should replace
  // them does not.
  WriteAll(disk.File("old.img"), kOldContent);
  ExpectFailedSavesLeaveTheOldFile(*image, disk.File("old.img"), [] { return 0; }, kAllSavers);
}

TEST(SaveFaults, ReadOnlyFolder) {
  const auto image = NoiseImage();
  // The old file is handed to the constructor, since it could not be written once the folder is
  // locked.
  const testing::ReadOnlyFolder locked("old.img", kOldContent);
  if (!locked.IsReadOnly()) GTEST_SKIP() << "root without mount rights: no folder can be made read-only";
  ExpectFailedSavesLeaveTheOldFile(*image, locked.File("old.img"), [] { return 0; }, kAllSavers);
}

struct NoPngEncoder {
  WithoutZlib zlib;
  WithoutGraphicsBridge bridge;
};

TEST(SaveFaults, NoZlibAndNoBridge) {
  const auto image = NoiseImage();
  TempDir folder;
  WriteAll(folder.File("old.png"), kOldContent);
  for (const bool withOptions : {false, true}) {
    SCOPED_TRACE(withOptions ? "options: built-in encoder first" : "no options: bridge first");
    // The title stays on the image, so the pass without options has to come first.
    if (withOptions) image->PngPropertySet(pngOptTitle, "t");
    ExpectFailedSavesLeaveTheOldFile(*image, folder.File("old.png"), [] { return std::make_unique<NoPngEncoder>(); },
                                     kPngSaver);
  }
}

TEST(SaveFaults, EncoderFails) {
  const auto image = NoiseImage();
  // Any option puts the built-in encoder first, so the save reaches the replaced zlib.
  image->PngPropertySet(pngOptFilter, 6);
  TempDir folder;
  WriteAll(folder.File("old.png"), kOldContent);
  ExpectFailedSavesLeaveTheOldFile(*image, folder.File("old.png"), [] {
    struct Failing {
      ScopedLibraryName zlib1{"zlib1.dll", FAKE_ZLIB_COMPRESS_FAILS};
      ScopedLibraryName zlib{"zlib.dll", ""};
      // Removes the other encoder too, so that no fall-back can turn the failure into a successful
      // save.
      WithoutGraphicsBridge bridge;
    };
    return std::make_unique<Failing>();
  }, kPngSaver);
}

}  // namespace
}  // namespace velumor::testing
