// The X11 screen-saver and display-power entry points of the presence
// watch, passed on to libXss and libXext, which are loaded when the watch
// first looks at the display, on its own thread. Without them the display
// tells neither its idle time nor whether it sleeps.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/lazylib/lazy_library.h"

namespace {
constexpr const char* kScreenSaver = "libXss.so.1";
constexpr const char* kExtensions = "libXext.so.6";
}  // namespace

#define NORVO_XSS_CALL(name, fallback, ...) NORVO_LAZY_CALL(kScreenSaver, name, fallback, __VA_ARGS__)
#define NORVO_XEXT_CALL(name, fallback, ...) NORVO_LAZY_CALL(kExtensions, name, fallback, __VA_ARGS__)

extern "C" {

Bool XScreenSaverQueryExtension(Display* display, int* event, int* error) {
  NORVO_XSS_CALL(XScreenSaverQueryExtension, False, display, event, error);
}
XScreenSaverInfo* XScreenSaverAllocInfo(void) { NORVO_XSS_CALL(XScreenSaverAllocInfo, nullptr); }
Status XScreenSaverQueryInfo(Display* display, Drawable drawable, XScreenSaverInfo* info) {
  NORVO_XSS_CALL(XScreenSaverQueryInfo, 0, display, drawable, info);
}

Bool DPMSQueryExtension(Display* display, int* event, int* error) {
  NORVO_XEXT_CALL(DPMSQueryExtension, False, display, event, error);
}
Bool DPMSCapable(Display* display) { NORVO_XEXT_CALL(DPMSCapable, False, display); }
Status DPMSInfo(Display* display, CARD16* level, BOOL* enabled) {
  NORVO_XEXT_CALL(DPMSInfo, 0, display, level, enabled);
}

}  // extern "C"
