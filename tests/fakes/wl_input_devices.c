/* Input devices for a headless wlroots compositor's first seat: a pointer driven from standard
 * input, and a keyboard.
 *   wl_input_devices WIDTH HEIGHT    (the output's size in pixels)
 * Without a pointer device the seat has no pointer capability: clients get no wl_pointer and the
 * compositor's own cursor commands (swaymsg seat seat0 cursor ...) reach nobody. Those commands
 * also warp the cursor without a motion event, which a window move in progress never sees; this
 * device's motion is real input. Without a keyboard no client is told it has the keyboard focus,
 * and a client reads the clipboard only while it has. Commands, one per line: "move X Y"
 * (absolute), "press" and "release" (the left button). It prints "ready" once the devices exist
 * and "ok" after each command has reached the compositor; exit status 1 when they cannot be made. */
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-keyboard-client-protocol.h"
#include "virtual-pointer-client-protocol.h"

struct globals {
  struct wl_seat* seat;
  struct zwlr_virtual_pointer_manager_v1* manager;
  struct zwp_virtual_keyboard_manager_v1* keyboards;
};

static void registry_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
  (void)version;
  struct globals* g = data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
    g->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    g->keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  }
}
static void registry_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {registry_global, registry_remove};

/* A keymap of one key, complete in itself. */
static const char kKeymap[] =
    "xkb_keymap {\n"
    "xkb_keycodes \"velumor\" { minimum = 8; maximum = 255; <K1> = 9; };\n"
    "xkb_types \"velumor\" { type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; }; };\n"
    "xkb_compatibility \"velumor\" { };\n"
    "xkb_symbols \"velumor\" { key <K1> { [ a ] }; };\n"
    "};\n";

static int keymap_fd(void) {
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, kKeymap, sizeof kKeymap) != (ssize_t)sizeof kKeymap) return -1;
  return fd;
}

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) <= 0 || atoi(argv[2]) <= 0) {
    fprintf(stderr, "usage: wl_input_devices WIDTH HEIGHT\n");
    return 2;
  }
  const uint32_t width = (uint32_t)atoi(argv[1]), height = (uint32_t)atoi(argv[2]);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wl_input_devices: no compositor\n");
    return 1;
  }
  struct globals g = {0};
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, &g);
  wl_display_roundtrip(display);
  if (!g.seat || !g.manager || !g.keyboards) {
    fprintf(stderr, "wl_input_devices: the compositor offers no virtual pointers or keyboards\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
  struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat);
  const int keymap = keymap_fd();
  if (keymap < 0) return 1;
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap, sizeof kKeymap);
  close(keymap);
  if (wl_display_roundtrip(display) < 0) return 1;
  printf("ready\n");
  fflush(stdout);
  char line[128];
  size_t used = 0;
  for (;;) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) && wl_display_dispatch(display) < 0) return 1;
    if (fds[1].revents & (POLLERR | POLLHUP)) return 1;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(STDIN_FILENO, line + used, sizeof line - 1 - used);
    if (n <= 0) return 0; /* the test closed its end */
    used += (size_t)n;
    line[used] = '\0';
    char* end;
    while ((end = strchr(line, '\n')) != NULL) {
      *end = '\0';
      unsigned x = 0, y = 0;
      if (sscanf(line, "move %u %u", &x, &y) == 2) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
      } else if (strcmp(line, "press") == 0 || strcmp(line, "release") == 0) {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT,
                                       line[0] == 'p' ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
      }
      zwlr_virtual_pointer_v1_frame(pointer);
      if (wl_display_roundtrip(display) < 0) return 1;
      printf("ok\n");
      fflush(stdout);
      used -= (size_t)(end + 1 - line);
      memmove(line, end + 1, used + 1);
    }
    if (used == sizeof line - 1) used = 0; /* an over-long line: dropped */
  }
}
