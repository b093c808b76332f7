#include "platform/window_effects.h"

// An X11 desktop has no desktop window manager to ask: scaling is Qt's, title bars are the
// window manager's, and the frameless windows draw their own edge.
namespace talvo::platform {

void make_dpi_aware() {}
void dark_title_bar(void*) {}
void extend_frame(void*) {}

}  // namespace talvo::platform
