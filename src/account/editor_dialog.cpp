#include "account/editor_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/log.h"
#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"
#include "store/editor_files.h"

namespace talvo {

EditorDialog::EditorDialog(QWidget* parent, const QString& title, const QString& hint,
                           const std::string& text, bool whole)
    : QDialog(parent) {
    setWindowTitle(title);
    setFixedSize(380, 420);
    setStyleSheet(QStringLiteral("background:%1;color:%2;").arg(VESK_PANEL, VESK_TEXT));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);

    _heading = _lbl(title, VESK_TEXT, 13, true);
    column->addWidget(_heading);
    _hint = _lbl(whole ? hint : hint + QLatin1Char('\n') + QString::fromUtf8(NOT_WHOLE_HINT),
                 VESK_MUTED, 10);
    _hint->setWordWrap(true);
    column->addWidget(_hint);

    _edit = new QTextEdit;
    // Pasted text arrives as plain text, so that what the editor holds is what is saved.
    _edit->setAcceptRichText(false);
    // Tab leaves the editor for the buttons; no line of either file holds a tab.
    _edit->setTabChangesFocus(true);
    mark_keyboard_focus(_edit);
    _edit->setStyleSheet(
        QStringLiteral("QTextEdit{background:%1;color:%2;border:1px solid %3;border-radius:6px;"
                       "padding:8px;font-size:11px;font-family:Consolas,monospace;}")
            .arg(VESK_PANEL2, VESK_TEXT, VESK_BORDER) +
        focus_frame(QStringLiteral("QTextEdit")));
    _edit->setPlainText(QString::fromStdString(text));
    column->addWidget(_edit, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    _cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    _cancel_btn->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;"
                                              "border:1px solid transparent;border-radius:6px;"
                                              "padding:7px 12px;font-size:11px;}")
                                   .arg(VESK_MUTED) +
                               focus_frame(QStringLiteral("QPushButton")));
    _save_btn = new QPushButton(QStringLiteral("Save"));
    _save_btn->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:#fff;border:1px solid transparent;"
                       "border-radius:6px;padding:7px 18px;font-weight:600;font-size:11px;}"
                       "QPushButton:hover{background:%2;}")
            .arg(VESK_VIOLET, VESK_VIOLET_DIM) +
        // On the violet button the frame is light, as on the dashboard's Meetings pill.
        focus_frame(QStringLiteral("QPushButton"), VESK_TEXT));
    // Return belongs to the editor, never to a button.
    _cancel_btn->setAutoDefault(false);
    _save_btn->setAutoDefault(false);
    keyboard_button(_cancel_btn);
    keyboard_button(_save_btn);
    buttons->addWidget(_cancel_btn);
    buttons->addWidget(_save_btn);
    column->addLayout(buttons);

    set_accessible_text(_edit, title, _hint->text());

    connect(_cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save_btn, &QPushButton::clicked, this, [this] { _save(); });
}

// The result is UTF-8. Two lines "a" and "b" come back as a, U+2029, b, with no newline between
// them, so whoever splits the text must accept that separator.
std::string EditorDialog::editor_text() const {
    // toPlainText() would turn no-break spaces into spaces; the raw text keeps every character
    // and separates the editor's paragraphs with U+2029, which is a line break of its own.
    return _edit->document()->toRawText().toStdString();
}

// Meant for after a successful save, once the old file has been set aside. If no copy's name is
// found, the message falls back to a general phrase, so the log line still reads as a sentence.
void EditorDialog::log_kept_copy(const char* prefix, std::string_view file) {
    const std::string copy = newest_set_aside(file);
    log(std::string(prefix) + "the old " + std::string(file) +
        " could not be read in full; it is kept as " +
        (copy.empty() ? std::string("a copy beside the new one") : copy));
}

void EditorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    _dwm_dark(winId());
}

}  // namespace talvo
