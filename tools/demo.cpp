#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <velumor/control/Skin.h>
#include <velumor/control/host_form.h>
#include "control/internal/skin_images.h"
#include <velumor/image/c32bppDIB.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/drop_data.h>
#include <velumor/platform/screen.h>
#include <velumor/platform/windows.h>
#include "tools/command_groups.h"
#include "tools/image_io.h"

namespace velumor::tool {
namespace {

constexpr int kPanelWidth = 340, kPanelHeight = 220;
constexpr int kShadow = 14;  // the soft edge around the panel
constexpr int kRadius = 26;
constexpr platform::COLORREF kKeyColor = 0x00FF00FF;  // magenta: never part of the panel

void Put(c32bppDIB& image, int x, int y, double r, double g, double b, double a) {
  std::uint8_t* p = image.BitsPointer() + (static_cast<std::ptrdiff_t>(image.Height() - 1 - y) * image.Width() + x) * 4;
  const double alpha = std::clamp(a, 0.0, 1.0);
  p[0] = static_cast<std::uint8_t>(std::lround(b * alpha));
  p[1] = static_cast<std::uint8_t>(std::lround(g * alpha));
  p[2] = static_cast<std::uint8_t>(std::lround(r * alpha));
  p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
}

// Signed distance from a rounded rectangle's outline (negative inside).
double RoundedDistance(double x, double y, double left, double top, double right, double bottom, double radius) {
  const double qx = std::max({left + radius - x, x - (right - radius), 0.0});
  const double qy = std::max({top + radius - y, y - (bottom - radius), 0.0});
  const double outside = std::hypot(qx, qy) - radius;
  const double inside = std::min(0.0, std::max(std::min(x - left, right - x), std::min(y - top, bottom - y)) * -1.0);
  return qx > 0 || qy > 0 ? outside : inside;
}

// A translucent blue-green panel with rounded corners, a light rim and a soft dark shadow.
bool DrawPanel(c32bppDIB& image) {
  if (!image.InitializeDIB(kPanelWidth, kPanelHeight)) return false;
  const double left = kShadow, top = kShadow, right = kPanelWidth - kShadow, bottom = kPanelHeight - kShadow;
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth; ++x) {
      const double d = RoundedDistance(x + 0.5, y + 0.5, left, top, right, bottom, kRadius);
      if (d > 0) {
        const double fade = std::max(0.0, 1.0 - d / kShadow);
        Put(image, x, y, 0, 0, 0, 0.45 * fade * fade);
        continue;
      }
      const double t = (y - top) / (bottom - top);
      const double rim = d > -3 ? 1.0 : 0.0;  // a thin light edge
      const double r = rim ? 210 : 20 + 30 * t, g = rim ? 235 : 70 + 90 * t, b = rim ? 255 : 140 + 60 * t;
      const double coverage = std::clamp(0.5 - d, 0.0, 1.0);  // anti-aliased outline
      Put(image, x, y, r, g, b, (rim ? 0.95 : 0.78) * coverage + 0.45 * (1 - coverage));
    }
  }
  return true;
}

// A gold ring with a star-like centre.
bool DrawEmblem(c32bppDIB& image) {
  constexpr int size = 56;
  if (!image.InitializeDIB(size, size)) return false;
  const double c = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = x + 0.5 - c, dy = y + 0.5 - c;
      const double r = std::hypot(dx, dy);
      const double ring = std::clamp(1.0 - std::abs(r - 22) / 4.0, 0.0, 1.0);
      const double angle = std::atan2(dy, dx);
      const double star = std::clamp((9 + 7 * std::cos(5 * angle) - r) / 1.5, 0.0, 1.0);
      const double a = std::max(ring, star);
      Put(image, x, y, 255, 200 + 40 * star, 60, a);
    }
  }
  return true;
}

constexpr float kEmblemX = kPanelWidth - kShadow - 56 - 22;
constexpr float kEmblemY = kPanelHeight - kShadow - 56 - 18;
constexpr float kEmblemOpacity = 90;

// The sample images as PNG files in a private folder, removed with it.
class SampleFiles {
 public:
  SampleFiles() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "velumor-demo-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    c32bppDIB panel, emblem;
    std::vector<std::uint8_t> unused;
    ok_ = DrawPanel(panel) && DrawEmblem(emblem) && cGDIPlus().SaveToPNG(panelPath(), unused, panel, 0) &&
          cGDIPlus().SaveToPNG(emblemPath(), unused, emblem, 0);
  }
  ~SampleFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  SampleFiles(const SampleFiles&) = delete;
  SampleFiles& operator=(const SampleFiles&) = delete;

  bool ok() const { return ok_; }
  std::string panelPath() const { return folder_ + "/panel.png"; }
  std::string emblemPath() const { return folder_ + "/emblem.png"; }

 private:
  std::string folder_;
  bool ok_ = false;
};

