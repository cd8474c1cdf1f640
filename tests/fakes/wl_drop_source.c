/* A Wayland client for drop and move tests: the side of a drag and drop that is not ours, and a
 * window the compositor moves.
 *   wl_drop_source drag URI...   maps a window titled "wl-drop-source"; a left press on it starts a
 *                                drag offering the URIs as text/uri-list (one per line, CR LF ended)
 *                                and prints "dragging", then "accepted" whenever a target takes it
 *   wl_drop_source receive       maps a window titled "wl-drop-target" that takes a text/uri-list
 *                                drop and prints the list it got on standard output; while it has
 *                                the focus, it prints "selection:" and the clipboard's list too
 *   wl_drop_source move          maps a 120 x 90 window of fixed size titled "wl-move-window"; a left
 *                                press on it asks the compositor to move it (xdg_toplevel.move)
 * Each prints "ready" on standard output once its window is shown. Exit status: 0 the drop was
 * finished, 4 the drag was cancelled, 2 usage, 1 no compositor, a missing global or no drop in time
 * (a move window runs until it is ended). Drag and drop windows fill whatever size the compositor
 * asks for, so a tiling compositor's tile is all of it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

/* The only type this client offers, accepts or reads; the handlers of both sides compare against
   it. */
static const char kUriList[] = "text/uri-list";

/* The whole state of one run. It lives on main's stack, and the listeners get its address as their
   data pointer: they record what the compositor said, and main's loop only watches done and then
   returns status. */
struct client {
  struct wl_display* display;
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct wl_seat* seat;
  struct wl_data_device_manager* manager;
  struct xdg_wm_base* wm_base;
  struct wl_surface* surface;
  struct wl_buffer* buffer;
  struct wl_pointer* pointer;
  struct wl_data_device* device;
  struct xdg_toplevel* toplevel;
  /* Set for the move window alone. It makes configure sizes ignored and turns a left press into a
     move request instead of a drag. */
  int fixed_size;
  uint32_t colour;
  int width, height, shown;
  /* Status starts at 1, so a window closed before any drop exits with 1. */
  int done, status;
  /* drag */
  char* list;
  /* Set by the first drag and never cleared, so one run starts one drag at most. */
  int dragging;
  int target_accepts, reported_acceptance;
  /* The action the compositor last chose for the drag; 0 means none. */
  uint32_t action;
  /* receive */
  struct wl_data_offer* offer;
  /* Describes the current offer only, and is reset whenever a new one arrives. */
  int offer_has_list;
};

static void fail(const char* what) {
  fprintf(stderr, "wl_drop_source: %s\n", what);
  exit(1);
}

static struct wl_buffer* make_buffer(struct client* c) {
  /* XRGB8888 takes 4 bytes a pixel: a 96 x 96 window has a stride of 384 and a size of 36864
     bytes. */
  const int stride = c->width * 4, size = stride * c->height;
  const int fd = memfd_create("wl_drop_source", MFD_CLOEXEC);
  /* A new memfd is empty. Without the ftruncate, writing through the mapping would touch pages
     past the end of the file and raise SIGBUS. */
  if (fd < 0 || ftruncate(fd, size) != 0) fail("no shared memory");
  uint32_t* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) fail("no shared memory");
  for (int i = 0; i < c->width * c->height; ++i) pixels[i] = c->colour;
  /* The mapping is needed only for painting. It is MAP_SHARED, so the pixels stay in the memory
     file that the compositor maps for itself. */
  munmap(pixels, (size_t)size);
  struct wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, c->width, c->height, stride, WL_SHM_FORMAT_XRGB8888);
  /* The buffer keeps the pool's memory alive, so the pool object can go at once; the descriptor
     can too, because libwayland duplicates it when the request is queued. */
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

/* xdg-shell */

static void wm_base_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  /* A client that leaves pings unanswered may be treated as hung by the compositor. */
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {wm_base_ping};

