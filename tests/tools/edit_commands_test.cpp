// The tool's geometry and effect commands: each reads a PNG, and what it writes is read back
// with the engine and checked pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <velumor/image/c32bppDIB.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/pixel_image.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace velumor::testing {
namespace {

// 3 x 2, opaque (so every pixel survives the PNG round trip exactly), top row first.
const std::vector<std::uint32_t> kOpaque = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                            0xFF102030u, 0xFFFFFFFFu, 0xFF808080u};
// The values are 0xAARRGGBB, so the lowest byte is blue and Bgra takes the bytes from the bottom
// up: Source(1, 0) is 0xFF00FF00, which gives {0, 255, 0, 255}. Alpha is the constant 255 because
// every entry of kOpaque starts with FF.
Bgra Source(int x, int y) {
  const std::uint32_t p = kOpaque[static_cast<std::size_t>(y * 3 + x)];
  return {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p >> 16), 255};
}

// What one run left behind. The image is loaded only when exitCode is 0, so check that before
// reading any pixel.
struct Written {
  int exitCode;
  std::string err;
  c32bppDIB image;
};

class EditCommands : public ::testing::Test {
 protected:
  // Each test gets its own fixture and folder, so a test may overwrite in_ with another picture
  // without disturbing the others.
  void SetUp() override { WriteAll(in_, PngFile(3, 2, kOpaque)); }

  // Runs "COMMAND IN OUT.png OPTIONS" and loads what it wrote.
  void Run(const std::string& command, const std::string& options, Written& written) const {
    const std::string out = dir_.File("out.png");
    // The tool refuses to replace an existing file without --force, so the output of an earlier
    // run in the same test has to go first.
    std::filesystem::remove(out);
    // The options join the command line as they stand; a value that needs quoting carries its own
    // quotes, as '#00ff00' does.
    const Result result = RunTool(command + " " + Quote(in_) + " " + Quote(out) + " " + options);
    written.exitCode = result.exitCode;
    written.err = result.err;
    if (result.exitCode == 0) {
      EXPECT_TRUE(written.image.LoadPicture_File(out)) << command << " " << options;
    }
  }

  // Must stay declared before in_, whose initializer calls dir_.File: members are initialized in
  // the order of their declaration.
  TempDir dir_;
  std::string in_ = dir_.File("in.png");
};

