#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <velumor/control/Skin.h>
#include <velumor/control/host_form.h>
#include "control/internal/skin_images.h"
#include <velumor/image/c32bppDIB.h>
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
constexpr int kEmblemSize = 56;  // the inner picture's place is this square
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
  constexpr int size = kEmblemSize;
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

constexpr float kEmblemX = kPanelWidth - kShadow - kEmblemSize - 22;
constexpr float kEmblemY = kPanelHeight - kShadow - kEmblemSize - 18;
constexpr float kEmblemOpacity = 90;

// Xlib ends the process through exit() when the X server goes away, far from the destructor
// below: the sample folder is removed at exit then.
std::string& FolderToRemoveAtExit() {
  static std::string folder;
  return folder;
}

extern "C" void RemoveFolderAtExit() {
  std::error_code ignored;
  if (!FolderToRemoveAtExit().empty()) std::filesystem::remove_all(FolderToRemoveAtExit(), ignored);
}

// The sample images as PNG files in a private folder, removed with it.
class SampleFiles {
 public:
  SampleFiles() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "velumor-demo-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    FolderToRemoveAtExit() = folder_;
    static const bool removedAtExit = std::atexit(RemoveFolderAtExit) == 0;
    (void)removedAtExit;
    c32bppDIB panel, emblem;
    ok_ = DrawPanel(panel) && DrawEmblem(emblem) && panel.SaveToFile_PNG(panelPath(), false) &&
          emblem.SaveToFile_PNG(emblemPath(), false);
  }
  ~SampleFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    FolderToRemoveAtExit().clear();
  }
  SampleFiles(const SampleFiles&) = delete;
  SampleFiles& operator=(const SampleFiles&) = delete;

  bool ok() const { return ok_; }
  std::string panelPath() const { return folder_ + "/panel.png"; }
  std::string emblemPath() const { return folder_ + "/emblem.png"; }
  std::string droppedPath() const { return folder_ + "/dropped.png"; }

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

int WritePng(const SampleFiles& samples, const std::string& file, Invocation& invocation) {
  c32bppDIB skin;
  ComposeSkinImage(skin, samples.panelPath(), samples.emblemPath(), kEmblemX, kEmblemY, kEmblemOpacity);
  if (skin.Handle() == 0) {
    invocation.err() << "velumor demo: no usable display, and the skin could not be composed\n";
    return kExitFailed;
  }
  if (const int written = WriteImage(skin, file, invocation); written != kExitOk) return written;
  std::error_code ignored;
  invocation.out() << "no usable display: wrote the composed skin to "
                   << Printable(std::filesystem::absolute(file, ignored).string()) << '\n';
  return kExitOk;
}

// SIGHUP (its terminal closed), SIGINT or SIGTERM ends the demo the way its close button does, so
// the sample folder is removed; the handler only records the signal, the wait loop acts on it.
volatile std::sig_atomic_t stopSignal = 0;
extern "C" void RecordStopSignal(int signal) { stopSignal = signal; }

class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = RecordStopSignal;  // no SA_RESTART: a signal cuts the wait short
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGHUP, &action, &oldHup_);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    ::sigaction(SIGHUP, &oldHup_, nullptr);
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The shell's status for a program a signal ended: 128 + its number; 0 when none came.
  static int ExitStatus() { return stopSignal == 0 ? kExitOk : 128 + stopSignal; }

 private:
  struct sigaction oldHup_ {}, oldInt_ {}, oldTerm_ {};
};

// The inner picture's file for a dropped image: the image itself when it fits the emblem's place,
// else a copy scaled down to fit it with its aspect kept, so it never covers the panel's border.
std::string InnerPictureFor(c32bppDIB& image, const std::string& name, const SampleFiles& samples) {
  if (image.Width() <= kEmblemSize && image.Height() <= kEmblemSize) return name;
  const double scale = std::min(static_cast<double>(kEmblemSize) / image.Width(),
                                static_cast<double>(kEmblemSize) / image.Height());
  const auto side = [scale](std::int32_t length) {
    return std::clamp(static_cast<std::int32_t>(std::lround(length * scale)), 1, kEmblemSize);
  };
  if (!image.Resize(side(image.Width()), side(image.Height())) || !image.SaveToFile_PNG(samples.droppedPath(), false)) {
    return {};
  }
  return samples.droppedPath();
}

// The first dropped file that loads as an image becomes the inner picture.
void ShowDroppedFile(Skin& skin, platform::DataObject& data, const SampleFiles& samples, std::ostream& out) {
  if (!c32bppDIB().GetDroppedFileNames(&data)) return;
  for (std::int32_t i = 1; i <= data.Files().Count(); ++i) {
    const std::string& name = data.Files()(i);
    c32bppDIB image;
    const std::string inner = image.LoadPicture_File(name) ? InnerPictureFor(image, name, samples) : std::string();
    if (inner.empty()) {
      out << "dropped, not an image: " << Printable(name) << '\n' << std::flush;
      continue;
    }
    out << "dropped: " << Printable(name) << '\n' << std::flush;
    skin.ImageInnerPath(inner);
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
  bool closed = false;
  form.AddButton(close, "X", 0x00FFFFFF, 0x00503010, [&closed] { closed = true; });
  form.onCloseRequest = [&closed] { closed = true; };
  FormContainer container(form, /*userMode=*/true);
  SetUpBag(container.Properties(), samples);
  Skin skin(container);
  skin.ReadProperties(container.Properties());
  if (skin.SkinWindow()) form.AcceptDropsOn(skin.SkinWindow()->hWnd());
  form.onDrop = [&skin, &samples, &out](platform::DataObject& data, int, int) {
    ShowDroppedFile(skin, data, samples, out);
  };
  out << "showing the skin; press X on it to close\n" << std::flush;
  // The close button, the window manager's close and SIGHUP/SIGINT/SIGTERM end the wait at once, with
  // or without a limit; short slices bound how late a signal between two waits is seen.
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 1e6) * 1000.0));
  while (!closed && stopSignal == 0 && (seconds <= 0 || Clock::now() < end)) platform::WaitAndDispatchMessages(50);
  skin.UnloadSkin();
  return kExitOk;
}

int Demo(Invocation& invocation) {
  const double seconds = invocation.Number("--seconds", 0, 0, 1e6);
  const std::string png(invocation.Value("--png").value_or("velumor-demo.png"));
  if (CheckOutputUsage(png, invocation) != OutputFormat::kPng) {
    throw UsageError("--png: " + Quoted(png) + " must name a .png file");
  }
  const StopSignals stopSignals;
  const SampleFiles samples;
  if (!samples.ok()) {
    invocation.err() << "velumor demo: the sample images could not be written\n";
    return kExitFailed;
  }
  const int result = platform::GetScreenMetrics().hasDisplay ? ShowSkin(samples, seconds, invocation.out())
                                                             : WritePng(samples, png, invocation);
  return StopSignals::ExitStatus() != kExitOk ? StopSignals::ExitStatus() : result;
}

}  // namespace

void AddDemoCommand(std::vector<CommandDef>& commands) {
  commands.push_back({"demo", "", "[--seconds N] [--png FILE]",
                      "show a skinned window made from built-in sample images, closing after N seconds (0, the "
                      "default: when it is closed); without a display, write the composed skin to a PNG",
                      WritingOptions({{"--seconds", true}, {"--png", true}}), Demo});
}

}  // namespace velumor::tool
