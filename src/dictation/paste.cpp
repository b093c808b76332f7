#include "dictation/paste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <thread>

#include "core/gui_thread.h"
#include "platform/key_injection.h"

namespace talvo {

std::string _paste_text(const std::string& text, const std::function<void()>& before_keys) {
    bool written = false;
    bool ran = run_on_gui_and_wait([&] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
            written = true;
        }
    });
    if (!ran || !written) return "no clipboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (before_keys) before_keys();
    return platform::press_ctrl_v();
}

}  // namespace talvo