TEST_F(EditCommands, EachCommandWritesTheChangedPicture) {
  struct Case {
    std::string command, options;
    int width, height;
    // Gives the colour wanted at a pixel of the output, so each lambda maps output coordinates
    // back to the source. For --angle 90 the output's (0, 0) is Source(0, 1): the bottom-left
    // pixel moves to the top left, a clockwise turn.
    std::function<Bgra(int, int)> expected;
  };
  // The sum is scaled by 255 and rounded before the integer division cuts it. Green gives 149.685,
  // then 38170, then 149. Rounding at the larger scale keeps a float sum a hair below 128 from
  // ending as 127.
  const auto gray = [](int x, int y) {  // formula 0 on the opaque bytes
    const Bgra s = Source(x, y);
    const float sum = (s[0] * 0.114f + s[1] * 0.587f) + s[2] * 0.299f;
    const auto g = static_cast<std::uint8_t>(static_cast<int>(std::nearbyint(sum * 255.0f)) / 255);
    return Bgra{g, g, g, 255};
  };
  // The resize rows all double the 3 x 2 source exactly, so each source pixel becomes a 2 x 2
  // block and x / 2, y / 2 finds it without blended colours. The --fit rows take the smaller of
  // the two ratios: 9x4 allows 3 across but 2 down, and 6x100 allows 2 across but 50 down, so both
  // give 6 x 4.
  const Case cases[] = {
      {"resize", "--size 6x4", 6, 4, [](int x, int y) { return Source(x / 2, y / 2); }},
      // One side keeps the 3:2 aspect ratio; --fit takes the largest size of that shape in the box.
      {"resize", "--size 6x", 6, 4, [](int x, int y) { return Source(x / 2, y / 2); }},
      {"resize", "--size x4", 6, 4, [](int x, int y) { return Source(x / 2, y / 2); }},
      {"resize", "--fit 9x4", 6, 4, [](int x, int y) { return Source(x / 2, y / 2); }},
      {"resize", "--fit 6x100", 6, 4, [](int x, int y) { return Source(x / 2, y / 2); }},
      {"mirror", "", 3, 2, [](int x, int y) { return Source(2 - x, y); }},
      {"mirror", "--y", 3, 2, [](int x, int y) { return Source(x, 1 - y); }},
      {"mirror", "--x --y", 3, 2, [](int x, int y) { return Source(2 - x, 1 - y); }},
      {"rotate", "--angle 90", 2, 3, [](int x, int y) { return Source(y, 1 - x); }},
      {"rotate", "--angle=-90", 2, 3, [](int x, int y) { return Source(2 - y, x); }},
      {"rotate", "--angle 180", 3, 2, [](int x, int y) { return Source(2 - x, 1 - y); }},
      // Without the graphics bridge: the software rotation and resampler, the built-in encoder.
      {"rotate", "--angle 90 --no-gdiplus", 2, 3, [](int x, int y) { return Source(y, 1 - x); }},
      {"resize", "--size 6x4 --no-gdiplus --png-filter 4", 6, 4, [](int x, int y) { return Source(x / 2, y / 2); }},
      {"gray", "", 3, 2, gray},
      {"gray", "--formula 0", 3, 2, gray},
      {"invert", "", 3, 2,
       [](int x, int y) {
         // Only the three colours are inverted; alpha stays 255. Red {0, 0, 255} becomes cyan
         // {255, 255, 0}.
         const Bgra s = Source(x, y);
         return Bgra{static_cast<std::uint8_t>(255 - s[0]), static_cast<std::uint8_t>(255 - s[1]),
                     static_cast<std::uint8_t>(255 - s[2]), 255};
       }},
      {"transparent", "--color 00FF00", 3, 2,
       [](int x, int y) { return x == 1 && y == 0 ? Bgra{0, 0, 0, 0} : Source(x, y); }},
      // The same colour as #RRGGBB and by its CSS name, in any case.
      {"transparent", "--color '#00ff00'", 3, 2,
       [](int x, int y) { return x == 1 && y == 0 ? Bgra{0, 0, 0, 0} : Source(x, y); }},
      {"transparent", "--color Lime", 3, 2,
       [](int x, int y) { return x == 1 && y == 0 ? Bgra{0, 0, 0, 0} : Source(x, y); }},
      {"transparent", "--color gray", 3, 2,
       [](int x, int y) { return x == 2 && y == 1 ? Bgra{0, 0, 0, 0} : Source(x, y); }},
      {"trim", "", 3, 2, Source},  // nothing transparent to cut away
  };
  for (const Case& c : cases) {
    // A new Written for each case, so no picture from the case before can be compared by mistake.
    Written written;
    Run(c.command, c.options, written);
    ASSERT_EQ(written.exitCode, 0) << c.command << " " << c.options << ": " << written.err;
    // The size is asserted before the pixel loops because they run over the expected width and
    // height, and a smaller picture would be read outside its bounds.
    ASSERT_EQ(written.image.Width(), c.width) << c.command << " " << c.options;
    ASSERT_EQ(written.image.Height(), c.height) << c.command << " " << c.options;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // All four bytes are compared, so a pixel made transparent must read back as {0, 0, 0, 0},
        // with its colour cleared as well as its alpha.
        EXPECT_EQ(GetBgra(written.image, x, y), c.expected(x, y)) << c.command << " " << c.options << " " << x << "," << y;
      }
    }
  }
}

