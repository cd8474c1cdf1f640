/*
 * Runs the command-line tool as a separate process and checks its exit code, both output streams
 * and the files it leaves. A test typically writes a small picture into its own TempDir, hands
 * RunTool a piece of shell text and compares the Result with exact strings. As a shell reads that
 * text, paths go through Quote, and redirections and pipes can be part of it; RunTool's second
 * argument replaces the start of the command. The expectations share one convention: exit code 0
 * for success, 1 for an operation that failed, and 2 for wrong usage, which adds a hint at --help.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <velumor/platform/safe_write.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/limited_folder.h"
#include "tests/support/png_readback.h"
#include "tests/support/png_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace velumor::testing {
namespace {

// 3 x 2: a translucent pixel, so that premultiplication shows in the dump.
const std::vector<std::uint32_t> kPixels = {0xFFFF0000u, 0x80FFFFFFu, 0xFF0000FFu,
                                            0x00000000u, 0xFF00FF00u, 0x40204080u};

// Checks the report first as detected, then with features switched off by options placed before
// the command word.
TEST(Cli, CapsReportsTheDetectedFlags) {
  const Result caps = RunTool("caps");
  EXPECT_EQ(caps.exitCode, 0);
  // The closing comma belongs to the pattern; without it a value such as 90 would match as well.
  EXPECT_NE(caps.out.find("\"flags\":9,"), std::string::npos) << caps.out;
  EXPECT_NE(caps.out.find("\"isZlibEnabled\":true"), std::string::npos) << caps.out;
  EXPECT_NE(caps.out.find("\"isGDIplusEnabled\":true"), std::string::npos) << caps.out;
  EXPECT_NE(RunTool("--no-zlib --no-gdiplus caps").out.find("\"isGDIplusEnabled\":false"), std::string::npos);
  EXPECT_NE(RunTool("--no-zlib caps").out.find("\"isZlibEnabled\":false"), std::string::npos);
}

TEST(Cli, InfoAndDumpShowThePixelBlockAsHeld) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  const Result info = RunTool("info " + Quote(png));
  EXPECT_EQ(info.exitCode, 0) << info.err;
  // The whole line is compared, so the order of the fields, the spacing and the final line feed
  // are fixed too.
  EXPECT_EQ(info.out, "{\"file\":\"" + png + "\",\"width\":3,\"height\":2,\"imageType\":10,\"alpha\":true}\n");

  Bytes expected;  // bottom row first, premultiplied B, G, R, A
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) {
      // The last pixel, 0x40204080, becomes red 8, green 16 and blue 32 at alpha 64, so its bytes
      // in the dump are 32, 16, 8, 64.
      const std::uint32_t p = Premultiplied(kPixels[static_cast<std::size_t>(y * 3 + x)]);
      expected.insert(expected.end(), {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)});
    }
  }
  // Every decoding path ends in the same bytes: the bridge, the decoder with zlib, its own inflater.
  for (const char* options : {"", "--no-gdiplus ", "--no-gdiplus --no-zlib "}) {
    const std::string out = dir.File("dump.bin");
    // The three passes write the same dump.bin, so from the second one on the dump needs --force.
    const Result dump = RunTool(std::string(options) + "dump --force " + Quote(png) + " " + Quote(out));
    EXPECT_EQ(dump.exitCode, 0) << options << dump.err;
    EXPECT_EQ(ReadAll(out), expected) << options;
  }
}

// Replaces a small file on a full disk, with a dump too large to fit: the new data must be
// complete before the old file is given up.
TEST(Cli, DumpOntoAFullDiskKeepsTheOldFile) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(200, 200, std::vector<std::uint32_t>(200 * 200, 0xFF336699u)));  // a 160 KB dump
  const FullDiskFolder disk;
  const std::string out = disk.File("dump.bin");
  const Bytes old = {'o', 'l', 'd'};
  WriteAll(out, old);
  const Result dump = RunTool("dump --force " + Quote(png) + " " + Quote(out));
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_EQ(dump.err, "velumor: " + out + ": no space left on device\n");
  EXPECT_EQ(ReadAll(out), old);
  // The folder holds nothing but the old file, so the failed attempt has cleaned up any temporary
  // file of its own.
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"dump.bin"});
}

TEST(Cli, ConvertWritesFilesTheEngineReadsBack) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  // The capital letters of the second name check that the extension is recognised regardless of
  // case.
  for (const char* name : {"out.png", "out.JPG"}) {
    const std::string out = dir.File(name);
    const Result convert = RunTool("convert " + Quote(png) + " " + Quote(out));
    ASSERT_EQ(convert.exitCode, 0) << name << convert.err;
    const Result info = RunTool("info " + Quote(out));
    EXPECT_EQ(info.exitCode, 0) << name;
    // Only the size is compared, because JPEG is lossy and would not give the same pixels back.
    EXPECT_NE(info.out.find("\"width\":3,\"height\":2"), std::string::npos) << name << info.out;
  }
}

// Converts one picture through several encoder choices and both lossless formats, and expects the
// same pixel block from every result.
TEST(Cli, ConvertWritesEachFormatByItsExtension) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  // This dump and the later ones all switch the bridge off, so one decoding path reads both sides
  // and a difference must come from the written file.
  const Result base = RunTool("--no-gdiplus dump " + Quote(png) + " " + Quote(dir.File("in.bin")));
  ASSERT_EQ(base.exitCode, 0) << base.err;
  for (const char* options : {"", "--encoder builtin ", "--encoder bridge ", "--png-filter 6 "}) {
    for (const char* name : {"out.png", "out.BMP"}) {
      SCOPED_TRACE(std::string(options) + name);
      const std::string out = dir.File(name);
      const bool isPng = std::string(name) == "out.png";
      // PNG and encoder options with a .bmp OUT are a usage error, so the BMP runs leave them out.
      // --force is there because each name is written once per round of options.
      const Result convert = RunTool("convert --force " + std::string(isPng ? options : "") + Quote(png) + " " + Quote(out));
      ASSERT_EQ(convert.exitCode, 0) << convert.err;
      const Bytes written = ReadAll(out);
      // Stops the test before the first byte is read from an empty file.
      ASSERT_GE(written.size(), 2u);
      // Looks at the content rather than the name: PNG files begin with byte 0x89, BMP files with
      // the letter B.
      EXPECT_EQ(written[0], isPng ? 0x89 : 'B');
      // The engine reads each file back to the very pixel block it was made from.
      const Result dump = RunTool("--no-gdiplus dump --force " + Quote(out) + " " + Quote(dir.File("out.bin")));
      ASSERT_EQ(dump.exitCode, 0) << dump.err;
      EXPECT_EQ(ReadAll(dir.File("out.bin")), ReadAll(dir.File("in.bin")));
    }
  }
}

// Runs each command twice on an existing file, first without and then with --force, so that a
// command which skips the check cannot go unnoticed.
TEST(Cli, EveryWriterReplacesAnExistingOutOnlyWithForce) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  // The command text ends just before OUT, which lets the loop insert --force at that place.
  const struct {
    std::string command;  // OUT follows
    std::string name;
  } cases[] = {
      {"convert " + Quote(png), "out.png"}, {"convert " + Quote(png), "out.bmp"}, {"convert " + Quote(png), "out.jpg"},
      {"dump " + Quote(png), "out.bin"},    {"invert " + Quote(png), "out.png"},  {"checker --size 2x2", "out.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.name);
    const std::string out = dir.File(c.name);
    const Bytes old = {'o', 'l', 'd'};
    WriteAll(out, old);
    // Standard input is empty here, so a command that tried to ask for confirmation would get no
    // answer.
    const Result refused = RunTool(c.command + " " + Quote(out) + " </dev/null");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "velumor: " + out + ": already exists (--force replaces it)\n");
    EXPECT_EQ(ReadAll(out), old);
    EXPECT_EQ(RunTool(c.command + " --force " + Quote(out)).exitCode, 0);
    // Shows that the forced run really wrote something, as an exit code of 0 alone would not.
    EXPECT_NE(ReadAll(out), old);
  }
}

// Names one file as both input and OUT. A careless writer would truncate the picture before
// reading it.
TEST(Cli, OutMayBeTheInputOnlyWithForceAndThenReplacesItWhole) {
  TempDir dir;
  const std::string self = dir.File("self.png");
  const Bytes original = PngFile(3, 2, kPixels);
  WriteAll(self, original);
  for (const char* command : {"dump", "convert", "mirror"}) {
    const Result refused = RunTool(std::string(command) + " " + Quote(self) + " " + Quote(self));
    EXPECT_EQ(refused.exitCode, 1) << command;
    EXPECT_EQ(refused.err, "velumor: " + self + ": already exists (--force replaces it)\n") << command;
    // The refusal has to leave the bytes untouched, since here they are the input as well.
    EXPECT_EQ(ReadAll(self), original) << command;
  }
  // The input is read before the new file takes its name, so the picture survives the round trip.
  const Result converted = RunTool("convert --force --encoder builtin " + Quote(self) + " " + Quote(self));
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  // Reads the translucent last pixel, which shows that alpha came through along with the colours.
  EXPECT_EQ(RunTool("pixel " + Quote(self) + " 2 1").out, "{\"x\":2,\"y\":1,\"red\":31,\"green\":63,\"blue\":127,\"alpha\":64}\n");
}

// Converts with text, time, background and filter options, then takes the PNG apart chunk by
// chunk. The later runs replace the same file to look at how texts are encoded.
TEST(Cli, PngOptionsBecomeChunksOfTheBuiltInEncoder) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  const std::string out = dir.File("out.png");
  const Result convert = RunTool("convert " + Quote(png) + " " + Quote(out) +
                                 " --png-text Title=Hi --png-text 'My Key=a value' --png-time 2024-01-02T03:04:05"
                                 " --png-background 336699 --png-filter 3");
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  const Bytes written = ReadAll(out);
  std::string report;
  // An independent checker goes first, so the byte comparisons below work on a file known to be
  // well formed.
  EXPECT_TRUE(PngcheckAccepts(written, report)) << report;
  const auto chunks = ReadChunks(written);
  // The order is part of the check: PNG requires PLTE before bKGD and tRNS, and those two before
  // IDAT. The title stands ahead of the image data, the other text behind it.
  EXPECT_EQ(ChunkTypes(written),
            (std::vector<std::string>{"IHDR", "tEXt", "PLTE", "bKGD", "tRNS", "IDAT", "tIME", "tEXt", "IEND"}));
  // A tEXt chunk holds the keyword, one zero byte and then the value, with no zero at the end.
  EXPECT_EQ(chunks[1].data, (Bytes{'T', 'i', 't', 'l', 'e', 0, 'H', 'i'}));
  // Six colours: the background becomes a seventh palette entry.
  EXPECT_EQ(Bytes(chunks[2].data.end() - 3, chunks[2].data.end()), (Bytes{0x33, 0x66, 0x99}));
  // For a palette image bKGD holds a palette index. Counting from 0, the seventh entry has index
  // 6.
  EXPECT_EQ(chunks[3].data, Bytes{6});
  // The year takes two bytes, high byte first: 2024 is 0x07E8. Month, day, hour, minute and second
  // follow with one byte each.
  EXPECT_EQ(chunks[6].data, (Bytes{0x07, 0xE8, 1, 2, 3, 4, 5}));
  // The length is given because the text contains a zero byte: 6 + 1 + 7 = 14. Without it the
  // string would end after the keyword.
  EXPECT_EQ(std::string(chunks[7].data.begin(), chunks[7].data.end()), std::string("My Key\0a value", 14));
  // One filter byte for each of the two rows. The option's number is not the PNG filter type:
  // option 3 gives type 2 here, and option 1 gives type 0 in the next test.
  EXPECT_EQ(FilterTypes(written), (Bytes{2, 2}));

  // UTF-8 text in Latin-1's range is stored as its Latin-1 bytes.
  const Result latin1 = RunTool("convert --force " + Quote(png) + " " + Quote(out) + " --png-text 'Caf\xC3\xA9=\xC3\xA0 la carte'");
  ASSERT_EQ(latin1.exitCode, 0) << latin1.err;
  const auto texts = ReadChunks(ReadAll(out));
  const PngChunk* text = FindChunk(texts, "tEXt");
  ASSERT_NE(text, nullptr);
  // The two UTF-8 bytes C3 A9 become the single byte E9, and C3 A0 becomes E0.
  EXPECT_EQ(text->data, (Bytes{'C', 'a', 'f', 0xE9, 0, 0xE0, ' ', 'l', 'a', ' ', 'c', 'a', 'r', 't', 'e'}));

  // A line feed is the one control character a text may hold.
  const Result lines = RunTool("convert --force " + Quote(png) + " " + Quote(out) + " --png-text 'Comment=a\nb'");
  ASSERT_EQ(lines.exitCode, 0) << lines.err;
  const auto lineTexts = ReadChunks(ReadAll(out));
  const PngChunk* lineText = FindChunk(lineTexts, "tEXt");
  ASSERT_NE(lineText, nullptr);
  // The explicit length counts 7 letters, the zero byte and the 3 characters of the value, which
  // makes 11.
  EXPECT_EQ(std::string(lineText->data.begin(), lineText->data.end()), std::string("Comment\0a\nb", 11));
}

// Tells from the colour type of the output which encoder wrote it: 3 is a palette image, 2 is RGB.
// An encoder named by --encoder must not be replaced by the other one, whereas a filter option
// alone still allows the bridge when zlib is off.
TEST(Cli, AForcedPngEncoderIsTheOnlyOneTried) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(2, 1, {0xFFFF0000u, 0xFF0000FFu}));  // two opaque colours: the built-in encoder writes a palette, the bridge RGB
  // A colourType of -1 marks a case that must fail and so has no file to look at; only those cases
  // have a message.
  const struct {
    std::string options;
    int exitCode;
    int colourType;
    std::string message;
  } cases[] = {
      {"", 0, 2, ""},  // no PNG option: the bridge first
      {"--encoder builtin", 0, 3, ""},
      {"--png-filter 0", 0, 3, ""},
      {"--encoder bridge", 0, 2, ""},
      {"--no-gdiplus", 0, 3, ""},
      {"--no-zlib --png-filter 0", 0, 2, ""},
      {"--no-zlib --encoder builtin", 1, -1, "the built-in encoder needs zlib, which is missing"},
      {"--no-gdiplus --encoder bridge", 1, -1, "no encoder for this format (the graphics bridge is off)"},
      {"--no-gdiplus --no-zlib", 1, -1, "no PNG encoder: zlib and the graphics bridge are both missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = dir.File("out.png");
    // Removing the last result lets the conversion run without --force and makes the later check
    // for a missing file meaningful.
    std::filesystem::remove(out);
    const Result convert = RunTool("convert " + c.options + " " + Quote(png) + " " + Quote(out));
    EXPECT_EQ(convert.exitCode, c.exitCode) << convert.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(convert.err, "velumor: " + out + ": " + c.message + "\n");
      EXPECT_FALSE(std::filesystem::exists(out));
      // A failed case has left no file, so reading its colour type would make no sense.
      continue;
    }
    EXPECT_EQ(ColourTypeOf(ReadAll(out)), c.colourType);
  }
  // The command's options may come before the command word as well.
  const std::string early = dir.File("early.png");
  // Also covers the form that joins an option to its value with an equals sign.
  const Result convert = RunTool("--encoder builtin --png-filter=1 convert " + Quote(png) + " " + Quote(early));
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(ColourTypeOf(ReadAll(early)), 3);
  // The picture is one row high, so there is a single filter byte.
  EXPECT_EQ(FilterTypes(ReadAll(early)), (Bytes{0}));
}

// Prints colours with the alpha divided out again. The fully transparent pixel must give zeros, as
// there is no alpha to divide by.
TEST(Cli, PixelPrintsTheStraightColour) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  const struct {
    const char* at;
    const char* line;
  } cases[] = {
      {"0 0", "{\"x\":0,\"y\":0,\"red\":255,\"green\":0,\"blue\":0,\"alpha\":255}\n"},
      // Stored premultiplied as 8, 16, 32 at alpha 64: (C * 255) div 64.
      {"2 1", "{\"x\":2,\"y\":1,\"red\":31,\"green\":63,\"blue\":127,\"alpha\":64}\n"},
      {"0 1", "{\"x\":0,\"y\":1,\"red\":0,\"green\":0,\"blue\":0,\"alpha\":0}\n"},
  };
  for (const auto& c : cases) {
    const Result pixel = RunTool("pixel " + Quote(png) + " " + c.at);
    EXPECT_EQ(pixel.exitCode, 0) << c.at << pixel.err;
    EXPECT_EQ(pixel.out, c.line);
  }
  // Valid positions run from 0 to 2 across and 0 to 1 down. Negative numbers have to arrive as
  // coordinates, with or without a double dash, and not be taken for options.
  for (const char* outside : {"3 0", "0 2", "-1 0", "0 -1", "-- -1 0"}) {
    const Result pixel = RunTool("pixel " + Quote(png) + " " + outside);
    EXPECT_EQ(pixel.exitCode, 1) << outside;
    EXPECT_TRUE(pixel.out.empty()) << outside;
    EXPECT_NE(pixel.err.find("lies outside the 3x2 image"), std::string::npos) << pixel.err;
  }
  // A coordinate that is no integer is wrong usage and gives 2, unlike a valid number outside the
  // picture, which gives 1.
  EXPECT_EQ(RunTool("pixel " + Quote(png) + " 1 x").exitCode, 2);
  // Begins with a dash and still counts as a value, so the message is about the number and not
  // about an unknown option.
  EXPECT_EQ(RunTool("pixel " + Quote(png) + " -0.5 0").err, "velumor: pixel: X '-0.5' is not an integer\ntry 'velumor --help'\n");
  EXPECT_EQ(RunTool("pixel " + Quote(dir.File("missing.png")) + " 0 0").exitCode, 1);
}

// Uses a dash in place of file names. Without an extension to go by, the format comes from
// --format, and PNG is written when that is absent.
TEST(Cli, DashReadsStandardInputAndWritesStandardOutput) {
  TempDir dir;
  const std::string png = dir.File("in.png"), out = dir.File("out");
  WriteAll(png, PngFile(3, 2, kPixels));
  // Each entry pairs the options with the first bytes that identify the format.
  const struct {
    const char* options;
    Bytes start;
  } formats[] = {
      {"", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
      {"--format png", {0x89, 'P', 'N', 'G'}},
      {"--format bmp", {'B', 'M'}},
      {"--format jpg", {0xFF, 0xD8, 0xFF}},
  };
  for (const auto& f : formats) {
    const Result written = RunTool("convert " + Quote(png) + " - " + f.options + " >" + Quote(out));
    EXPECT_EQ(written.exitCode, 0) << f.options << ": " << written.err;
    const Bytes bytes = ReadAll(out);
    // The comparison after this copies as many bytes as the signature has, so a shorter file must
    // stop the test here.
    ASSERT_GE(bytes.size(), f.start.size()) << f.options;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(f.start.size())), f.start) << f.options;
  }
  // Serves as the start of the command in place of the plain tool, so the arguments end up behind
  // the pipe and the picture arrives on standard input.
  const std::string fromInput = "cat " + Quote(png) + " | " + VELUMOR_TOOL;
  EXPECT_EQ(RunTool("info -", fromInput).out, "{\"file\":\"-\",\"width\":3,\"height\":2,\"imageType\":10,\"alpha\":true}\n");
  // The height is left out and follows from the proportions: 3 x 2 made 6 wide is 4 high.
  const Result resized = RunTool("resize - - --size 6x >" + Quote(out), fromInput);
  EXPECT_EQ(resized.exitCode, 0) << resized.err;
  EXPECT_NE(RunTool("info " + Quote(out)).out.find("\"width\":6,\"height\":4,"), std::string::npos) << "3 x 2 made 6 wide";
  const Result junk = RunTool("info -", "echo junk | " + std::string(VELUMOR_TOOL));
  EXPECT_EQ(junk.exitCode, 1);
  // echo adds a line feed to the four letters, which makes the 5 bytes in the message.
  EXPECT_EQ(junk.err, "velumor: standard input: too short to be a picture (5 bytes; at least 57 are needed)\n");
  // The shell can open a folder for reading, so the failure appears only when the tool reads from
  // it.
  const Result folder = RunTool("info - <" + Quote(dir.path().string()));
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.err, "velumor: standard input: is a directory\n") << "a read that fails says why";

  // A terminal gets no binary output; script(1) gives the tool one.
  const Result terminal = RunTool("", "script -qec " + Quote(std::string(VELUMOR_TOOL) + " convert " + Quote(png) + " -") + " /dev/null");
  EXPECT_EQ(terminal.exitCode, 1);
  // On the terminal made by script both output streams arrive together, so the error message has
  // to be searched for in out rather than err.
  EXPECT_NE(terminal.out.find("velumor: standard output: is a terminal (binary output refused: redirect it to a file or a pipe)"),
            std::string::npos) << terminal.out;
  // Nor is a picture awaited from a terminal.
  const Result typing = RunTool("", "script -qec " + Quote(std::string(VELUMOR_TOOL) + " info -") + " /dev/null");
  EXPECT_EQ(typing.exitCode, 1);
  EXPECT_NE(typing.out.find("velumor: standard input: is a terminal (pipe a picture in, or name a file)"), std::string::npos)
      << typing.out;

  // The second case is refused although the option and the extension agree: --format is for
  // standard output alone.
  const struct {
    std::string arguments;
    const char* reason;
  } usage[] = {
      {"convert " + Quote(png) + " - --format gif", "--format: 'gif' is not bmp, png or jpg"},
      {"convert " + Quote(png) + " " + Quote(out + ".png") + " --format png",
       "--format: only for OUT - (a file's extension names its format)"},
  };
  for (const auto& u : usage) {
    const Result bad = RunTool(u.arguments);
    EXPECT_EQ(bad.exitCode, 2) << u.arguments;
    EXPECT_EQ(bad.err, "velumor: " + std::string(u.reason) + "\ntry 'velumor --help'\n") << u.arguments;
  }
}

// Builds an icon file with two sizes, selects each by its size, and then lists the entries.
TEST(Cli, IconRequestPicksTheEntry) {
  TempDir dir;
  // Makes one square 32-bit entry. For size 16 the colour data is 16 * 16 * 4 = 1024 bytes, all
  // 0xFF, and the mask is all zero.
  auto entry = [](std::uint8_t size) {
    // Widened first, so that the products below are not limited to the range of one byte.
    const std::int32_t n = size;
    Bytes colour(static_cast<std::size_t>(n * n * 4), 0xFF);
    const Bytes mask(static_cast<std::size_t>(RowBytes(1, n) * n), 0);
    return IconEntryLayout{size, size, 1, 32, IconBitmapData(n, n, 32, {}, colour, mask)};
  };
  const std::string ico = dir.File("two.ico");
  WriteAll(ico, IconFile({entry(16), entry(32)}));
  // The request is tried before the command word and after it, with and without a bit depth.
  EXPECT_NE(RunTool("--icon 16x16 info " + Quote(ico)).out.find("\"width\":16,"), std::string::npos);
  EXPECT_NE(RunTool("info --icon 32x32x32 " + Quote(ico)).out.find("\"width\":32,"), std::string::npos);

  const Result icons = RunTool("icons " + Quote(ico));
  EXPECT_EQ(icons.exitCode, 0) << icons.err;
  // Entries are numbered from 1 in the order they have in the file, with one JSON object per line.
  EXPECT_EQ(icons.out, "{\"entry\":1,\"width\":16,\"height\":16,\"bits\":32}\n"
                       "{\"entry\":2,\"width\":32,\"height\":32,\"bits\":32}\n");
  const std::string png = dir.File("not-an-icon.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  const Result notIcon = RunTool("icons " + Quote(png));
  EXPECT_EQ(notIcon.exitCode, 1);
  EXPECT_EQ(notIcon.out, "");
  // The PNG is a valid picture, so this message is about the kind of file and not about damaged
  // data.
  EXPECT_EQ(notIcon.err, "velumor: " + png + ": is not an icon or cursor\n");
}

// Asks for help in several positions, also among file names that do not exist, and expects the
// same kind of answer: success, the full text and no error output.
TEST(Cli, HelpAndVersionGoToStandardOutput) {
  for (const char* arguments : {"--help", "-h", "info --help", "convert a -h b", "--no-zlib --help"}) {
    const Result help = RunTool(arguments);
    EXPECT_EQ(help.exitCode, 0) << arguments;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: velumor", 0), 0u) << arguments;
    EXPECT_NE(help.out.find("\n  info FILE..."), std::string::npos) << arguments;
    EXPECT_TRUE(help.err.empty()) << arguments;
    // The output options are listed once, for every command that writes an image.
    const auto options = help.out.find("\nOutput options (every command that writes an image):\n");
    EXPECT_NE(options, std::string::npos) << arguments;
    for (const char* option : {"--force", "--format", "--encoder", "--png-text", "--png-time", "--png-background", "--png-filter"}) {
      // The two spaces in front and the one behind match an option's own entry and not a mention
      // in running text such as a usage line.
      const auto listed = help.out.find("  " + std::string(option) + " ");
      EXPECT_NE(listed, std::string::npos) << option;
      // When the first and the last match are at the same place, the entry occurs exactly once.
      EXPECT_EQ(listed, help.out.rfind("  " + std::string(option) + " ")) << option;
      EXPECT_GT(listed, options) << option;
    }
  }
  for (const char* arguments : {"--version", "caps --version"}) {
    // The version macro is a string literal, so the compiler joins the three pieces into one
    // string.
    EXPECT_EQ(RunTool(arguments).out, "velumor " VELUMOR_VERSION "\n") << arguments;
  }
}

// Covers the wrong command lines in one table. The files they name are not created, so the usage
// error has to be found before the tool tries to open anything.
TEST(Cli, BadUsageNamesTheProblemInOneLineAndHintsAtHelp) {
  // The arguments are shell text inside C++ strings, so both kinds of quoting apply. '#12345' is
  // quoted because the shell would take it for a comment, and a string is split after \x01 because
  // the following b would be read as another hex digit.
  const struct {
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"", "no command given"},
      {"no-such-command", "unknown command 'no-such-command'"},
      {"infoo a", "unknown command 'infoo' (did you mean 'info'?)"},
      {"rotaet a b.png", "unknown command 'rotaet' (did you mean 'rotate'?)"},
      {"gry a b.png", "unknown command 'gry' (did you mean 'gray'?)"},
      {"-- --version", "unknown command '--version'"},
      {"info", "info: missing FILE"},
      {"dump in.png", "dump: missing OUT"},
      {"convert a b c", "convert: unexpected argument 'c'"},
      {"info --bogus a", "info: unknown option '--bogus'"},
      {"--icon", "--icon needs a value"},
      {"--icon 32 info a", "--icon: '32' is not WxH or WxHxBITS"},
      {"info --icon=32xbig a", "--icon: '32xbig' is not WxH or WxHxBITS"},
      {"info --no-zlib=yes a", "--no-zlib takes no value"},
      {"demo --seconds abc", "--seconds: 'abc' is not a number from 0 to 1000000"},
      {"demo --seconds -1", "--seconds: '-1' is out of range (a number from 0 to 1000000)"},
      {"demo --seconds 1e400", "--seconds: '1e400' is out of range (a number from 0 to 1000000)"},
      {"demo --seconds nan", "--seconds: 'nan' is not a number from 0 to 1000000"},
      {"checker b.png --size 0x10", "--size: '0x10' is out of range (1 to 65536 a side)"},
      {"checker b.png --size 70000x10", "--size: '70000x10' is out of range (1 to 65536 a side)"},
      {"checker b.png --size 99999999999x10", "--size: '99999999999x10' is out of range (1 to 65536 a side)"},
      {"checker b.png --size 10", "--size: '10' is not a size WxH"},
      {"checker b.png --size 10xy", "--size: '10xy' is not a size WxH"},
      {"demo --png out.jpg", "--png: 'out.jpg' must name a .png file"},
      {"convert a out.tga", "'out.tga': unsupported output type (supported: .png, .bmp, .jpg, .jpeg)"},
      {"convert a b.png --png-time tomorrow", "--png-time: 'tomorrow' is not now or YYYY-MM-DDTHH:MM:SS"},
      {"convert a b.png --png-time 2023-02-29T00:00:00", "--png-time: '2023-02-29T00:00:00' is not accepted"},
      {"convert a b.png --png-text Title", "--png-text: 'Title' is not KEY=VALUE"},
      {"convert a b.png --png-text =v", "--png-text: '=v' is not accepted"},
      {"convert a b.png --png-filter 7", "--png-filter: '7' is out of range (an integer from 0 to 6)"},
      {"convert a b.png --png-filter 99999999999", "--png-filter: '99999999999' is out of range (an integer from 0 to 6)"},
      {"convert a b.png --png-filter two", "--png-filter: 'two' is not an integer from 0 to 6"},
      {"pixel a 99999999999 0", "pixel: X '99999999999' is out of range"},
      {"pixel a 1.5 0", "pixel: X '1.5' is not an integer"},
      {"convert a b.png --png-background reddish", "--png-background: 'reddish' is not a colour (#RRGGBB, RRGGBB or a CSS name)"},
      {"convert a b.png --png-background '#12345'", "--png-background: '#12345' is not a colour (#RRGGBB, RRGGBB or a CSS name)"},
      {"convert a b.png --encoder gdi", "--encoder: 'gdi' is not builtin or bridge"},
      {"convert a b.jpg --png-filter 1", "convert: the --png-* and --encoder options need a .png OUT"},
      {"resize a b.bmp --size 8x8 --png-filter 2", "resize: the --png-* and --encoder options need a .png OUT"},
      {"checker b.jpg --size 2x2 --encoder builtin", "checker: the --png-* and --encoder options need a .png OUT"},
      {"invert a b.png --png-filter 9", "--png-filter: '9' is out of range (an integer from 0 to 6)"},
      {"convert a b.png --png-text 'Title=\xE6\x97\xA5\xE6\x9C\xAC'",
       "--png-text: 'Title=\xE6\x97\xA5\xE6\x9C\xAC' has characters outside Latin-1 (texts are read as UTF-8)"},
      {"convert a b.png --png-text 'Title=\xE9t\xE9'", "--png-text: 'Title=\xE9t\xE9' has characters outside Latin-1 (texts are read as UTF-8)"},
      {"convert a b.png --png-text ' Title=x'", "--png-text: the keyword of ' Title=x' starts or ends with a space, or has two together"},
      {"convert a b.png --png-text 'My  Key=x'", "--png-text: the keyword of 'My  Key=x' starts or ends with a space, or has two together"},
      {"convert a b.png --png-text K0123456789012345678901234567890123456789012345678901234567890123456789012345678=x",
       "--png-text: the keyword of 'K0123456789012345678901234567890123456789012345678901234567890123456789012345678=x' is "
       "longer than 79 characters"},
      {"convert a 'line\nbreak.tga'", "'line\\nbreak.tga': unsupported output type (supported: .png, .bmp, .jpg, .jpeg)"},
      {"pixel a -2.5 0", "pixel: X '-2.5' is not an integer"},
      {"convert a b.png --png-text Title=x --png-time now --png-background 102030 --encoder bridge",
       "convert: the --png-* options need the built-in encoder, not --encoder bridge"},
      {"--encoder=bridge checker b.png --size 2x2 --png-filter 1",
       "checker: the --png-* options need the built-in encoder, not --encoder bridge"},
      {"convert a b.png --png-text 'Title=a\x01" "b'",
       "--png-text: 'Title=a\\x01b' has a control character (only a line feed may be in the text)"},
      {"convert a b.png --png-text 'Title=a\x7f'",
       "--png-text: 'Title=a\\x7f' has a control character (only a line feed may be in the text)"},
      {"convert a b.png --png-text 'Title=a\rb'",
       "--png-text: 'Title=a\\rb' has a control character (only a line feed may be in the text)"},
      {"convert a b.png --png-text 'Ti\ntle=x'",
       "--png-text: 'Ti\\ntle=x' has a control character (only a line feed may be in the text)"},
      {"--encoder builtin info a", "info: unknown option '--encoder'"},
      {"--size 2x2 invert a b.png", "invert: unknown option '--size'"},
      {"--png-typo 1 convert a b.png", "unknown option '--png-typo'"},
  };
  for (const auto& c : cases) {
    const Result bad = RunTool(c.arguments);
    EXPECT_EQ(bad.exitCode, 2) << c.arguments;
    // Nothing may reach standard output, where a program reading the results would take it for
    // data.
    EXPECT_TRUE(bad.out.empty()) << c.arguments;
    // The whole error text is compared. Control characters in an argument appear there in escaped
    // form, so each reason stays on one line.
    EXPECT_EQ(bad.err, "velumor: " + std::string(c.reason) + "\ntry 'velumor --help'\n") << c.arguments;
  }
}

// Gives info several names in one call, then names that are hard to print or look like options. A
// failure in the middle must not stop the files after it.
TEST(Cli, InfoTakesSeveralFilesAndOptionsEndAtDoubleDash) {
  TempDir dir;
  const std::string dashed = dir.File("--odd.png");
  WriteAll(dashed, PngFile(3, 2, kPixels));
  const std::string missing = dir.File("missing.png");
  // The missing file stands between two good ones, so output for the last name shows that the loop
  // went on.
  const Result info = RunTool("info -- " + Quote(dashed) + " " + Quote(missing) + " " + Quote(dashed));
  EXPECT_EQ(info.exitCode, 1) << "one of the files failed";
  const auto line = [](const std::string& file) {
    return "{\"file\":\"" + file + "\",\"width\":3,\"height\":2,\"imageType\":10,\"alpha\":true}\n";
  };
  EXPECT_EQ(info.out, line(dashed) + line(dashed)) << "each line names its file";
  EXPECT_EQ(info.err, "velumor: " + missing + ": no such file\n") << "the failed one has its line on standard error";
  // A name with a quote, a backslash and a control character stays one valid JSON string.
  const std::string strange = dir.File("q\"b\\t\t.png");
  WriteAll(strange, PngFile(3, 2, kPixels));
  EXPECT_EQ(RunTool("info " + Quote(strange)).out, line(dir.File("q\\\"b\\\\t\\u0009.png")));
  // A control character in a name cannot split the one-line message.
  const std::string odd = dir.File("new\nline\x1b.png");
  // Messages use a different style of escaping from the JSON output: the line feed appears as \n
  // and the escape character as \x1b.
  EXPECT_EQ(RunTool("info " + Quote(odd)).err, "velumor: " + dir.File("new\\nline\\x1b.png") + ": no such file\n");
  // Changing into the folder first lets the name begin with the dashes themselves; with the folder
  // in front it would not look like an option.
  EXPECT_EQ(RunTool("info -- --odd.png", "cd " + Quote(dir.path().string()) + " && " + VELUMOR_TOOL).out, line("--odd.png"))
      << "a file name that looks like an option";
  const Result withoutDashes = RunTool("info --odd.png", "cd " + Quote(dir.path().string()) + " && " + VELUMOR_TOOL);
  // Without the double dash the same name is wrong usage, and the message tells how to pass such a
  // file.
  EXPECT_EQ(withoutDashes.exitCode, 2);
  EXPECT_EQ(withoutDashes.err, "velumor: info: unknown option '--odd.png' (a file of that name goes after --)\n"
                               "try 'velumor --help'\n");
}

// The same binary and library, placed where an unprivileged user can run them.
std::string UnprivilegedTool(const TempDir& dir) {
  namespace fs = std::filesystem;
  const fs::path tool(VELUMOR_TOOL);
  for (const auto& entry : fs::directory_iterator(tool.parent_path().parent_path())) {
    // Comparing only the beginning of the name also takes in files with a version number behind
    // .so.
    if (entry.path().filename().string().rfind("libvelumor.so", 0) == 0) {
      // Links are copied as links, so a versioned name still leads to the library file beside it
      // in the new folder.
      fs::copy(entry.path(), dir.path() / entry.path().filename(), fs::copy_options::copy_symlinks);
    }
  }
  fs::copy_file(tool, dir.path() / "velumor");
  // The user and group ids are changed and extra groups dropped, so no right of root's groups
  // remains. The result is the start of a command, ready for RunTool's second argument.
  return "env LD_LIBRARY_PATH=" + dir.path().string() + " setpriv --reuid=65534 --regid=65534 --clear-groups " +
         (dir.path() / "velumor").string();
}

// Prepares one file for each way a read can fail and expects a separate message for each, with
// nothing on standard output.
TEST(Cli, EachReasonAFileCannotBeReadHasItsOwnMessage) {
  TempDir dir;
  // The tool may run as another user, who must be able to enter this folder and start the copy
  // placed in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string junk = dir.File("junk.bin"), locked = dir.File("locked.png"), fifo = dir.File("fifo");
  const std::string huge = dir.File("huge.png"), overflowing = dir.File("overflowing.png");
  // A hundred bytes are more than the minimum length the tool asks of a picture, so this file gets
  // as far as the decoders.
  WriteAll(junk, Bytes(100, 0x5A));
  PngWriter hugePng;
  // Only the header claims 60000 x 60000 pixels; the image data is 12 bytes. The limit fits the
  // formula in the message: 67,108,863 * 32 is 2,147,483,616, just within 2^31 - 1.
  hugePng.Signature().IHDR(60000, 60000, 8, 6).IDATs(Bytes(12, 0)).IEND();
  WriteAll(huge, hugePng.bytes());
  // A chunk length that overflows the running offset: the decoder raises an error, which the
  // message-box service would show on a line of its own.
  PngWriter overflowingPng;
  // The chunk declares 2,147,483,632 bytes but holds 30. It begins after 33 bytes of signature and
  // header, so adding the declared length passes 2^31 - 1.
  overflowingPng.Signature().IHDR(2, 2, 8, 6).Chunk("tEXt", Bytes(30, 'a'), std::nullopt, 0x7FFFFFF0u);
  WriteAll(overflowing, overflowingPng.bytes());
  WriteAll(locked, PngFile(3, 2, kPixels));
  // The rights are taken away after the content is written, because an ordinary user could not
  // write the file afterwards.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Opening a named pipe for reading normally waits for a writer, so the tool has to notice the
  // file type first or this case would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {dir.File("missing.png"), "no such file"},
      {dir.path().string(), "is a directory"},
      {fifo, "not a regular file"},
      {locked, "permission denied"},
      {junk, "no decoder recognised the data"},
      {huge, "the picture (60000 x 60000 pixels) exceeds the size limit of 67,108,863 pixels (width x height x 32 bits within 2^31 - 1)"},
      {overflowing, "the PNG data is damaged: a size overflows 32 bits"},
  };
  // Root reads any file, so the permission case runs as an unprivileged user.
  const std::string tool = ::geteuid() == 0 ? UnprivilegedTool(dir) : std::string(VELUMOR_TOOL);
  for (const auto& c : cases) {
    const Result failed = RunTool("info " + Quote(c.file), tool);
    EXPECT_EQ(failed.exitCode, 1) << c.file;
    EXPECT_TRUE(failed.out.empty()) << c.file;
    EXPECT_EQ(failed.err, "velumor: " + c.file + ": " + c.message + "\n");
  }
}

// Goes through the reasons a write can fail: a missing folder, the wrong kind of target, no
// encoder, no permission, and finally a limit on the file size.
TEST(Cli, AFailedWriteSaysWhy) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  // Several cases use --force so that they get past the check for an existing file and reach the
  // reason they are about.
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"convert " + Quote(png) + " " + Quote(dir.File("no/such/out.png")),
       dir.File("no/such/out.png") + ": cannot write: its folder does not exist"},
      {"convert " + Quote(png) + " " + Quote(dir.File("folder.png")), dir.File("folder.png") + ": is a directory"},
      {"--no-gdiplus convert " + Quote(png) + " " + Quote(dir.File("x.jpg")),
       dir.File("x.jpg") + ": no encoder for this format (the graphics bridge is off)"},
      {"dump " + Quote(png) + " " + Quote(dir.File("no/out.bin")),
       dir.File("no/out.bin") + ": cannot write: its folder does not exist"},
      {"convert --force " + Quote(png) + " " + Quote(dir.File("fifo.png")), dir.File("fifo.png") + ": not a regular file"},
      {"dump --force " + Quote(png) + " /dev/null", "/dev/null: not a regular file"},
      {"convert --force " + Quote(png) + " /dev/null.bmp", "/dev/null.bmp: permission denied"},
      {"convert " + Quote(png) + " " + Quote(png + "/x.png"), png + "/x.png: cannot write: " + png + " is not a folder"},
      {"dump " + Quote(png) + " " + Quote(png + "/sub/x.bin"), png + "/sub/x.bin: cannot write: " + png + " is not a folder"},
  };
  // The folder and the pipe in the table are made here, before the loop runs; the table itself
  // only holds their names.
  std::filesystem::create_directory(dir.File("folder.png"));
  ASSERT_EQ(::mkfifo(dir.File("fifo.png").c_str(), 0666), 0);
  // As root, creating /dev/null.bmp could succeed, so the case that expects a refusal needs an
  // ordinary user.
  const std::string tool = ::geteuid() == 0 ? UnprivilegedTool(dir) : std::string(VELUMOR_TOOL);
  for (const auto& c : cases) {
    const Result failed = RunTool(c.arguments, tool);
    EXPECT_EQ(failed.exitCode, 1) << c.arguments;
    EXPECT_EQ(failed.err, "velumor: " + c.message + "\n") << c.arguments;
  }
  // A folder that takes no new file says so by the system's reason (/proc: no such file, or not
  // writable at all for an unprivileged user).
  const Result proc = RunTool("convert " + Quote(png) + " /proc/velumor-x.png");
  EXPECT_EQ(proc.exitCode, 1);
  // This run uses the plain tool and keeps the rights of the test process, so the expected reason
  // depends on who runs the test.
  EXPECT_EQ(proc.err, std::string("velumor: /proc/velumor-x.png: ") +
                          (::geteuid() == 0 ? "no such file or directory" : "permission denied") + "\n");
  // Past the file-size limit (512 bytes, so the message still fits) each writer says so and
  // leaves nothing behind.
  std::vector<std::uint32_t> noise(64 * 64);
  // Scatters the index over the colour bits and forces full alpha: index 1 gives 0xFF9E3779, index
  // 2 gives 0xFF3C6EF3. An even picture could compress to less than the limit and be written
  // without an error.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  const std::string big = dir.File("noise.png");
  WriteAll(big, PngFile(64, 64, noise));
  for (const char* out : {"big.png", "big.bmp", "big.jpg", "big.bin"}) {
    // The raw .bin output comes from dump; the other three names are formats that convert writes.
    const std::string command = std::string(out) == "big.bin" ? "dump " : "convert ";
    const Result failed = RunTool(command + Quote(big) + " " + Quote(dir.File(out)), "ulimit -f 1; " + tool);
    // Writing past the limit also raises a signal that ends a process by default, so an exit code
    // of 1 with a message shows that the tool survived it.
    EXPECT_EQ(failed.exitCode, 1) << out;
    EXPECT_EQ(failed.err, "velumor: " + dir.File(out) + ": file too large\n") << out;
    // Part of the data had already been written when the limit struck, so the partial file must
    // have been removed.
    EXPECT_FALSE(std::filesystem::exists(dir.File(out))) << out;
  }
}

// The loser of two saves to one file, and a save through a link someone else planted in a
// shared folder, say what stopped them and leave the file alone.
TEST(Cli, ASaveStoppedByAnotherWriterOrAPlantedLinkSaysSo) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  const std::string out = dir.File("out.png");
  WriteAll(out, {'o', 'l', 'd'});
  {
    platform::SafeFileWriter otherSave(out);  // holds the file as a save in progress does
    ASSERT_TRUE(otherSave.IsOpen());
    // Both a picture writer and the raw dump are tried, as each has to respect the other save.
    for (const char* command : {"convert --force ", "dump --force "}) {
      const Result lost = RunTool(command + Quote(png) + " " + Quote(out));
      EXPECT_EQ(lost.exitCode, 1) << command;
      EXPECT_EQ(lost.err, "velumor: " + out + ": is being written by another program\n") << command;
    }
  }
  // otherSave has gone out of scope without being completed, and neither it nor the refused
  // commands changed the content.
  EXPECT_EQ(ReadAll(out), (std::vector<unsigned char>{'o', 'l', 'd'}));

  if (::geteuid() != 0) return;  // planting another user's link needs root
  const std::string shared = dir.File("shared");
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  // Makes the folder writable for everyone with the sticky bit set, like a system's folder for
  // temporary files.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/out.png";
  // The link leads to out.png, so a save that followed it would overwrite the three old bytes.
  ASSERT_EQ(::symlink(out.c_str(), link.c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and change out.png instead.
  ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
  const Result refused = RunTool("convert --force " + Quote(png) + " " + Quote(link));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "velumor: " + link + ": cannot write: " + link +
                             " is another user's link in a shared folder (not followed)\n");
  // The target is checked as well, since a message alone would not prove that the link was not
  // followed.
  EXPECT_EQ(ReadAll(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
}

// Sends output to /dev/full, where each write fails for lack of space. Short output may stay in a
// buffer until the end, so the tool also has to check the final flush before it reports success.
TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  // The literals are wrapped in std::string because the element type of a braced list is deduced
  // only when its entries agree.
  for (const std::string& arguments : {"info " + Quote(png), "pixel " + Quote(png) + " 0 0", std::string("caps"),
                                      std::string("--help"), std::string("--version"),
                                      std::string("checker - --size 300x300 --format bmp")}) {  // past any buffer
    const Result full = RunTool(arguments + " >/dev/full");
    EXPECT_EQ(full.exitCode, 1) << arguments;
    // The same message is expected from text and binary output, so both must report a failed write
    // in the same way.
    EXPECT_EQ(full.err, "velumor: standard output: no space left on device\n") << arguments;
  }
}

// Spreads the common options before and after the command word, including ones the command has no
// use for.
TEST(Cli, EveryCommandTakesTheCommonOptions) {
  TempDir dir;
  const std::string out = dir.File("skin.png");
  // The tool is started without a display, so the demo cannot open a window on the desktop of
  // whoever runs the tests.
  const Result demo = RunTool("--no-zlib demo --no-gdiplus --icon 16x16 --png " + Quote(out), kToolWithoutDisplay);
  // Whether the demo succeeds is left open; the check is that its options were understood, so
  // neither code 2 nor the usage hint may appear.
  EXPECT_NE(demo.exitCode, 2) << demo.err;
  EXPECT_EQ(demo.err.find("try 'velumor --help'"), std::string::npos) << demo.err;
  // caps reads no picture, yet it has to accept the icon request instead of calling it an unknown
  // option.
  EXPECT_EQ(RunTool("caps --icon 16x16 --no-zlib").exitCode, 0);
}

}  // namespace
}  // namespace velumor::testing
