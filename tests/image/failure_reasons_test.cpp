// Why a load or save answered false: the reason every route gives, built-in and bridge, file and
// stream, and that a success clears it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>
#include <velumor/platform/message_box.h>

#include "tests/decoders/picture_fixtures.h"
#include "tests/support/png_writer.h"
#include "tests/support/temp_dir.h"

namespace velumor::testing {
namespace {

using platform::testing::WithoutGraphicsBridge;
using platform::testing::WithoutZlib;

// A picture that loads and saves, used as the good case on both sides: ByteCases cuts it short for
// the damaged PNG, and the tests load it to get from a failed state to a successful one.
Bytes Pixels() { return PngFile(2, 2, {0xFF102030, 0x80FFFFFF, 0, 0xFF000000}); }

// Appends zeros up to size and leaves longer input whole, because the target is the larger of the
// two lengths. The damaged GIF and JPEG need it: inputs of 1 and 56 bytes are refused as too
// short, so a bare 13-byte header could not show what a decoder says about damage.
Bytes Padded(Bytes bytes, std::size_t size) {
  bytes.resize(std::max(bytes.size(), size), 0);
  return bytes;
}

// What a load of BYTES should say, by file and by stream alike.
struct LoadCase {
  // Goes into the trace text of a failed check, with the route added, as in "1 byte (bridge) by
  // file".
  const char* name;
  Bytes bytes;
  ImageFailure code;
  const char* message;  // the message contains this
};

// Builds inputs that fail at different stages: too few bytes, no known signature, a declared size
// over the limit, and a recognised format with broken contents. The same list serves the bridge
// and built-in passes, so both must give the same code and wording.
std::vector<LoadCase> ByteCases() {
  Bytes cutPng = Pixels();
  // A PNG ends with a 12-byte IEND chunk, so cutting 20 bytes also takes the last 8 bytes of the
  // chunk before it. The signature and header stay, so the data is still recognised as PNG.
  cutPng.resize(cutPng.size() - 20);
  // A valid header for a 4 x 4 screen whose flag byte 0x80 announces a two-colour palette. The
  // zeros that follow fill the palette and then stand where an image block should start.
  Bytes damagedGif = Padded({'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0}, 80);
  Bytes damagedJpeg = Padded({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, 100);
  // Starts at 11 to keep the start marker, the APP0 marker with its length, and "JFIF" with its
  // zero byte, so the format is recognised. The rest wraps modulo 256: index 11 gives 77, index 37
  // gives 259 - 256 = 3.
  for (std::size_t i = 11; i < damagedJpeg.size(); ++i) damagedJpeg[i] = static_cast<std::uint8_t>(i * 7);
  PngWriter huge;
  // 60000 x 60000 is 3,600,000,000 pixels, declared in front of just 8 bytes of image data.
  // TooLarge is the expected answer, not Damaged, so the header's size has to be judged before the
  // data is unpacked.
  huge.Signature().IHDR(60000, 60000, 8, 6).IDATs(Bytes(8, 0)).IEND();
  // The two size messages quote limits one apart, 67,108,863 and 67,108,864, so they must not be
  // merged into one text. The bitmap declares 100,000,000 pixels, well over either.
  return {
      {"56 bytes", Bytes(56, 0x42), ImageFailure::UnknownFormat, "too short to be a picture (56 bytes"},
      {"1 byte", Bytes(1, 0x0A), ImageFailure::UnknownFormat, "too short to be a picture (1 byte;"},
      {"no known format", Bytes(100, 0x5A), ImageFailure::UnknownFormat, "no decoder recognised the data"},
      {"60000 x 60000 PNG", huge.bytes(), ImageFailure::TooLarge, "(60000 x 60000 pixels) exceeds the size limit of 67,108,863 pixels"},
      {"PNG cut short", cutPng, ImageFailure::Damaged, "the PNG data is damaged"},
      {"GIF without image", damagedGif, ImageFailure::Damaged, "the GIF data is damaged"},
      {"10000 x 10000 bitmap", BmpFile({.width = 10000, .height = 10000, .bitCount = 24, .rows = Bytes(64, 0)}),
       ImageFailure::TooLarge, "picture loader's size limit of 67,108,864 pixels"},
      {"JPEG of noise", damagedJpeg, ImageFailure::Damaged, "the data is damaged"},
  };
}

// Compares the code exactly but looks for the message as a part of the text, so the wording around
// it may vary. Both checks print the whole message the image holds.
void ExpectReason(const c32bppDIB& image, ImageFailure code, const std::string& message, const std::string& where) {
  EXPECT_EQ(image.LastFailure(), code) << where << ": " << image.LastFailureMessage();
  EXPECT_NE(image.LastFailureMessage().find(message), std::string::npos) << where << ": " << image.LastFailureMessage();
}

TEST(FailureReasons, EveryLoadRouteNamesTheCause) {
  TempDir dir;
  for (const bool bridge : {true, false}) {
    // The optional lets one loop body serve both passes: empty while the bridge is in use, filled
    // for the built-in pass, where the guard lasts until that pass ends.
    std::optional<WithoutGraphicsBridge> builtInOnly;
    if (!bridge) builtInOnly.emplace();
    for (const LoadCase& c : ByteCases()) {
      const std::string where = std::string(c.name) + (bridge ? " (bridge)" : " (built-in)");
      const std::string file = dir.File("case");
      // The same path is rewritten for each case, so the file load and the stream load below see
      // identical bytes.
      WriteAll(file, c.bytes);
      c32bppDIB image;
      EXPECT_FALSE(image.LoadPicture_File(file)) << where;
      ExpectReason(image, c.code, c.message, where + " by file");
      c32bppDIB fromBytes;
      EXPECT_FALSE(fromBytes.LoadPicture_Stream(c.bytes)) << where;
      ExpectReason(fromBytes, c.code, c.message, where + " by stream");

      // Reuses the object whose load has just failed. A new image would not show that a success
      // clears the old code and message.
      ASSERT_TRUE(image.LoadPicture_Stream(Pixels())) << where;
      EXPECT_EQ(image.LastFailure(), ImageFailure::Ok) << where;
      EXPECT_EQ(image.LastFailureMessage(), "") << where;
    }
  }
}

TEST(FailureReasons, FilesThatCannotBeOpenedSayWhy) {
  TempDir dir;
  // A FIFO exists but has no stored contents, and a plain open for reading waits until a writer
  // appears. The load therefore has to look at the file type before it opens the path, or this
  // test would hang.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const struct {
    std::string file;
    ImageFailure code;
    const char* message;
  } cases[] = {
      {dir.File("missing.png"), ImageFailure::NoSuchFile, "no such file"},
      {dir.File("missing/inner.png"), ImageFailure::NoSuchFile, "no such file"},
      {dir.path().string(), ImageFailure::NotRegularFile, "is a directory"},
      {fifo, ImageFailure::NotRegularFile, "not a regular file"},
  };
  for (const auto& c : cases) {
    c32bppDIB image;
    EXPECT_FALSE(image.LoadPicture_File(c.file));
    ExpectReason(image, c.code, c.message, c.file);
  }
}

TEST(FailureReasons, EverySaveRouteNamesTheCause) {
  TempDir dir;
  c32bppDIB empty;
  c32bppDIB image;
  ASSERT_TRUE(image.LoadPicture_Stream(Pixels()));
  // Two folder levels are absent, so the write must fail on the folder and not on the file name.
  const std::string noFolder = dir.File("no/such/folder.out");
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> unused;

  struct SaveCase {
    const char* name;
    // Run later, inside the loop, so the guards declared in a lambda take effect for that one save
    // and are gone when it returns.
    std::function<bool()> save;
    // The object whose LastFailure is read afterwards. For the JPEG cases the call goes to a
    // temporary cGDIPlus, yet the reason is expected on the image that was passed in.
    const c32bppDIB* object;
    ImageFailure code;
    const char* message;
  };
  const SaveCase cases[] = {
      {"bitmap of nothing", [&] { return empty.SaveToFile(dir.File("a.bmp"), false); }, &empty, ImageFailure::NoImage,
       "no image to save"},
      {"bitmap, no file name", [&] { return image.SaveToFile("", false); }, &image, ImageFailure::NoImage,
       "no file name given"},
      {"bitmap into a missing folder", [&] { return image.SaveToFile(noFolder, false); }, &image,
       ImageFailure::WriteFailed, "cannot write: its folder does not exist"},
      {"bitmap over a folder", [&] { return image.SaveToFile(dir.path().string(), false); }, &image,
       ImageFailure::NotRegularFile, "is a directory"},
      {"bitmap, overwrite declined", [&] { return image.SaveToFile(dir.File("existing"), true); }, &image,
       ImageFailure::Declined, "answered No"},
      {"PNG into a missing folder", [&] { return image.SaveToFile_PNG(noFolder, false); }, &image,
       ImageFailure::WriteFailed, "its folder does not exist"},
      {"PNG by the built-in encoder into a missing folder",
       [&] {
         // The guard is destroyed after the return value is computed, so the bridge is back before
         // the loop makes its successful save.
         const WithoutGraphicsBridge builtInOnly;
         return image.SaveToFile_PNG(noFolder, false);
       },
       &image, ImageFailure::WriteFailed, "its folder does not exist"},
      {"PNG with no encoder",
       [&] {
         const WithoutGraphicsBridge noBridge;
         // Both guards are needed for NoEncoder: with the bridge alone gone, the case above still
         // gets as far as the built-in encoder and fails on the folder instead.
         const WithoutZlib noZlib;
         return image.SaveToFile_PNG(dir.File("b.png"), false);
       },
       &image, ImageFailure::NoEncoder, "no PNG encoder"},
      {"PNG stream with no encoder",
       [&] {
         const WithoutGraphicsBridge noBridge;
         const WithoutZlib noZlib;
         return image.SaveToStream_PNG(bytes);
       },
       &image, ImageFailure::NoEncoder, "no PNG encoder"},
      {"PNG stream of nothing", [&] { return empty.SaveToStream_PNG(bytes); }, &empty, ImageFailure::NoImage,
       "no image to save"},
      {"JPEG into a missing folder", [&] { return cGDIPlus().SaveToJPG(noFolder, unused, image, 0); }, &image,
       ImageFailure::WriteFailed, "its folder does not exist"},
      {"JPEG without the bridge",
       [&] {
         const WithoutGraphicsBridge noBridge;
         return cGDIPlus().SaveToJPG(dir.File("c.jpg"), unused, image, 0);
       },
       &image, ImageFailure::NoEncoder, "no JPEG encoder"},
  };
  // Must come before the loop, because the overwrite question arises only if the file exists. The
  // lambdas above merely name it and have not run yet.
  WriteAll(dir.File("existing"), Bytes{1, 2, 3});
  // The default message box answers the default button, which for the overwrite question is No.
  for (const SaveCase& c : cases) {
    EXPECT_FALSE(c.save()) << c.name;
    ExpectReason(*c.object, c.code, c.message, c.name);
    // A successful save between cases resets the shared image to Ok, so the next case on it cannot
    // pass on a reason left over from the one before.
    ASSERT_TRUE(image.SaveToStream_PNG(bytes)) << c.name;
    EXPECT_EQ(image.LastFailure(), ImageFailure::Ok) << c.name << ": a success clears the reason";
  }
  // Declining the overwrite must leave the old three bytes in place, not a truncated or replaced
  // file.
  EXPECT_EQ(ReadAll(dir.File("existing")), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace velumor::testing