TEST_F(EditCommands, TrimRotateAndShadowSizeTheirCanvas) {
  // 6 x 5 with one opaque pixel at (2, 1) and a half-transparent one at (4, 3).
  std::vector<std::uint32_t> sparse(30, 0);
  // Rows are 6 wide, so (2, 1) is entry 8 and (4, 3) is entry 22.
  sparse[1 * 6 + 2] = 0xFF0000FFu;
  sparse[3 * 6 + 4] = 0x80FF0000u;
  WriteAll(in_, PngFile(6, 5, sparse));
  Written trimmed;
  Run("trim", "", trimmed);
  ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err;
  // The visible pixels span columns 2 to 4 and rows 1 to 3, hence 3 x 3. The half-transparent
  // pixel has to count as visible; without it the result would be 1 x 1.
  EXPECT_EQ(trimmed.image.Width(), 3);
  EXPECT_EQ(trimmed.image.Height(), 3);
  // The opaque pixel was at (2, 1), the corner of the kept area, so it moves to (0, 0).
  EXPECT_EQ(GetBgra(trimmed.image, 0, 0), (Bgra{255, 0, 0, 255}));

  // A quarter turn keeps the picture's own transparent edges: the canvas is 5 x 6.
  Written turned;
  Run("rotate", "--angle 270", turned);
  ASSERT_EQ(turned.exitCode, 0) << turned.err;
  EXPECT_EQ(turned.image.Width(), 5);
  EXPECT_EQ(turned.image.Height(), 6);
  // A pixel (x, y) of the 6-wide source lands at (y, 5 - x), which takes (2, 1) to (1, 3).
  EXPECT_EQ(GetBgra(turned.image, 1, 3), (Bgra{255, 0, 0, 255}));  // (2, 1) turned back a quarter

  // 30 degrees: the canvas holds the turned 6 x 5 rectangle (about 7.7 x 7.3).
  Run("rotate", "--angle 30", turned);
  ASSERT_EQ(turned.exitCode, 0) << turned.err;
  // 6 cos 30 + 5 sin 30 is about 7.70 and 6 sin 30 + 5 cos 30 about 7.33. Both round up to 8;
  // fewer pixels would cut a corner off, and 9 allows for one spare.
  EXPECT_GE(turned.image.Width(), 8);
  EXPECT_LE(turned.image.Width(), 9);
  EXPECT_GE(turned.image.Height(), 8);
  EXPECT_LE(turned.image.Height(), 9);

  // The shadow's canvas is larger by 2 x depth; the image sits on it at (depth, depth).
  WriteAll(in_, PngFile(3, 2, kOpaque));
  Written shadowed;
  Run("shadow", "--depth 2 --color 0000FF --opacity 50", shadowed);
  ASSERT_EQ(shadowed.exitCode, 0) << shadowed.err;
  ASSERT_EQ(shadowed.image.Width(), 7);
  ASSERT_EQ(shadowed.image.Height(), 6);
  // The picture's opaque first pixel hides the shadow beneath it, so its colour must be unchanged.
  EXPECT_EQ(GetBgra(shadowed.image, 2, 2), Source(0, 0));
  const Bgra corner = GetBgra(shadowed.image, 0, 0);  // blue, translucent, from the blur alone
  EXPECT_GT(corner[3], 0);
  EXPECT_LT(corner[3], 255);
  // The bytes are blue, green, red: a shadow of colour 0000FF may leave nothing in the last two.
  EXPECT_EQ(corner[1], 0);
  EXPECT_EQ(corner[2], 0);
}

TEST_F(EditCommands, CheckerWritesABoardOfTheGivenSize) {
  const std::string out = dir_.File("board.png");
  const Result result = RunTool("checker " + Quote(out) + " --size 10x6 --cell 4");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  c32bppDIB board;
  ASSERT_TRUE(board.LoadPicture_File(out));
  ASSERT_EQ(board.Width(), 10);
  ASSERT_EQ(board.Height(), 6);
  const Bgra white{255, 255, 255, 255}, light{0xC0, 0xC0, 0xC0, 255};
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      // A 10 x 6 board does not divide evenly by 4, so the last column and row of cells are cut to
      // 2 pixels. At (9, 5) the cell is (2, 1), whose odd sum makes it light.
      EXPECT_EQ(GetBgra(board, x, y), (x / 4 + y / 4) % 2 == 0 ? white : light) << x << "," << y;
    }
  }
}