static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                               struct wl_array* states) {
  (void)toplevel, (void)states;
  struct client* c = data;
  /* A size of 0 leaves the choice to the client, so the current one is kept. The new size is only
     stored here; surface_configure, which ends the same configure sequence, draws it. */
  if (width > 0 && height > 0 && !c->fixed_size) c->width = width, c->height = height;
}
static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
  (void)toplevel;
  ((struct client*)data)->done = 1;
}
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure, .close = toplevel_close};

/* Draws the window at the size last stored by toplevel_configure. It is also where the first
   buffer is attached, since xdg-shell forbids attaching one before the first configure. */
static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
  struct client* c = data;
  /* The acknowledgement must come before the commit that answers this configure. */
  xdg_surface_ack_configure(surface, serial);
  if (c->buffer) wl_buffer_destroy(c->buffer);
  c->buffer = make_buffer(c);
  wl_surface_attach(c->surface, c->buffer, 0, 0);
  wl_surface_damage(c->surface, 0, 0, c->width, c->height);
  /* Attach and damage only set pending state; the commit applies them together. */
  wl_surface_commit(c->surface);
  if (!c->shown) {
    c->shown = 1;
    printf("ready\n");
    /* On a pipe, stdout is fully buffered, so without the flush a test waiting for this line would
       not see it. */
    fflush(stdout);
  }
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

/* the dragging side */

/* A release before the target has taken the offer cancels the drop: "accepted" tells the test
 * that the target under the pointer has taken a type and an action. */
static void report_acceptance(struct client* c) {
  /* The type and the action come in separate events, so both handlers call this function and
     whichever completes the pair prints. */
  const int accepted = c->target_accepts && c->action != 0;
  if (accepted && !c->reported_acceptance) {
    printf("accepted\n");
    fflush(stdout);
  }
  /* Remembering the last state prints once for each change from refused to accepted: repeated
     events stay silent, but leaving a target and entering it again prints again. */
  c->reported_acceptance = accepted;
}
static void source_target(void* data, struct wl_data_source* source, const char* mime) {
  (void)source;
  struct client* c = data;
  /* A null type means that the target under the pointer takes none of the offered types. */
  c->target_accepts = mime != NULL;
  report_acceptance(c);
}
static void source_send(void* data, struct wl_data_source* source, const char* mime, int32_t fd) {
  (void)source;
  const struct client* c = data;
  if (strcmp(mime, kUriList) == 0) {
    const char* p = c->list;
    size_t left = strlen(p);
    /* A pipe may take only part of the list at a time, so the loop advances by what was written.
       An interrupted write is tried again; another error ends the transfer early. */
    while (left > 0) {
      const ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n, left -= (size_t)n;
    }
  }
  /* Closing is what tells the reader that the list has ended, so it happens for an unknown type as
     well. */
  close(fd);
}
static void source_cancelled(void* data, struct wl_data_source* source) {
  (void)source;
  struct client* c = data;
  if (c->done) return; /* wlroots cancels a source even after its drop has finished */
  c->done = 1, c->status = 4;
}
/* The drop alone does not end the run: the target may still ask for the list through source_send,
   and source_finished follows when it is done. */
static void source_drop_performed(void* data, struct wl_data_source* source) { (void)data, (void)source; }
static void source_finished(void* data, struct wl_data_source* source) {
  (void)source;
  struct client* c = data;
  c->done = 1, c->status = 0;
}
static void source_action(void* data, struct wl_data_source* source, uint32_t action) {
  (void)source;
  struct client* c = data;
  c->action = action;
  report_acceptance(c);
}
/* The entries are positional and must keep the order of the events in the protocol. */
static const struct wl_data_source_listener source_listener = {source_target, source_send, source_cancelled,
                                                               source_drop_performed, source_finished, source_action};

