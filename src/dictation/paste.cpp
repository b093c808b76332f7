#include "dictation/paste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <thread>

#include "core/gui_thread.h"
#include "platform/key_injection.h"
#include "store/unicode_text.h"

namespace talvo {

namespace {

// Scripts whose words are written without spaces between them.
bool unspaced_script(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0EFF) ||  // Thai, Lao
           (c >= 0x1000 && c <= 0x109F) ||  // Myanmar
           (c >= 0x1780 && c <= 0x17FF) ||  // Khmer
           (c >= 0x2E80 && c <= 0x9FFF) ||  // CJK radicals and punctuation, kana, Han
           (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
           (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width forms
           (c >= 0x20000 && c <= 0x3FFFF);  // Han, supplementary planes
}

}  // namespace

std::string text_to_paste(const std::string& text) {
    const std::u32string chars = decode_utf8(text);
    if (chars.empty()) return text;
    const char32_t last = chars.back();
    const bool sentence_mark = last == U'.' || last == U',' || last == U';' || last == U':' ||
                               last == U'!' || last == U'?' || last == U'\u2026';
    if ((sentence_mark || is_word_char(last)) && !unspaced_script(last)) return text + " ";
    return text;
}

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