// Exit code 2 stands for a command line that cannot be accepted, 1 for a valid one whose work
// fails.
TEST_F(EditCommands, FailuresFollowTheExitCodeContract) {
  const std::string out = Quote(dir_.File("out.png"));
  struct Case {
    std::string arguments;
    int exitCode;
    std::string message;  // part of standard error
  };
  // Four zero pixels make a 2 x 2 picture with nothing visible, which leaves trim no area to keep.
  std::vector<std::uint32_t> clear(4, 0);
  const std::string transparent = dir_.File("clear.png");
  WriteAll(transparent, PngFile(2, 2, clear));
  // In the 65536x20000 row each side is within range, so the arguments pass; the failure comes
  // from the block of 65536 x 20000 x 4 bytes, about 5.2 billion, and the code is therefore 1.
  const Case cases[] = {
      {"resize " + Quote(in_) + " " + out, 2, "resize: one of --size WxH and --fit WxH is required"},
      {"resize " + Quote(in_) + " " + out + " --size 0x4", 2, "--size"},
      {"resize " + Quote(in_) + " " + out + " --size x", 2, "--size: 'x' names no side"},
      {"resize " + Quote(in_) + " " + out + " --fit 6x", 2, "--fit: '6x' is not a box WxH"},
      {"resize " + Quote(in_) + " " + out + " --fit 6", 2, "--fit: '6' is not a box WxH"},
      {"resize " + Quote(in_) + " " + out + " --fit 0x6", 2, "--fit: '0x6' is out of range (1 to 65536 a side)"},
      {"resize " + Quote(in_) + " " + out + " --size 70000x", 2, "--size: '70000x' is out of range (1 to 65536 a side)"},
      {"resize " + Quote(in_) + " " + out + " --size -5x4", 2, "--size: '-5x4' is out of range (1 to 65536 a side)"},
      {"resize " + Quote(in_) + " " + out + " --size 6xa", 2, "--size: '6xa' is not a size WxH, Wx or xH"},
      {"resize " + Quote(in_) + " " + out + " --size 65536x20000", 1,
       "could not be resized to 65536 x 20000 (a picture's pixel block is limited to 2 GB, 4 bytes a pixel)"},
      {"rotate " + Quote(in_) + " " + out + " --angle 40000", 2, "--angle: '40000' is out of range (a number from -36000 to 36000)"},
      {"resize " + Quote(in_) + " " + out + " --size 6x4 --fit 6x4", 2, "one of --size WxH and --fit WxH"},
      {"transparent " + Quote(in_) + " " + out, 2, "--color COLOUR is required"},
      {"transparent " + Quote(in_) + " " + out + " --color reddish", 2, "--color"},
      {"rotate " + Quote(in_) + " " + out, 2, "--angle DEG is required"},
      {"gray " + Quote(in_) + " " + out + " --formula 8", 2, "--formula"},
      {"shadow " + Quote(in_) + " " + out + " --depth 11", 2, "--depth"},
      {"mirror " + Quote(in_) + " " + Quote(dir_.File("out.gif")), 2, "unsupported output type"},
      {"checker " + out, 2, "--size WxH is required"},
      {"invert " + Quote(dir_.File("missing.png")) + " " + out, 1, "missing.png: no such file"},
      {"trim " + Quote(transparent) + " " + out, 1, "no visible pixel"},
      {"invert " + Quote(in_) + " " + Quote(dir_.File("no/such/folder.png")), 1, "folder does not exist"},
  };
  for (const Case& c : cases) {
    const Result result = RunTool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << ": " << result.err;
  }
  // The cases that name out.png share this one path, so a file left by any of them shows up here.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.png")));

  const Result help = RunTool("--help");
  for (const char* command : {"resize", "trim", "mirror", "rotate", "gray", "invert", "transparent", "shadow", "checker"}) {
    // The name must open a help line after two spaces and be followed by a space; a mention inside
    // another command's text does not count.
    EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace velumor::testing
