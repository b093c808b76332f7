#include "dictation/paste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <thread>

#include "core/gui_thread.h"
#include "platform/key_injection.h"

namespace talvo {

namespace {

// Line ends may come back from the system's clipboard as CR LF.
QString without_cr(QString text) {
    text.remove(QLatin1Char('\r'));
    return text;
}

}  // namespace

std::string _paste_text(const std::string& text, const std::function<void()>& before_keys) {
    const QString wanted = QString::fromStdString(text);
    bool written = false;
    bool ran = run_on_gui_and_wait([&] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(wanted, QClipboard::Clipboard);
            written = true;
        }
    });
    if (!ran || !written) return "no clipboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (before_keys) before_keys();
    // The write cannot fail as the toolkit reports it: while another program holds the
    // clipboard open the old content stays, and another program may have replaced the text
    // since. Ctrl+V is pressed only when the clipboard holds the text now.
    bool holds = false;
    ran = run_on_gui_and_wait([&] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            holds = without_cr(clipboard->text(QClipboard::Clipboard)) == without_cr(wanted);
    });
    if (!ran || !holds) return "the clipboard does not hold the text";
    return platform::press_ctrl_v();
}

}  // namespace talvo
