/*
 * Checks how library names resolve to modules, how graphics bridge sessions start and stop, and
 * how message boxes are answered without a user. Scoped guards remap or remove library names for
 * the length of a block and put back the previous mapping, so they nest. Name mappings, the
 * session count and the message box service outlive a single call, so the tests compare counts
 * with a starting value and undo what they install.
 */
#include <gtest/gtest.h>

#include <velumor/platform/gdiplus_startup.h>
#include <velumor/platform/handles.h>
#include <velumor/platform/library.h>
#include <velumor/platform/message_box.h>

namespace velumor::platform {
namespace {

TEST(Library, NameTableMapsZlibAndTheBuiltinBridge) {
  const auto modules = LiveHandleCount(HandleKind::Module);
  for (const char* name : {"zlib1.dll", "ZLIB.DLL"}) {
    const HMODULE zlib = LoadLibraryA(name);
    ASSERT_NE(zlib, 0u) << name;
    EXPECT_NE(GetProcAddress(zlib, "crc32"), nullptr) << name;
    EXPECT_EQ(GetProcAddress(zlib, "no_such_export"), nullptr) << name;
    EXPECT_TRUE(FreeLibrary(zlib));
  }
  const HMODULE bridge = LoadLibraryA("gdiplus.dll");
  ASSERT_NE(bridge, 0u);
  // The bridge is built in: the lookup must give the address of the very function linked into this
  // program.
  EXPECT_EQ(GetProcAddress(bridge, "GdiplusStartup"), reinterpret_cast<void*>(&GdiplusStartup));
  EXPECT_TRUE(FreeLibrary(bridge));
  // The handle is already released, so a second release reports failure.
  EXPECT_FALSE(FreeLibrary(bridge));
  EXPECT_EQ(LoadLibraryA("no-such-library.so"), 0u);
  EXPECT_EQ(LiveHandleCount(HandleKind::Module), modules);
}

TEST(Library, ScopedNamesRemapAndRestore) {
  {
    testing::WithoutZlib noZlib;
    EXPECT_EQ(LoadLibraryA("zlib1.dll"), 0u);
    EXPECT_EQ(LoadLibraryA("zlib.dll"), 0u);
    {
      // The inner guard overrides the outer removal with a library that loads and exports
      // compress2 but lacks crc32, so loading succeeds and just the one lookup fails.
      testing::ScopedLibraryName fake("zlib.dll", FAKE_ZLIB_NO_CRC32);
      const HMODULE module = LoadLibraryA("zlib.dll");
      ASSERT_NE(module, 0u);
      EXPECT_EQ(GetProcAddress(module, "crc32"), nullptr);
      EXPECT_NE(GetProcAddress(module, "compress2"), nullptr);
      FreeLibrary(module);
    }
    EXPECT_EQ(LoadLibraryA("zlib.dll"), 0u) << "the inner guard restores the outer removal";
  }
  const HMODULE zlib = LoadLibraryA("zlib1.dll");
  EXPECT_NE(zlib, 0u);
  FreeLibrary(zlib);
}

TEST(GraphicsBridge, TokensAreDistinctAndShutDownOnce) {
  // Counts are compared with this starting value, so sessions already running do not matter.
  const auto running = RunningGdiplusCount();
  const GdiplusStartupInput input{};
  std::uint32_t first = 0, second = 0;
  ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
  ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(RunningGdiplusCount(), running + 2);
  GdiplusShutdown(first);
  // Repeating a shutdown must not lower the count again; otherwise the final count would end one
  // below its start.
  GdiplusShutdown(first);
  GdiplusShutdown(0xDEADu);  // unknown: nothing happens
  EXPECT_FALSE(IsGdiplusTokenLive(first));
  EXPECT_TRUE(IsGdiplusTokenLive(second));
  GdiplusShutdown(second);
  EXPECT_EQ(RunningGdiplusCount(), running);

  GdiplusStartupInput wrongVersion{};
  wrongVersion.GdiplusVersion = 2;
  std::uint32_t token = 0;
  EXPECT_NE(GdiplusStartup(&token, &wrongVersion, nullptr), Ok);
  EXPECT_NE(GdiplusStartup(&token, nullptr, nullptr), Ok);
  // Even valid input is refused while the bridge is removed, and the refusal leaves no session
  // counted.
  testing::WithoutGraphicsBridge removed;
  EXPECT_NE(GdiplusStartup(&token, &input, nullptr), Ok);
  EXPECT_EQ(LoadLibraryA("gdiplus.dll"), 0u);
  EXPECT_EQ(RunningGdiplusCount(), running);
}

TEST(MessageBox, DefaultAnswersTheDefaultButtonAndServicesPlugIn) {
  struct Case {
    std::uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
  };
  for (const Case& c : cases) EXPECT_EQ(ShowMessageBox("question", "", c.style), c.answer) << c.style;

  std::string seen;
  // The service holds a reference to the local seen, so it must be uninstalled before this test
  // returns. An empty function does that and brings the default answers back.
  SetMessageBoxService([&](std::string_view text, std::string_view, std::uint32_t) {
    seen = text;
    return IDNO;
  });
  EXPECT_EQ(ShowMessageBox("Overwrite existing file?", "", MB_YESNO), IDNO);
  EXPECT_EQ(seen, "Overwrite existing file?");
  SetMessageBoxService({});
  EXPECT_EQ(ShowMessageBox("again", "", MB_YESNO), IDYES);
}

}  // namespace
}  // namespace velumor::platform