static void pointer_enter(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface,
                          wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)pointer, (void)serial, (void)surface, (void)x, (void)y;
}
static void pointer_leave(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface) {
  (void)data, (void)pointer, (void)serial, (void)surface;
}
static void pointer_motion(void* data, struct wl_pointer* pointer, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)pointer, (void)time, (void)x, (void)y;
}
static void pointer_button(void* data, struct wl_pointer* pointer, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
  (void)pointer, (void)time;
  struct client* c = data;
  /* Releases and other buttons are ignored. */
  if (button != BTN_LEFT || state != WL_POINTER_BUTTON_STATE_PRESSED) return;
  if (c->fixed_size) {
    /* The compositor honours a move only with the serial of a press that is still held, so it is
       passed on directly. */
    xdg_toplevel_move(c->toplevel, c->seat, serial);
    printf("moving\n");
    fflush(stdout);
    return;
  }
  /* The list is null in a receiving window, so presses do nothing there. */
  if (!c->list || c->dragging) return;
  struct wl_data_source* source = wl_data_device_manager_create_data_source(c->manager);
  wl_data_source_add_listener(source, &source_listener, c);
  wl_data_source_offer(source, kUriList);
  /* The type and the actions must be set before the drag starts; the protocol forbids setting
     actions afterwards. */
  wl_data_source_set_actions(source, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
  /* The null argument means no drag icon. The serial ties the drag to the held press, without
     which the compositor may ignore the request. */
  wl_data_device_start_drag(c->device, source, c->surface, NULL, serial);
  c->dragging = 1;
  printf("dragging\n");
  fflush(stdout);
}
static void pointer_axis(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis, wl_fixed_t value) {
  (void)data, (void)pointer, (void)time, (void)axis, (void)value;
}
static void pointer_frame(void* data, struct wl_pointer* pointer) { (void)data, (void)pointer; }
static void pointer_axis_source(void* data, struct wl_pointer* pointer, uint32_t source) {
  (void)data, (void)pointer, (void)source;
}
static void pointer_axis_stop(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis) {
  (void)data, (void)pointer, (void)time, (void)axis;
}
static void pointer_axis_discrete(void* data, struct wl_pointer* pointer, uint32_t axis, int32_t discrete) {
  (void)data, (void)pointer, (void)axis, (void)discrete;
}
/* The empty handlers are needed, because libwayland aborts on an event whose entry is null. The
   table covers wl_pointer up to version 5, which is why registry_global caps the seat there. */
static const struct wl_pointer_listener pointer_listener = {
    .enter = pointer_enter, .leave = pointer_leave, .motion = pointer_motion, .button = pointer_button,
    .axis = pointer_axis, .frame = pointer_frame, .axis_source = pointer_axis_source,
    .axis_stop = pointer_axis_stop, .axis_discrete = pointer_axis_discrete};

static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
  struct client* c = data;
  /* Capabilities can be announced again later; the check on the pointer avoids creating a second
     one. */
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !c->pointer) {
    c->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c->pointer, &pointer_listener, c);
  }
}
static void seat_name(void* data, struct wl_seat* seat, const char* name) { (void)data, (void)seat, (void)name; }
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

/* the receiving side */

static void offer_offer(void* data, struct wl_data_offer* offer, const char* mime) {
  struct client* c = data;
  if (offer == c->offer && strcmp(mime, kUriList) == 0) c->offer_has_list = 1;
}
static void offer_source_actions(void* data, struct wl_data_offer* offer, uint32_t actions) {
  (void)data, (void)offer, (void)actions;
}
static void offer_action(void* data, struct wl_data_offer* offer, uint32_t action) {
  (void)data, (void)offer, (void)action;
}
static const struct wl_data_offer_listener offer_listener = {offer_offer, offer_source_actions, offer_action};

/* Introduces an offer before it is known whether it belongs to a drag or to the clipboard;
   device_enter or device_selection tells later. An offer still held from before is destroyed
   first. */
