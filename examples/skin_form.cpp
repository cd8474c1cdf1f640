// A skinned form: the property-bag file names the skin's images; the pair shows until the window
// manager closes the form.
#include <velumor/velumor.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROPERTY-BAG-FILE\n", argv[0]);
    return 2;
  }
  velumor::HostForm form("My form", 340, 220, 0x00FF00FF);  // its background colour becomes invisible
  if (form.hwnd() == 0) {
    std::fprintf(stderr, "%s: no usable display (is WAYLAND_DISPLAY or DISPLAY set?)\n", argv[0]);
    return 1;
  }
  velumor::FormContainer container(form, /*userMode=*/true);
  if (!container.Properties().LoadFromFile(argv[1])) {
    std::fprintf(stderr, "%s: cannot read the property-bag file %s\n", argv[0], argv[1]);
    return 1;
  }
  velumor::Skin skin(container);
  skin.ReadProperties(container.Properties());  // run mode: the skin and the form appear
  const velumor::frmBkg* window = skin.SkinWindow();
  if (!window || !window->OuterImage() || window->OuterImage()->Width() == 0) {
    std::fprintf(stderr, "%s: cannot read the outer image '%s' named in %s\n", argv[0],
                 skin.ImageOuterPath().c_str(), argv[1]);
    return 1;
  }
  return velumor::platform::RunMessageLoop();  // until the form is closed
}
