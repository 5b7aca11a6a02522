/*
 * Turns the X server's damage reports into timestamps on a steady clock. The constructor
 * subscribes to raw damage and to window mappings on the root, and both waits then read those
 * events from the one connection through a shared loop that applies the time limit. Events queue
 * up between calls, so a wait also sees drawings reported before it began unless drain() discarded
 * them first. Setup failures and a missing key end the process, while a wait that runs out of time
 * returns an empty optional.
 */
#include "bench/screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace norvo::bench {

// `damageEvent` is the extension's event base, given by the server at run time; a damage report
// arrives as that base plus XDamageNotify.
struct ScreenWatch::State {
  Display* display = nullptr;
  Window root = 0;
  Damage damage = 0;
  int damageEvent = 0;
};

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "screen watch: %s\n", why.c_str());
  std::exit(1);
}

// How many pixels of `rgb` the screen holds in `area`.
int colourIn(Display* display, Window root, const XRectangle& area, std::uint32_t rgb) {
  // Copies the pixels over from the server as they are now, not as they were when the damage was
  // reported. An area that cannot be read counts as zero pixels.
  XImage* image = XGetImage(display, root, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  int n = 0;
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
    // The usual 32-bit screen, read in place: a call per pixel took 1.3 ms
    // over a whole window's drawing (in place: 0.5), on the cores where the
    // measured program is still at work.
    for (int y = 0; y < image->height; ++y) {
      // Rows are stepped by bytes_per_line, which may include padding beyond width * 4.
      const auto* row =
          reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < image->width; ++x) {
        // Least significant byte first: bytes 33 22 11 give 0x112233. The fourth byte is ignored,
        // as the mask does in the slower branch.
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
        n += (static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0]) == rgb;
      }
    }
  } else {
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) n += (XGetPixel(image, x, y) & 0xFFFFFF) == rgb;
  }
  XDestroyImage(image);
  return n;
}

}  // namespace

ScreenWatch::ScreenWatch(const std::string& display) : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(display.c_str());
  if (state_->display == nullptr) fail("cannot open display " + display);
  int error = 0;
  if (!XDamageQueryExtension(state_->display, &state_->damageEvent, &error)) fail("no damage extension");
  state_->root = DefaultRootWindow(state_->display);
  // The root's damage is every drawing on the screen, in any window.
  state_->damage = XDamageCreate(state_->display, state_->root, XDamageReportRawRectangles);
  // Each top-level window's mapping.
  XSelectInput(state_->display, state_->root, SubstructureNotifyMask);
  int major = 0, minor = 0;
  if (!XTestQueryExtension(state_->display, &error, &error, &major, &minor)) fail("no test extension");
  // Waits until the server has handled the requests above, so drawings made after construction are
  // reported.
  XSync(state_->display, False);
}

ScreenWatch::~ScreenWatch() {
  XDamageDestroy(state_->display, state_->damage);
  XCloseDisplay(state_->display);
}

void ScreenWatch::drain() {
  // The round trip brings in events for everything the server has already processed; False leaves
  // them queued for the loop to discard.
  XSync(state_->display, False);
  while (XPending(state_->display) > 0) {
    XEvent event;
    XNextEvent(state_->display, &event);
  }
}

void ScreenWatch::pointTo(int x, int y) {
  XWarpPointer(state_->display, 0, state_->root, 0, 0, 0, 0, x, y);
  XSync(state_->display, False);
}

void ScreenWatch::pressWithCtrlShift(const std::string& keysym) {
  Display* d = state_->display;
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  if (ctrl == 0 || shift == 0 || key == 0) fail("no key for " + keysym);
  // Modifiers go down first and come up last, so the key is pressed and released with both held.
  for (KeyCode down : {ctrl, shift, key}) XTestFakeKeyEvent(d, down, True, 0);
  for (KeyCode up : {key, shift, ctrl}) XTestFakeKeyEvent(d, up, False, 0);
  XSync(d, False);
}

namespace {

// Hands each event of `display` to `take` until it says it was the one
// awaited: the moment that event reached this client. None once `limit`
// passed.
template <class Take>
std::optional<ScreenWatch::Clock::time_point> eventsUntil(Display* display, std::chrono::milliseconds limit,
                                                          Take&& take) {
  using Clock = ScreenWatch::Clock;
  // Fixed once, so a stream of unwanted events cannot extend the wait.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Xlib's own queue is emptied before polling: events already read from the socket would not
    // wake poll().
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Taken before `take` runs, since that may fetch an image from the server and would add its
      // own time.
      const auto at = Clock::now();
      if (take(event)) return at;
    }
    // Rounds down to whole milliseconds, so 0.9 ms left already ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace

std::optional<ScreenWatch::Clock::time_point> ScreenWatch::waitForWindowDrawn(std::chrono::milliseconds limit) {
  // Set by the first large enough mapping and then kept; later windows neither replace it nor take
  // the focus.
  std::optional<XRectangle> window;
  return eventsUntil(state_->display, limit, [&](const XEvent& event) {
    if (event.type == MapNotify && !window) {
      XWindowAttributes a;
      if (XGetWindowAttributes(state_->display, event.xmap.window, &a) && a.width >= 200 && a.height >= 200) {
        window = XRectangle{static_cast<short>(a.x), static_cast<short>(a.y), static_cast<unsigned short>(a.width),
                            static_cast<unsigned short>(a.height)};
        XSetInputFocus(state_->display, event.xmap.window, RevertToPointerRoot, CurrentTime);
        XFlush(state_->display);
      }
      return false;
    }
    // Damage that comes before such a window has mapped is passed over.
    if (event.type != state_->damageEvent + XDamageNotify || !window) return false;
    const auto& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
    // Plain rectangle overlap, where touching edges do not count: a window at x 100, 200 wide, is
    // missed by damage starting at x 300.
    return area.x < window->x + window->width && window->x < area.x + area.width &&
           area.y < window->y + window->height && window->y < area.y + area.height;
  });
}

std::optional<ScreenWatch::Clock::time_point> ScreenWatch::waitForColour(std::uint32_t rgb, int pixels,
                                                                         std::chrono::milliseconds limit) {
  return eventsUntil(state_->display, limit, [&](const XEvent& event) {
    if (event.type != state_->damageEvent + XDamageNotify) return false;
    const auto& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
    // Each report is judged by its own area: with `pixels` at 50, two separate areas holding 30
    // each do not add up to a match.
    return colourIn(state_->display, state_->root, area, rgb) >= pixels;
  });
}

}  // namespace norvo::bench