static void device_data_offer(void* data, struct wl_data_device* device, struct wl_data_offer* offer) {
  (void)device;
  struct client* c = data;
  if (c->offer) wl_data_offer_destroy(c->offer);
  c->offer = offer, c->offer_has_list = 0;
  /* The offer's types arrive as the very next events, so the listener has to be attached right
     here. */
  wl_data_offer_add_listener(offer, &offer_listener, c);
}
static void device_enter(void* data, struct wl_data_device* device, uint32_t serial, struct wl_surface* surface,
                         wl_fixed_t x, wl_fixed_t y, struct wl_data_offer* offer) {
  (void)device, (void)surface, (void)x, (void)y;
  struct client* c = data;
  if (!offer || offer != c->offer) return;
  /* Accepting with a null type refuses the drag, which the dragging side sees in source_target. */
  wl_data_offer_accept(offer, serial, c->offer_has_list ? kUriList : NULL);
  /* Copy is both the supported and the preferred action. Without an agreed action the compositor
     would cancel the drop. */
  wl_data_offer_set_actions(offer, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
}
static void device_leave(void* data, struct wl_data_device* device) { (void)data, (void)device; }
static void device_motion(void* data, struct wl_data_device* device, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)device, (void)time, (void)x, (void)y;
}
/* Reads the offer's text/uri-list to standard output. */
static void print_offer(struct client* c, struct wl_data_offer* offer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("no pipe");
  wl_data_offer_receive(offer, kUriList, fds[1]);
  /* Our copy of the write end must be closed, or the read below would never reach the end of the
     file. */
  close(fds[1]);
  /* The receive request is still in the local buffer. Unless it is flushed, the source never
     learns of it and the read blocks for good. */
  wl_display_flush(c->display);
  char buffer[4096];
  ssize_t n;
  /* Blocks until the source closes its end, with no events handled meanwhile; an interrupted read
     is tried again. */
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) fwrite(buffer, 1, (size_t)n, stdout);
  }
  close(fds[0]);
  fflush(stdout);
}

static void device_drop(void* data, struct wl_data_device* device) {
  (void)device;
  struct client* c = data;
  /* A drop without a list is ignored, so the run goes on until another drop or the time limit. */
  if (!c->offer || !c->offer_has_list) return;
  print_offer(c, c->offer);
  /* Finish comes after the list is read, as it tells the source that the transfer is over;
     afterwards the offer may only be destroyed. */
  wl_data_offer_finish(c->offer);
  wl_data_offer_destroy(c->offer);
  /* Cleared so that device_data_offer does not destroy the same offer twice. */
  c->offer = NULL;
  c->done = 1, c->status = 0;
}
/* The receiving window also shows what the clipboard holds while it has the focus. */
static void device_selection(void* data, struct wl_data_device* device, struct wl_data_offer* offer) {
  (void)device;
  struct client* c = data;
  if (offer && offer == c->offer) {
    /* Only the receiving window passes this test: a dragging one has a list and a move window has
       a fixed size. */
    if (c->offer_has_list && !c->list && !c->fixed_size) {
      printf("selection:\n");
      print_offer(c, offer);
    }
    /* The offer is destroyed just below, so the shared pointer must not keep it. An empty
       clipboard comes as a null offer and skips both steps. */
    c->offer = NULL;
  }
  if (offer) wl_data_offer_destroy(offer);
}
static const struct wl_data_device_listener device_listener = {device_data_offer, device_enter, device_leave,
                                                               device_motion, device_drop, device_selection};

static void registry_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
  struct client* c = data;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    c->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !c->seat) {
    /* Only the first seat is used. Its version is capped at 5 because later ones add pointer
       events that pointer_listener has no entry for. */
    c->seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
    wl_seat_add_listener(c->seat, &seat_listener, c);
  } else if (strcmp(interface, wl_data_device_manager_interface.name) == 0 && version >= 3) {
    /* Actions and finish exist only from version 3 on, so an older manager is passed over and
       counts as missing in main. */
    c->manager = wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(c->wm_base, &wm_base_listener, c);
  }
}
static void registry_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {registry_global, registry_remove};

