// Window-manager touches on real windows: the process ends up DPI aware (Wine makes every
// process per-monitor aware from the start, so there the call is refused and must stay
// silent), and the dark title bar and the frame extension leave every window intact, whether
// the system has the attributes or not, for top-level windows, child windows and no window.
#include <windows.h>

#include <shellscalingapi.h>

#include "check.h"
#include "platform/window_effects.h"
#include "window_util.h"

using namespace talvo::platform;

int main() {
    make_dpi_aware();
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    CHECK_EQ(GetProcessDpiAwareness(nullptr, &awareness), S_OK);
    CHECK(awareness != PROCESS_DPI_UNAWARE);
    make_dpi_aware();  // refused now that the awareness is set: nothing changes
    PROCESS_DPI_AWARENESS again = PROCESS_DPI_UNAWARE;
    GetProcessDpiAwareness(nullptr, &again);
    CHECK_EQ(static_cast<int>(again), static_cast<int>(awareness));

    HWND top = check::make_window(L"talvo window effects");
    CHECK(top != nullptr);
    HWND child = CreateWindowExW(0, L"STATIC", L"child", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20,
                                 top, nullptr, GetModuleHandleW(nullptr), nullptr);
    CHECK(child != nullptr);
    check::pump_for(100);

    for (HWND hwnd : {top, child}) {
        dark_title_bar(hwnd);
        extend_frame(hwnd);
        check::pump_for(50);
        CHECK(IsWindow(hwnd));
    }
    dark_title_bar(nullptr);
    extend_frame(nullptr);

    DestroyWindow(top);
    return check::summary("window effects");
}