void SetUpBag(PropertyBag& bag, const SampleFiles& samples) {
  bag.WriteProperty("ImageOuterPath", samples.panelPath(), std::string());
  bag.WriteProperty("ImageInnerPath", samples.emblemPath(), std::string());
  bag.WriteProperty("InnerXPos", kEmblemX, 0.0f);
  bag.WriteProperty("InnerYPos", kEmblemY, 0.0f);
  bag.WriteProperty("OpacityInner", kEmblemOpacity, 100.0f);
}

int WritePng(const SampleFiles& samples, const std::string& file, std::ostream& out, std::ostream& err) {
  c32bppDIB skin;
  ComposeSkinImage(skin, samples.panelPath(), samples.emblemPath(), kEmblemX, kEmblemY, kEmblemOpacity);
  std::vector<std::uint8_t> unused;
  if (skin.Handle() == 0 || !cGDIPlus().SaveToPNG(file, unused, skin, 0)) {
    err << "velumor demo: no usable display, and the composed skin could not be written to " << file << '\n';
    return kExitFailed;
  }
  std::error_code ignored;
  out << "no usable display: wrote the composed skin to " << std::filesystem::absolute(file, ignored).string()
      << '\n';
  return kExitOk;
}

// The first dropped file that loads as an image becomes the inner picture.
void ShowDroppedFile(Skin& skin, platform::DataObject& data, std::ostream& out) {
  if (!c32bppDIB().GetDroppedFileNames(&data)) return;
  for (std::int32_t i = 1; i <= data.Files().Count(); ++i) {
    const std::string& name = data.Files()(i);
    if (!c32bppDIB().LoadPicture_File(name)) {
      out << "dropped, not an image: " << name << '\n' << std::flush;
      continue;
    }
    out << "dropped: " << name << '\n' << std::flush;
    skin.ImageInnerPath(name);
    skin.UpdateSkinChanges();
    return;
  }
}

int ShowSkin(const SampleFiles& samples, double seconds, std::ostream& out) {
  HostForm form("Velumor demo", kPanelWidth, kPanelHeight, kKeyColor);
  form.AddLabel({kShadow + 24, kShadow + 22, kPanelWidth - 60, kShadow + 36}, "Velumor skin demo", 0x00FFFFFF);
  form.AddLabel({kShadow + 24, kShadow + 44, kPanelWidth - 60, kShadow + 58}, "Drag the panel to move it.",
                0x00F0E0D0);
  form.AddLabel({kShadow + 24, kShadow + 62, kPanelWidth - 60, kShadow + 76}, "Drop an image on it to show it.",
                0x00F0E0D0);
  const platform::RECT close{kPanelWidth - kShadow - 40, kShadow + 14, kPanelWidth - kShadow - 16, kShadow + 34};
  form.AddButton(close, "X", 0x00FFFFFF, 0x00503010, [] { platform::PostQuitMessage(0); });
  FormContainer container(form, /*userMode=*/true);
  SetUpBag(container.Properties(), samples);
  Skin skin(container);
  skin.ReadProperties(container.Properties());
  if (skin.SkinWindow()) form.AcceptDropsOn(skin.SkinWindow()->hWnd());
  form.onDrop = [&skin, &out](platform::DataObject& data, int, int) { ShowDroppedFile(skin, data, out); };
  out << "showing the skin; press X on it to close\n" << std::flush;
  // The close button and the window manager's close end the loop at once, with or without a limit.
  platform::RunMessageLoop(seconds > 0 ? static_cast<int>(std::min(seconds * 1000.0, 2.0e9)) : -1);
  skin.UnloadSkin();
  return kExitOk;
}

int Demo(Invocation& invocation) {
  const double seconds = invocation.Number("--seconds", 0, 0, 1e6);
  const std::string png(invocation.Value("--png").value_or("velumor-demo.png"));
  if (OutputFormatOf(png) != OutputFormat::kPng) {
    throw UsageError("--png: '" + png + "' must name a .png file");
  }
  std::ostream& out = invocation.out();
  std::ostream& err = invocation.err();
  const SampleFiles samples;
  if (!samples.ok()) {
    err << "velumor demo: the sample images could not be written\n";
    return kExitFailed;
  }
  if (!platform::GetScreenMetrics().hasDisplay) return WritePng(samples, png, out, err);
  return ShowSkin(samples, seconds, out);
}

}  // namespace

void AddDemoCommand(std::vector<CommandDef>& commands) {
  commands.push_back({"demo", "", "[--seconds N] [--png FILE]",
                      "show a skinned window made from built-in sample images (closing after N seconds "
                      "when given); without a display, write the composed skin to a PNG",
                      {{"--seconds", true}, {"--png", true}},
                      Demo});
}

}  // namespace velumor::tool
