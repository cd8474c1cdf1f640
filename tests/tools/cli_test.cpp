#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/decoders/picture_fixtures.h"
#include "tests/support/limited_folder.h"
#include "tests/support/temp_dir.h"

namespace velumor::testing {
namespace {

struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

Result RunTool(const std::string& arguments) {
  TempDir scratch;
  const std::string errFile = scratch.File("stderr");
  const std::string command = std::string(VELUMOR_TOOL) + " " + arguments + " 2>" + errFile;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pipe ? ::pclose(pipe) : -1;
  const auto err = ReadAll(errFile);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, std::string(err.begin(), err.end())};
}

// 3 x 2: a translucent pixel, so that premultiplication shows in the dump.
const std::vector<std::uint32_t> kPixels = {0xFFFF0000u, 0x80FFFFFFu, 0xFF0000FFu,
                                            0x00000000u, 0xFF00FF00u, 0x40204080u};

std::string Quote(const std::string& path) { return "'" + path + "'"; }

TEST(Cli, CapsReportsTheDetectedFlags) {
  const Result caps = RunTool("caps");
  EXPECT_EQ(caps.exitCode, 0);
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
  EXPECT_EQ(info.out, "{\"width\":3,\"height\":2,\"imageType\":10,\"alpha\":true}\n");

  Bytes expected;  // bottom row first, premultiplied B, G, R, A
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint32_t p = Premultiplied(kPixels[static_cast<std::size_t>(y * 3 + x)]);
      expected.insert(expected.end(), {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)});
    }
  }
  // Every decoding path ends in the same bytes: the bridge, the decoder with zlib, its own inflater.
  for (const char* options : {"", "--no-gdiplus ", "--no-gdiplus --no-zlib "}) {
    const std::string out = dir.File("dump.bin");
    const Result dump = RunTool(std::string(options) + "dump " + Quote(png) + " " + Quote(out));
    EXPECT_EQ(dump.exitCode, 0) << options << dump.err;
    EXPECT_EQ(ReadAll(out), expected) << options;
  }
}

TEST(Cli, DumpOntoAFullDiskKeepsTheOldFile) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(200, 200, std::vector<std::uint32_t>(200 * 200, 0xFF336699u)));  // a 160 KB dump
  const FullDiskFolder disk;
  const std::string out = disk.File("dump.bin");
  const Bytes old = {'o', 'l', 'd'};
  WriteAll(out, old);
  const Result dump = RunTool("dump " + Quote(png) + " " + Quote(out));
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_EQ(dump.err, "velumor: " + out + ": cannot write\n");
  EXPECT_EQ(ReadAll(out), old);
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"dump.bin"});
}

TEST(Cli, ConvertWritesFilesTheEngineReadsBack) {
  TempDir dir;
  const std::string png = dir.File("in.png");
  WriteAll(png, PngFile(3, 2, kPixels));
  for (const char* name : {"out.png", "out.JPG"}) {
    const std::string out = dir.File(name);
    const Result convert = RunTool("convert " + Quote(png) + " " + Quote(out));
    ASSERT_EQ(convert.exitCode, 0) << name << convert.err;
    const Result info = RunTool("info " + Quote(out));
    EXPECT_EQ(info.exitCode, 0) << name;
    EXPECT_NE(info.out.find("\"width\":3,\"height\":2"), std::string::npos) << name << info.out;
  }
  EXPECT_EQ(RunTool("convert " + Quote(png) + " " + Quote(dir.File("out.tga"))).exitCode, 2);
  EXPECT_EQ(RunTool("--no-gdiplus convert " + Quote(png) + " " + Quote(dir.File("x.png"))).exitCode, 1)
      << "without the bridge there is no PNG writer yet";
}

TEST(Cli, IconRequestPicksTheEntry) {
  TempDir dir;
  auto entry = [](std::uint8_t size) {
    const std::int32_t n = size;
    Bytes colour(static_cast<std::size_t>(n * n * 4), 0xFF);
    const Bytes mask(static_cast<std::size_t>(RowBytes(1, n) * n), 0);
    return IconEntryLayout{size, size, 1, 32, IconBitmapData(n, n, 32, {}, colour, mask)};
  };
  const std::string ico = dir.File("two.ico");
  WriteAll(ico, IconFile({entry(16), entry(32)}));
  EXPECT_NE(RunTool("--icon 16x16 info " + Quote(ico)).out.find("\"width\":16,"), std::string::npos);
  EXPECT_NE(RunTool("info --icon 32x32x32 " + Quote(ico)).out.find("\"width\":32,"), std::string::npos);
  EXPECT_EQ(RunTool("--icon 32 info " + Quote(ico)).exitCode, 2);
  EXPECT_EQ(RunTool("--icon 32xbig info " + Quote(ico)).exitCode, 2);
}

TEST(Cli, UnreadableFilesAndBadUsage) {
  TempDir dir;
  const std::string junk = dir.File("junk.bin");
  WriteAll(junk, Bytes(100, 0x5A));
  const Result failed = RunTool("info " + Quote(junk));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(failed.out.empty());
  EXPECT_EQ(failed.err, "velumor: " + junk + ": no decoder could read this file\n");

  EXPECT_EQ(RunTool("--version").out, "velumor " VELUMOR_VERSION "\n");
  for (const char* usage : {"", "no-such-command", "info", "dump " , "info a b", "--icon"}) {
    const Result bad = RunTool(usage);
    EXPECT_EQ(bad.exitCode, 2) << usage;
    EXPECT_EQ(bad.err.rfind("usage: velumor", 0), 0u) << usage;
  }
}

}  // namespace
}  // namespace velumor::testing
