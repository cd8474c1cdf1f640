// The Skin control without a display: properties, persistence, composition and the preview.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <velumor/control/Skin.h>
#include <velumor/control/host_form.h>
#include <velumor/platform/files.h>
#include "tests/control/skin_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/limited_folder.h"
#include "tests/support/temp_dir.h"

namespace velumor::testing {

// The control deletes its preview file once it is loaded, so this is the one moment when a test
// can capture the contents and permissions. The three lists grow together, one entry for each
// load.
FormPicture RecordingContainer::LoadPictureFile(const std::string& path) {
  loaded.push_back(path);
  const auto bytes = ReadAll(path);
  loadedBytes.emplace_back(bytes.begin(), bytes.end());
  struct stat info{};
  // lstat describes a link itself rather than its target. The mask drops the file type and keeps
  // the permission bits; 0 stands for a file that could not be examined.
  loadedModes.push_back(::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0);
  return platform::OleLoadPicture(loadedBytes.back());
}

// Notes the path and then really deletes, so tests can check both the request and the folder
// afterwards.
bool RecordingContainer::DeleteFile(const std::string& path) {
  deleted.push_back(path);
  return platform::DeleteFileA(path);
}

namespace {

TEST(SkinProperties, NewControlHasTheDocumentedValuesAndStoresNoKeys) {
  RecordingContainer container;
  Skin skin(container);
  skin.InitProperties();
  EXPECT_EQ(skin.OpacityTotal(), 255);
  EXPECT_EQ(skin.OpacityInner(), 100);
  EXPECT_EQ(skin.InnerXPos(), 0.0f);
  EXPECT_EQ(skin.ImageOuterPath(), "");
  EXPECT_EQ(skin.TransparentColor(), 0u);
  EXPECT_EQ(skin.ParentHwnd(), 0);
  EXPECT_FALSE(skin.SkinActive());
  PropertyBag bag;
  // A key of someone else's shows that writing a control with default values neither adds to the
  // bag nor clears it.
  bag.WriteProperty("Other", std::string("kept"), std::string());
  skin.WriteProperties(bag);
  EXPECT_EQ(bag.size(), 1u) << "defaults are never written";
}

TEST(SkinProperties, SavingAndReloadingKeepsEveryValue) {
  TempDir dir;
  // No images are registered, so the paths have to survive as plain text even though nothing is
  // served for them.
  ImageFiles files;
  RecordingContainer container;  // design mode
  container.folder = dir.path().string();
  {
    Skin skin(container);
    skin.InitProperties();
    // Quotes, a line break, a backslash and a non-ASCII letter all have to survive the bag's
    // one-line-per-property text format.
    skin.ImageOuterPath("outer = \"skin\".png\nsecond line \\ é");
    skin.ImageInnerPath("inner.png");
    // 0.1 has no exact binary form, so the exact comparison after reloading fails if the file
    // holds too few digits.
    skin.InnerXPos(0.1f);
    skin.InnerYPos(-12.75f);
    skin.OpacityTotal(0);
    skin.OpacityInner(150);
    EXPECT_EQ(container.changed, (std::vector<std::string>{"ImageOuterPath", "ImageInnerPath", "InnerXPos",
                                                           "InnerYPos", "OpacityTotal", "OpacityInner"}));
    PropertyBag bag;
    skin.WriteProperties(bag);
    EXPECT_EQ(bag.size(), 6u);
    ASSERT_TRUE(bag.SaveToFile(dir.File("form.bag")));
  }
  PropertyBag reloaded;
  ASSERT_TRUE(reloaded.LoadFromFile(dir.File("form.bag")));
  Skin again(container);
  again.InitProperties();
  again.ReadProperties(reloaded);
  EXPECT_EQ(again.ImageOuterPath(), "outer = \"skin\".png\nsecond line \\ é");
  EXPECT_EQ(again.ImageInnerPath(), "inner.png");
  EXPECT_EQ(again.InnerXPos(), 0.1f);
  EXPECT_EQ(again.InnerYPos(), -12.75f);
  EXPECT_EQ(again.OpacityTotal(), 0);
  EXPECT_EQ(again.OpacityInner(), 150);
  EXPECT_FALSE(again.SkinActive()) << "design mode never activates";
  EXPECT_EQ(container.picture, nullptr) << "reading clears the form's picture";
}

TEST(SkinProperties, ReadingToleratesForeignBagContents) {
  TempDir dir;
  // Each line is wrong in its own way: a number too large for a byte, text for a number, not a
  // number, no separator, trailing junk, an unknown escape and a number for text. The file still
  // loads as a whole, and the damage stays limited to the property concerned.
  WriteAll(dir.File("odd.bag"), [] {
    const std::string text =
        "OpacityTotal=f:300\nOpacityInner=s:abc\nInnerXPos=f:nan\nno equals sign\nInnerYPos=f:7junk\n"
        "ImageInnerPath=s:bad\\escape\nImageOuterPath=f:3\n";
    return std::vector<unsigned char>(text.begin(), text.end());
  }());
  PropertyBag bag;
  ASSERT_TRUE(bag.LoadFromFile(dir.File("odd.bag")));
  RecordingContainer container;
  Skin skin(container);
  skin.InitProperties();
  skin.ReadProperties(bag);
  EXPECT_EQ(skin.OpacityTotal(), 255) << "out-of-range opacities are held to a byte";
  EXPECT_EQ(skin.OpacityInner(), 100) << "a text where a number belongs is skipped";
  EXPECT_EQ(skin.InnerXPos(), 0.0f);
  EXPECT_EQ(skin.InnerYPos(), 0.0f);
  EXPECT_EQ(skin.ImageInnerPath(), "");
  EXPECT_EQ(skin.ImageOuterPath(), "");
  PropertyBag big;
  // One byte over the limit is enough to refuse the whole file.
  WriteAll(dir.File("big.bag"), std::vector<unsigned char>(PropertyBag::kMaxFileBytes + 1, 'x'));
  EXPECT_FALSE(big.LoadFromFile(dir.File("big.bag")));
  EXPECT_FALSE(big.LoadFromFile(dir.File("missing.bag")));
  EXPECT_FALSE(big.LoadFromFile(dir.path().string())) << "a folder reads as nothing, not as an empty bag";
}

TEST(SkinProperties, ResizeSnapsBackToTheGlyph) {
  RecordingContainer container;
  Skin skin(container);
  // One dimension is asked for above the fixed size and one below it, so both directions snap
  // back.
  skin.Resize(2000, 15);
  EXPECT_EQ(skin.Width(), 510);
  EXPECT_EQ(skin.Height(), 510);
}

TEST(SkinActivation, ParentHwndIsTakenOnceFromTheFirstNonZeroHandle) {
  RecordingContainer container;
  container.userMode = true;
  Skin skin(container);
  // A zero handle activates the skin but does not use up the one assignment, so the next call can
  // still set 0x5000. After that 0x7000 is ignored, and the skin window keeps the first handle as
  // well.
  skin.ActivateSkin(0);
  EXPECT_EQ(skin.ParentHwnd(), 0);
  EXPECT_TRUE(skin.SkinActive());
  skin.ActivateSkin(0x5000);
  EXPECT_EQ(skin.ParentHwnd(), 0x5000);
  skin.ActivateSkin(0x7000);
  EXPECT_EQ(skin.ParentHwnd(), 0x5000);
  ASSERT_NE(skin.SkinWindow(), nullptr);
  EXPECT_EQ(skin.SkinWindow()->ContainerHwnd(), 0x5000);
  skin.UnloadSkin();
  EXPECT_FALSE(skin.SkinActive());
  EXPECT_EQ(skin.SkinWindow(), nullptr);
  skin.UpdateSkinChanges();  // nothing to update: no effect, no failure
  skin.SetFocus();
}

// The composed skin: the inner image over the outer one by the renderer's percentage.
TEST(SkinComposition, OpacityInnerIsAPercentageThatWrapsAtOneHundred) {
  ImageFiles files;
  files.Add("outer", 40, 30, [](int, int) { return Premultiplied(0, 0, 200, 255); });
  files.Add("inner", 10, 10, [](int, int) { return Premultiplied(255, 255, 255, 255); });
  struct Case {
    float opacityInner;
    int constant;  // the constant alpha the percentage stands for
  };
  // Above one hundred only the remainder counts: 150 leaves 50 and gives 127, and 255 leaves 55
  // and gives 140. A non-zero multiple of one hundred means fully opaque, not invisible, so 100
  // and 200 both give 255, while 0 draws nothing.
  for (const Case c : {Case{100, 255}, Case{150, 127}, Case{50, 127}, Case{255, 140}, Case{0, 0}, Case{200, 255}}) {
    c32bppDIB outer;
    ComposeSkinImage(outer, "outer", "inner", 5.5f, 3, c.opacityInner);
    ASSERT_EQ(outer.Width(), 40);
    const Bgra inside = PixelOf(outer, 6, 4);  // 5.5 rounds half to even: x 6 is the inner's first column
    const Bgra left = PixelOf(outer, 5, 4);
    // The expected blend for one channel. With constant 127, white over the outer's blue of 200
    // gives 127 + 200 * 128 / 255, about 227, and over its red of 0 gives 127. The checks allow a
    // difference of 1 for the renderer's own rounding.
    const auto over = [&](int src, int dst) {
      return static_cast<int>(std::lround(src * c.constant / 255.0 + dst * (255 - c.constant) / 255.0));
    };
    EXPECT_NEAR(inside[2], over(255, 0), 1) << c.opacityInner;
    EXPECT_NEAR(inside[0], over(255, 200), 1) << c.opacityInner;
    EXPECT_EQ(inside[3], 255);
    EXPECT_EQ(left[0], 200) << "outside the inner image the outer is untouched";
  }
  c32bppDIB outer;
  // Placed at (35, -4), the 10 x 10 inner image would span x 35 to 44 and y -4 to 5. Only x 35 to
  // 39 and y 0 to 5 lie on the outer image, so column 34 stays as it was.
  ComposeSkinImage(outer, "outer", "inner", 35, -4, 100);
  EXPECT_EQ(PixelOf(outer, 39, 0), Premultiplied(255, 255, 255, 255)) << "an inner image over the edge is cut";
  EXPECT_EQ(PixelOf(outer, 34, 0)[0], 200);
  ComposeSkinImage(outer, "outer", "missing", 0, 0, 100);
  EXPECT_EQ(PixelOf(outer, 0, 0)[0], 200) << "a missing inner image draws nothing";
  // outer still holds the skin from the call before, so the zero handle shows that it was emptied
  // and not just left alone.
  ComposeSkinImage(outer, "missing", "inner", 0, 0, 100);
  EXPECT_EQ(outer.Handle(), 0u) << "a missing outer image leaves the skin empty";
}

// Sets an environment variable for a scope, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned. An empty
    // optional means the variable was not set, which the destructor restores by unsetting it
    // rather than leaving it empty. The name is kept as a pointer only, so it must outlive the
    // object.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a later change.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The design-time preview, with the user's runtime folder at runtime and a library folder that
// may not be written.
struct PreviewSetUp {
  // The folders come first because xdg is initialized from runtime. Members are destroyed in
  // reverse, so the variable is put back before the folder it names is removed.
  TempDir runtime, library;
  ScopedEnvironment xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
  ImageFiles files;
  RecordingContainer container;
  PreviewSetUp() {
    files.Add("outer", 40, 30, OuterSkin);
    container.folder = library.path().string();
    // The owner may list and enter the library folder but not create files in it, so a preview
    // aimed there would fail.
    std::filesystem::permissions(library.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  // Runs before the members are destroyed, so the library folder is writable again when TempDir
  // comes to clean it up.
  ~PreviewSetUp() { std::filesystem::permissions(library.path(), std::filesystem::perms::owner_all); }
};

TEST(SkinPreview, DesignModeWritesAPrivateJpegShowsItAndRemovesIt) {
  PreviewSetUp setUp;
  RecordingContainer& container = setUp.container;
  // Taken once the folders and the loader exist, so that only what the previews leave open is
  // measured.
  const HandleSnapshot handles;
  {
    Skin skin(container);
    skin.InitProperties();
    // In design mode, setting the path composes and shows a preview at once; no further call is
    // needed.
    skin.ImageOuterPath("outer");
    ASSERT_EQ(container.loaded.size(), 1u);
    // The file is already gone here, so its mode and contents are checked from what the container
    // recorded during the load.
    const std::filesystem::path temp = container.loaded[0];
    EXPECT_EQ(temp.parent_path(), setUp.runtime.path()) << "in the user's runtime folder, not the library's";
    // rfind limited to position 0 is a test for a prefix.
    EXPECT_EQ(temp.filename().string().rfind("velumor-preview-", 0), 0u) << temp;
    EXPECT_EQ(temp.extension(), ".jpg");
    EXPECT_EQ(container.loadedModes[0], 0600u) << "readable by its owner only";
    ASSERT_GE(container.loadedBytes[0].size(), 3u);
    EXPECT_EQ(container.loadedBytes[0][0], 0xFF) << "a JPEG stream";
    EXPECT_EQ(container.loadedBytes[0][1], 0xD8);
    EXPECT_EQ(container.deleted, std::vector<std::string>{temp.string()});
    ASSERT_NE(container.picture, nullptr) << "the designer shows the preview on the form";
    EXPECT_EQ(container.picture->Type(), platform::PICTYPE_BITMAP);
    EXPECT_EQ(container.picture->Width(), platform::PixelsToHimetric(40, true)) << "the composed outer image";
    // Moving the inner image triggers a second preview, even though no inner image is set.
    skin.InnerXPos(4);  // every preview cleans up after itself
    ASSERT_EQ(container.loaded.size(), 2u);
    EXPECT_NE(container.loaded[1], container.loaded[0]) << "each preview gets a name of its own";
    EXPECT_TRUE(std::filesystem::is_empty(setUp.runtime.path()));
  }
  // The container still owns the last preview picture after the control is gone, so it is released
  // before handles are compared.
  container.picture.reset();
  handles.ExpectUnchanged("after previews");
}

TEST(SkinPreview, FilesLeftBehindAndLinksAreNeverFollowedOrReplaced) {
  PreviewSetUp setUp;
  const std::string victim = setUp.runtime.File("victim.txt");
  WriteAll(victim, {'k', 'e', 'e', 'p'});
  // An old preview left by a crash, and links an attacker placed where previews used to go.
  WriteAll(setUp.runtime.File("velumor-preview-old.jpg"), {'o', 'l', 'd'});
  ASSERT_EQ(::symlink(victim.c_str(), setUp.runtime.File("_Temp.jpg").c_str()), 0);
  // The library folder is made writable to place the link, which also means that its permissions
  // no longer keep the control from writing there.
  std::filesystem::permissions(setUp.library.path(), std::filesystem::perms::owner_all);
  ASSERT_EQ(::symlink(victim.c_str(), setUp.library.File("_Temp.jpg").c_str()), 0);
  Skin skin(setUp.container);
  skin.ImageOuterPath("outer");
  ASSERT_EQ(setUp.container.loaded.size(), 1u) << "the preview still works";
  EXPECT_EQ(ReadAll(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadAll(setUp.runtime.File("velumor-preview-old.jpg")), (std::vector<unsigned char>{'o', 'l', 'd'}));
  // is_symlink looks at the link itself, so it also fails if the link was deleted or replaced by a
  // regular file. Together with the unchanged victim this covers both writing through a link and
  // writing over it.
  EXPECT_TRUE(std::filesystem::is_symlink(setUp.runtime.File("_Temp.jpg")));
  EXPECT_TRUE(std::filesystem::is_symlink(setUp.library.File("_Temp.jpg")));
  EXPECT_FALSE(std::filesystem::exists(setUp.container.loaded[0]));
}

TEST(SkinPreview, WithoutARuntimeFolderTheTemporaryFolderServesAndRunModeWritesNothing) {
  PreviewSetUp setUp;
  TempDir temporary;
  // Overrides the value set by setUp with a folder that does not exist, rather than unsetting the
  // variable. This object is destroyed before setUp, so the two restore the variable in the right
  // order.
  const ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", setUp.runtime.File("missing"));
  const ScopedEnvironment tmp("TMPDIR", temporary.path().string());
  {
    Skin skin(setUp.container);
    skin.ImageOuterPath("outer");
    ASSERT_EQ(setUp.container.loaded.size(), 1u);
    EXPECT_EQ(std::filesystem::path(setUp.container.loaded[0]).parent_path(), temporary.path());
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  }
  // Switched only after the first control is gone; the new one starts in run mode, and the load
  // count must stay at 1.
  setUp.container.userMode = true;
  Skin skin(setUp.container);
  skin.ImageOuterPath("outer");
  EXPECT_EQ(setUp.container.loaded.size(), 1u) << "run mode shows no preview";
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  EXPECT_TRUE(std::filesystem::is_empty(setUp.runtime.path()));
}

TEST(PropertyBagFile, AFullDiskKeepsTheFileSavedBefore) {
  const FullDiskFolder disk;
  const std::string file = disk.File("form.bag");
  PropertyBag small;
  small.WriteProperty("ImageInnerPath", std::string("inner.png"), std::string());
  ASSERT_TRUE(small.SaveToFile(file));
  const auto saved = ReadAll(file);
  PropertyBag big;
  // The value alone is twice what the disk holds, so this save must run out of space partway.
  big.WriteProperty("ImageInnerPath", std::string(FullDiskFolder::kCapacity * 2, 'x'), std::string());
  EXPECT_FALSE(big.SaveToFile(file));
  EXPECT_EQ(ReadAll(file), saved);
  // The failed save must also clean up after itself: no partial or temporary file may remain
  // beside the old one.
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"form.bag"});
}

}  // namespace
}  // namespace velumor::testing
