/* Gives a headless wlroots compositor's first seat a pointer: it adds a virtual pointer device and
 * keeps it until ended. Without one the seat has no pointer capability, clients get no wl_pointer
 * and the compositor's own cursor commands (swaymsg seat seat0 cursor ...) reach nobody.
 * Prints "ready" on standard output once the device exists; exit status 1 when it cannot. */
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "virtual-pointer-client-protocol.h"

struct globals {
  struct wl_seat* seat;
  struct zwlr_virtual_pointer_manager_v1* manager;
};

static void registry_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
  (void)version;
  struct globals* g = data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
    g->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}
static void registry_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {registry_global, registry_remove};

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wl_pointer_device: no compositor\n");
    return 1;
  }
  struct globals g = {0};
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, &g);
  wl_display_roundtrip(display);
  if (!g.seat || !g.manager) {
    fprintf(stderr, "wl_pointer_device: the compositor offers no virtual pointers\n");
    return 1;
  }
  zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
  if (wl_display_roundtrip(display) < 0) return 1;
  printf("ready\n");
  fflush(stdout);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
