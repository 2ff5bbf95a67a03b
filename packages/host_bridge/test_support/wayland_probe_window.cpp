// wayland_probe_window: a test client of a Wayland compositor that sees what the host posted.
// It shows one full-screen window filled with one colour (argv[1], "rrggbb") and writes a line
// on standard output for every input event that reaches it:
//   ready <width> <height>          the window is on screen
//   keyboard-enter | pointer-enter  it got the focus
//   motion <x> <y>                  pointer position in the window (whole pixels)
//   button <code> <1|0>             evdev button code, pressed or released
//   wheel <axis> <steps>            discrete wheel steps (axis 0 vertical, 1 horizontal)
//   key <code> <1|0> <keysym name> <utf-8 text or ->   evdev code, state, what it types
//   modifiers <depressed mask>
//   painted <rrggbb>                the window took the colour of a line "rrggbb" on its input
// It runs until its standard input closes or the compositor goes away.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// The state shared by the callbacks, which get it as their data pointer; it lives in main for the
// whole run. Wayland objects stay null until their global or capability is announced, the size
// stays 0 until the first configure, and the keyboard state stays null until a keymap has been
// compiled.
struct Probe {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_buffer* buffer = nullptr;
    uint32_t colour = 0xff000000;
    int width = 0;
    int height = 0;
    bool shown = false;
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush a reader waiting for a
    // line would not see it in time.
    std::fflush(stdout);
}

// Makes a buffer of the window's size in shared memory, filled with the current colour; returns
// null if that memory cannot be created or sized.
wl_buffer* paint(Probe& p) {
    // Four bytes per pixel: a 64 by 64 window has a stride of 256 bytes and a size of 16384.
    const int stride = p.width * 4;
    const int size = stride * p.height;
    const int fd = memfd_create("probe", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
    auto* pixels =
        static_cast<uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (int i = 0; i < p.width * p.height; ++i) pixels[i] = p.colour;
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, p.width, p.height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland has its own duplicate of the
    // descriptor for sending, so both can be let go here.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Puts a new picture in the colour on screen.
void show(Probe& p) {
    if (p.buffer) wl_buffer_destroy(p.buffer);
    p.buffer = paint(p);
    // Attach and damage only set pending state; the commit applies them together.
    wl_surface_attach(p.surface, p.buffer, 0, 0);
    wl_surface_damage(p.surface, 0, 0, p.width, p.height);
    wl_surface_commit(p.surface);
}

// ---- Shell ---------------------------------------------------------------------------------

void onPing(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBase = {&onPing};

// Only records the size; the xdg_surface configure that ends the sequence does the drawing. A size
// of 0 leaves the choice to the client, so the previous size is kept.
void onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto& p = *static_cast<Probe*>(data);
    if (width > 0 && height > 0) {
        p.width = width;
        p.height = height;
    }
}
void onToplevelClose(void*, xdg_toplevel*) {
    std::exit(0);
}
// Bound at version 1: the later events never come.
const xdg_toplevel_listener kToplevel = {&onToplevelConfigure, &onToplevelClose, nullptr, nullptr};

void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto& p = *static_cast<Probe*>(data);
    // The configure must be acknowledged before the commit in show() that answers it. A surface
    // may not get its first buffer before this point either, which is why main does not draw.
    xdg_surface_ack_configure(surface, serial);
    if (p.width <= 0 || p.height <= 0) {
        p.width = 64;
        p.height = 64;
    }
    show(p);
    // Written for each configure, so a reader may see a smaller size before the full-screen one.
    say("ready %d %d", p.width, p.height);
}
const xdg_surface_listener kXdgSurface = {&onSurfaceConfigure};

// ---- Pointer -------------------------------------------------------------------------------

void onEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    say("pointer-enter");
    // Entering carries a position of its own, reported as a motion so that a reader knows it
    // without waiting for the pointer to move. The conversion drops the fraction: 10.5 becomes 10.
    say("motion %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}
// libwayland aborts when an event arrives for a null listener slot, so events that are of no
// interest still need an empty handler.
void onLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void onMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    say("motion %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void onButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    say("button %u %u", button, state);
}
void onAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void onFrame(void*, wl_pointer*) {}
void onAxisSource(void*, wl_pointer*, uint32_t) {}
void onAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void onAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t discrete) {
    say("wheel %u %d", axis, discrete);
}
const wl_pointer_listener kPointer = {&onEnter,        &onLeave, &onMotion,     &onButton,
                                      &onAxis,         &onFrame, &onAxisSource, &onAxisStop,
                                      &onAxisDiscrete, nullptr};  // bound at version 5

// ---- Keyboard ------------------------------------------------------------------------------

void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto& p = *static_cast<Probe*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // A keymap that does not compile leaves the previous one in use. The text can be
            // unmapped right after, as the compiled keymap does not refer to it.
            xkb_keymap* keymap =
                xkb_keymap_new_from_string(p.xkb, static_cast<const char*>(text),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (keymap) {
                if (p.state) xkb_state_unref(p.state);
                if (p.keymap) xkb_keymap_unref(p.keymap);
                p.keymap = keymap;
                // The new state starts with no modifiers held; onModifiers fills them in.
                p.state = xkb_state_new(keymap);
            }
        }
    }
    // The descriptor belongs to the client, so it is closed whatever the format and whether or not
    // the mapping worked.
    close(fd);
}
void onKeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
    say("keyboard-enter");
}
void onKeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto& p = *static_cast<Probe*>(data);
    char name[64] = "-";
    char text[64] = "-";
    if (p.state) {
        // XKB keycodes are evdev codes plus 8: the A key, evdev 30, is looked up as 38. The line
        // below still reports the evdev code.
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(p.state, key + 8);
        xkb_keysym_get_name(sym, name, sizeof name);
        if (xkb_state_key_get_utf8(p.state, key + 8, text, sizeof text) <= 0 ||
            static_cast<unsigned char>(text[0]) < 0x21) {
            // A space or control character would break the line into the wrong fields, so Space
            // and Return are written as "-". The unsigned comparison keeps UTF-8 text, whose lead
            // bytes are negative where char is signed.
            std::strcpy(text, "-");
        }
    }
    say("key %u %u %s %s", key, state, name, text);
}
void onModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                 uint32_t locked, uint32_t group) {
    auto& p = *static_cast<Probe*>(data);
    // The compositor works out the modifiers, so its masks are taken over whole instead of being
    // derived from key events. Later lookups in onKey then give the shifted or switched symbol.
    if (p.state) xkb_state_update_mask(p.state, depressed, latched, locked, 0, 0, group);
    say("modifiers %u", depressed);
}
// Repeating a held key is left to the client, and none is done here: one press gives one line.
void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {&onKeymap, &onKeyboardEnter, &onKeyboardLeave,
                                        &onKey,    &onModifiers,     &onRepeatInfo};