static char* uri_list(int count, char** uris) {
  /* One byte for the terminator, and two more than its length for each URI, for CR LF: URIs of 10
     and 12 bytes need 1 + 12 + 14 = 27. The zeroed memory gives strcat an empty string to start
     from, and main frees the list. */
  size_t size = 1;
  for (int i = 0; i < count; ++i) size += strlen(uris[i]) + 2;
  char* list = calloc(size, 1);
  for (int i = 0; i < count; ++i) strcat(strcat(list, uris[i]), "\r\n");
  return list;
}

int main(int argc, char** argv) {
  const int drag = argc >= 3 && strcmp(argv[1], "drag") == 0;
  const int move = argc == 2 && strcmp(argv[1], "move") == 0;
  if (!drag && !move && !(argc == 2 && strcmp(argv[1], "receive") == 0)) {
    fprintf(stderr, "usage: wl_drop_source drag URI... | wl_drop_source receive | wl_drop_source move\n");
    return 2;
  }
  const char* title = drag ? "wl-drop-source" : move ? "wl-move-window" : "wl-drop-target";
  struct client c = {0};
  c.width = move ? 120 : 96;
  c.height = move ? 90 : 96;
  c.fixed_size = move;
  c.colour = drag ? 0xFF2050A0u : move ? 0xFF20A050u : 0xFFA05020u;
  c.status = 1;
  if (drag) c.list = uri_list(argc - 2, argv + 2);
  c.display = wl_display_connect(NULL);
  if (!c.display) fail("no compositor");
  struct wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &registry_listener, &c);
  /* Waits until the compositor has announced its globals, so registry_global has run for each
     before the check below. */
  wl_display_roundtrip(c.display);
  /* A compositor without input devices may offer no seat: then the window only shows. */
  if (!c.compositor || !c.shm || !c.wm_base || ((drag || move) && (!c.seat || !c.manager))) {
    fail("a global is missing");
  }
  /* A receiving window without a seat gets no device and therefore no drops or selections. */
  if (c.seat && c.manager) {
    c.device = wl_data_device_manager_get_data_device(c.manager, c.seat);
    wl_data_device_add_listener(c.device, &device_listener, &c);
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(c.wm_base, c.surface);
  xdg_surface_add_listener(xdg, &surface_listener, &c);
  struct xdg_toplevel* toplevel = c.toplevel = xdg_surface_get_toplevel(xdg);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, &c);
  xdg_toplevel_set_title(toplevel, title);
  xdg_toplevel_set_app_id(toplevel, title);
  if (move) { /* a fixed size: tiling compositors float it */
    xdg_toplevel_set_min_size(toplevel, c.width, c.height);
    xdg_toplevel_set_max_size(toplevel, c.width, c.height);
  }
  /* This first commit has no buffer on purpose: it asks for the initial configure, and
     surface_configure then attaches one and shows the window. */
  wl_surface_commit(c.surface);

  /* A test that lost track of us must not leave us running. */
  struct timespec start, now;
  /* The monotonic clock keeps the limit right when the system time is changed. */
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!c.done) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!move && now.tv_sec - start.tv_sec > 30) fail("no drop in time");
    while (wl_display_prepare_read(c.display) != 0) wl_display_dispatch_pending(c.display);
    /* Handlers only queue their requests, so these must be sent before the wait. */
    wl_display_flush(c.display);
    struct pollfd descriptor = {wl_display_get_fd(c.display), POLLIN, 0};
    /* The 200 ms timeout lets the loop check the time limit even when no event comes. */
    if (poll(&descriptor, 1, 200) > 0) {
      if (wl_display_read_events(c.display) != 0) fail("the connection broke");
    } else {
      /* Each successful prepare_read has to be paired with a read or a cancel. */
      wl_display_cancel_read(c.display);
    }
    /* Reading only queues the events; the handlers run here, and done can change. */
    if (wl_display_dispatch_pending(c.display) < 0) fail("the connection broke");
  }
  /* Makes sure that the last requests, such as the finish of a drop, have reached the compositor
     before the connection closes. */
  wl_display_roundtrip(c.display);
  wl_display_disconnect(c.display);
  free(c.list);
  return c.status;
}
