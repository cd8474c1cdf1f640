# Every library the engine links. zlib is deliberately absent: the engine finds it at run time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)  # scanline decoding, CMYK
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
# The native Wayland backend: libwayland-client, and protocol code that wayland-scanner generates
# at build time from the system's protocol descriptions (xdg-shell, xdg-decoration).
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found (Debian package wayland-protocols)")
endif()
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
find_package(GIF REQUIRED)
# The GTK dialogs need GTK's headers to build; GTK itself is loaded at run time, never linked.
pkg_check_modules(GTK3 QUIET gtk+-3.0 gtk+-unix-print-3.0)
find_package(Threads REQUIRED)