// ---- Seat and globals ----------------------------------------------------------------------

void onCapabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto& p = *static_cast<Probe*>(data);
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !p.pointer) {
        p.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(p.pointer, &kPointer, &p);
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !p.keyboard) {
        p.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(p.keyboard, &kKeyboard, &p);
    }
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {&onCapabilities, &onSeatName};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    auto& p = *static_cast<Probe*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        p.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        p.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !p.seat) {
        // Binding above the advertised version is a protocol error, and above 5 could bring events
        // that the listeners have no handler for. An advertised 9 is bound as 5, a 3 as 3. Only
        // the first seat is used.
        p.seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
        wl_seat_add_listener(p.seat, &kSeat, &p);
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        p.wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(p.wmBase, &kWmBase, &p);
    }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {&onGlobal, &onGlobalRemove};

}  // namespace

int main(int argc, char** argv) {
    Probe p;
    if (argc > 1)
        p.colour = 0xff000000u | static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 16));
    p.display = wl_display_connect(nullptr);
    if (!p.display) {
        std::fprintf(stderr, "wayland_probe_window: no compositor\n");
        return 1;
    }
    p.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    wl_registry* registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(registry, &kRegistry, &p);
    // When the roundtrip returns, the globals that existed at the request have been announced and
    // onGlobal has bound them.
    wl_display_roundtrip(p.display);
    // A seat is not required: without one the window still appears but reports no input.
    if (!p.compositor || !p.shm || !p.wmBase) {
        std::fprintf(stderr, "wayland_probe_window: the compositor lacks a global\n");
        return 1;
    }
    p.surface = wl_compositor_create_surface(p.compositor);
    p.xdgSurface = xdg_wm_base_get_xdg_surface(p.wmBase, p.surface);
    xdg_surface_add_listener(p.xdgSurface, &kXdgSurface, &p);
    p.toplevel = xdg_surface_get_toplevel(p.xdgSurface);
    xdg_toplevel_add_listener(p.toplevel, &kToplevel, &p);
    xdg_toplevel_set_title(p.toplevel, "probe");
    xdg_toplevel_set_fullscreen(p.toplevel, nullptr);
    // This commit has no buffer on purpose: it asks for the first configure, and
    // onSurfaceConfigure then draws.
    wl_surface_commit(p.surface);

    // Waits on the compositor and standard input together, so neither can hold up the other.
    pollfd fds[2] = {{wl_display_get_fd(p.display), POLLIN, 0}, {0, POLLIN, 0}};
    std::string command;
    // Each successful prepare_read must end in read_events or cancel_read. It fails while events
    // are still queued, so those are dispatched first.
    while (true) {
        while (wl_display_prepare_read(p.display) != 0) wl_display_dispatch_pending(p.display);
        // Sends requests made by the callbacks before sleeping; otherwise the compositor might
        // never get what it has to answer.
        wl_display_flush(p.display);
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(p.display);
            break;
        }
        if (fds[0].revents & POLLIN) {
            wl_display_read_events(p.display);
        } else {
            wl_display_cancel_read(p.display);
        }
        if (wl_display_dispatch_pending(p.display) < 0) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            // Takes one byte per pass straight from the descriptor, since input held in a stdio
            // buffer would be invisible to poll. End of input reads as 0 and ends the loop.
            if (read(0, &c, 1) <= 0) break;
            if (c != '\n') {
                // Characters past the sixteenth are discarded, so a long line cannot grow the
                // string.
                if (command.size() < 16) command += c;
                continue;
            }
            // A line "rrggbb": the window takes that colour.
            if (p.width > 0) {
                // Before the first configure there is no size to paint, and a line that comes then
                // is dropped without an answer.
                p.colour =
                    0xff000000u | static_cast<uint32_t>(std::strtoul(command.c_str(), nullptr, 16));
                show(p);
                // Sends the new picture on its way before the reply; the compositor may still show
                // it a little later.
                wl_display_flush(p.display);
                say("painted %06x", p.colour & 0xffffffu);
            }
            command.clear();
        }
    }
    wl_display_disconnect(p.display);
    return 0;
}
