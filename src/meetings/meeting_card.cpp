/*
 * Shows one meeting record as a card that opens and closes, reading its fields from JSON that may
 * be incomplete. The constructor builds it from top to bottom: header, optional strips for missing
 * and removed parts, hidden transcript body, separator. Mouse presses, keys and the accessible
 * press action end in _toggle(), which flips _expanded and then brings the header's colour, the
 * body's visibility and the spoken texts into line with it. The copy button and the copy shortcut
 * share copy_transcript(). Retry emits the whole record and leaves the work to whoever is
 * connected.
 */
#include "meetings/meeting_card.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"
#include "meetings/meeting_parts.h"
#include "meetings/meeting_text.h"
#include "store/meeting_parts.h"

namespace talvo {

// A record that is no object, a missing key and a value of another type give an empty text, so a
// damaged record still makes a card.
std::string record_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Integers come back as they are and fractions are cut toward zero, so 12.9 gives 12. Whatever is
// not a number counts as 0.
long long record_number(const Json& record, const char* key) {
    if (!record.is_object()) return 0;
    const auto it = record.find(key);
    if (it == record.end()) return 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // Converting a double that does not fit into a long long is undefined, so NaN, infinities
        // and sizes above 9.0e18, a little under the type's limit of about 9.22e18, become 0
        // first.
        if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
        return static_cast<long long>(v);
    }
    return 0;
}

QString missing_text(int parts) {
    return parts == 1 ? QStringLiteral("1 part not transcribed")
                      : QStringLiteral("%1 parts not transcribed").arg(parts);
}

QString removed_text(int parts) {
    return parts == 1
               ? QStringLiteral("1 part removed untranscribed: at most six hours of audio are kept")
               : QStringLiteral(
                     "%1 parts removed untranscribed: at most six hours of audio are kept")
                     .arg(parts);
}

MeetingCard::MeetingCard(const Json& record, QWidget* parent) : QWidget(parent), _record(record) {
    // A list item; its header, transcript and buttons are read as parts of their own.
    set_accessible_role(this, {QAccessible::ListItem, false, {}});
    // Kept as a member because the title, the text view and the clipboard copy are all taken from
    // it.
    _transcript = QString::fromStdString(record_text(record, "transcript"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _hdr = new QWidget;
    // Assistive tools press the header through this action, which takes the same path as a click.
    set_accessible_role(_hdr, {QAccessible::Button, true, [this] { _toggle(); }});
    _hdr->setObjectName(QStringLiteral("_hdr"));
    _hdr->setAttribute(Qt::WA_StyledBackground);
    _hdr->setCursor(Qt::PointingHandCursor);
    // Tab and the arrow keys stop at the header; Enter or Space opens and closes the card.
    _hdr->setFocusPolicy(Qt::TabFocus);
    mark_keyboard_focus(_hdr);
    set_header_background();
    auto* row = new QHBoxLayout(_hdr);
    row->setContentsMargins(16, 11, 16, 11);
    row->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    // The title is derived from the transcript; it is not a field of the record.
    QLabel* title_lbl =
        _lbl(QString::fromStdString(meeting_title(_transcript.toStdString())), VESK_TEXT, 11, true);
    QLabel* date_lbl = _lbl(
        QString::fromStdString(date_line(record_text(record, "date"), record_text(record, "time"))),
        VESK_MUTED, 9);
    title_lbl->setObjectName(QStringLiteral("_title_lbl"));
    date_lbl->setObjectName(QStringLiteral("_date_lbl"));
    left->addWidget(title_lbl);
    left->addWidget(date_lbl);
    // The stretch of 1 gives spare width to the title column, so the length and word count stay at
    // the right edge.
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(3);
    QLabel* length_lbl = _lbl(
        QString::fromStdString(length_text(record_number(record, "duration_s"))), VESK_MUTED, 9);
    QLabel* words_lbl =
        _lbl(QString::fromStdString(words_text(record_number(record, "words"))), VESK_VIOLET, 9);
    length_lbl->setObjectName(QStringLiteral("_length_lbl"));
    words_lbl->setObjectName(QStringLiteral("_words_lbl"));
    length_lbl->setAlignment(Qt::AlignRight);
    words_lbl->setAlignment(Qt::AlignRight);
    right->addWidget(length_lbl, 0, Qt::AlignRight);
    right->addWidget(words_lbl, 0, Qt::AlignRight);
    row->addLayout(right);
    _hdr->installEventFilter(this);
    // Reads the texts back from the labels, so it has to come after they are filled; what is read
    // aloud then matches what is shown.
    name_card(title_lbl->text(), date_lbl->text(), length_lbl->text(),
              record_number(record, "words"));
    column->addWidget(_hdr);

    // The strip, its label and the Retry button exist only when parts are missing, which is why
    // set_retrying() checks for the button first.
    if (const int parts = missing_parts(record); parts > 0) {
        auto* strip = new QWidget;
        strip->setObjectName(QStringLiteral("_missing_row"));
        strip->setAttribute(Qt::WA_StyledBackground);
        // The selector carries the object name because QLabel and QPushButton are QWidgets too: a
        // plain QWidget rule would also match the children in the strip.
        strip->setStyleSheet(
            QStringLiteral("QWidget#_missing_row{background:%1;}").arg(VESK_PANEL));
        auto* line = new QHBoxLayout(strip);
        line->setContentsMargins(16, 0, 16, 9);
        line->setSpacing(8);
        _missing_lbl = _lbl(missing_text(parts), VESK_AMBER, 9);
        _missing_lbl->setObjectName(QStringLiteral("_missing_lbl"));
        line->addWidget(_missing_lbl);
        line->addStretch();
        _retry_btn = new QPushButton(QStringLiteral("Retry"));
        _retry_btn->setObjectName(QStringLiteral("_retry_btn"));
        _retry_btn->setCursor(Qt::PointingHandCursor);
        keyboard_button(_retry_btn);
        _retry_btn->setStyleSheet(
            QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;"
                           "border-radius:10px;font-size:10px;font-weight:600;padding:2px 10px;}"
                           "QPushButton:hover{background:%3;}"
                           "QPushButton:disabled{color:%4;}")
                .arg(VESK_TEXT, VESK_BORDER, VESK_PANEL2, VESK_MUTED) +
            focus_frame(QStringLiteral("QPushButton")));
        // The button is disabled before the signal goes out, so a second click cannot ask for the
        // same parts again while the first request is being handled.
        connect(_retry_btn, &QPushButton::clicked, this, [this] {
            set_retrying();
            emit retry(_record);
        });
        set_accessible_text(_retry_btn, QStringLiteral("Retry"),
                            QStringLiteral("Transcribe the parts that are missing"));
        line->addWidget(_retry_btn);
        column->addWidget(strip);
    }

    // Independent of the strip above: a record with both missing and removed parts shows both.
    // This one has no button.
    if (const int parts = removed_parts(record); parts > 0) {
        auto* strip = new QWidget;
        strip->setObjectName(QStringLiteral("_removed_row"));
        strip->setAttribute(Qt::WA_StyledBackground);
        strip->setStyleSheet(
            QStringLiteral("QWidget#_removed_row{background:%1;}").arg(VESK_PANEL));
        auto* line = new QHBoxLayout(strip);
        line->setContentsMargins(16, 0, 16, 9);
        QLabel* removed_lbl = _lbl(removed_text(parts), VESK_MUTED, 9);
        removed_lbl->setObjectName(QStringLiteral("_removed_lbl"));
        removed_lbl->setWordWrap(true);
        line->addWidget(removed_lbl, 1);
        column->addWidget(strip);
    }

    _body = new QWidget;
    _body->setObjectName(QStringLiteral("_body"));
    _body->setAttribute(Qt::WA_StyledBackground);
    _body->setStyleSheet(QStringLiteral("QWidget#_body{background:%1;}").arg(VESK_PANEL2));
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(16, 8, 16, 10);
    body->setSpacing(6);
    _tx_view = new QTextEdit;
    _tx_view->setObjectName(QStringLiteral("_tx_view"));
    _tx_view->setReadOnly(true);
    // Plain text, so that characters in a transcript that look like markup are shown as they are.
    _tx_view->setPlainText(_transcript);
    _tx_view->setFixedHeight(160);
    // The keys read the transcript, and Tab goes on to the copy button.
    _tx_view->setFocusPolicy(Qt::TabFocus);
    _tx_view->setTabChangesFocus(true);
    // Must follow setReadOnly(true), which resets these flags to mouse selection alone; the
    // keyboard flag is what lets the keys move through the text and select it.
    _tx_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mark_keyboard_focus(_tx_view);
    _tx_view->setStyleSheet(QStringLiteral("QTextEdit{background:%1;color:%2;border:1px solid %3;"
                                           "border-radius:6px;padding:8px;font-size:11px;}")
                                .arg(VESK_PANEL, VESK_TEXT, VESK_BORDER) +
                            focus_frame(QStringLiteral("QTextEdit")));
    body->addWidget(_tx_view);
    auto* copy_btn = new QPushButton(QStringLiteral("Copy Transcript"));
    copy_btn->setObjectName(QStringLiteral("_copy_btn"));
    copy_btn->setFixedHeight(28);
    copy_btn->setCursor(Qt::PointingHandCursor);
    keyboard_button(copy_btn);
    // The second colour serves twice, as the border and as the background under the pointer. The
    // focus frame is appended after the substitution, so its text is not searched for place
    // markers.
    copy_btn->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;"
                       "border-radius:5px;padding:0 12px;font-size:10px;font-weight:600;}"
                       "QPushButton:hover{background:%2;color:#fff;}")
            .arg(VESK_VIOLET, VESK_VIOLET_DIM) +
        focus_frame(QStringLiteral("QPushButton")));
    connect(copy_btn, &QPushButton::clicked, this, &MeetingCard::copy_transcript);
    body->addWidget(copy_btn, 0, Qt::AlignLeft);
    set_accessible_text(_tx_view, QStringLiteral("Transcript"));
    set_accessible_text(copy_btn, QStringLiteral("Copy Transcript"),
                        QStringLiteral("Put the whole transcript on the clipboard"));
    // The card starts closed. A hidden widget takes no room in the layout, so the separator moves
    // up to the header or the last strip.
    _body->hide();
    column->addWidget(_body);

    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("card_sep"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QWidget#card_sep{background:%1;}").arg(VESK_BORDER));
    column->addWidget(line);
}

// The label is made together with the button, so the one check covers both. Without a strip the
// call does nothing.
void MeetingCard::set_retrying() {
    if (!_retry_btn) return;
    _retry_btn->setEnabled(false);
    _missing_lbl->setText(QStringLiteral("Transcribing…"));
}

// Copies the whole transcript, whatever is selected in the text view and whether the card is open
// or closed.
void MeetingCard::copy_transcript() {
    // A clipboard that another program holds drops the copy; nothing is shown.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(_transcript);
}

void MeetingCard::name_card(const QString& title, const QString& date_line, const QString& length,
                            long long words) {
    // "2026-01-05  13:26: Weekly planning", then its length and words.
    const QString when = date_line.simplified();
    // A date line of nothing but spaces is empty after simplified(), and the card is then named by
    // its title alone, without a leading colon.
    set_accessible_text(this, when.isEmpty() ? title : when + QStringLiteral(": ") + title,
                        QStringLiteral("%1, %2").arg(
                            length, words == 1 ? QStringLiteral("1 word")
                                               : QString::fromStdString(words_text(words))));
    // Comes last because name_header() reads the accessible name that was just set.
    name_header();
}

// Names the action the next press will take, so an open card says "Hide transcript". The card's
// own name goes along to tell which meeting the header belongs to.
void MeetingCard::name_header() {
    set_accessible_text(
        _hdr, _expanded ? QStringLiteral("Hide transcript") : QStringLiteral("Show transcript"),
        accessibleName());
}

// An open header takes the same shade as the body below it, so the two look like one surface; a
// closed one goes back to the panel colour.
void MeetingCard::set_header_background() {
    // The transparent border is the keyboard's focus frame when the header holds that focus.
    _hdr->setStyleSheet(QStringLiteral("QWidget#_hdr{background:%1;border:1px solid transparent;}")
                            .arg(_expanded ? VESK_PANEL2 : VESK_PANEL) +
                        focus_frame(QStringLiteral("QWidget#_hdr")));
}

void MeetingCard::_toggle() {
    // Flipped first, because the calls below read the new state.
    _expanded = !_expanded;
    set_header_background();
    _body->setVisible(_expanded);
    name_header();
}

bool MeetingCard::eventFilter(QObject* watched, QEvent* event) {
    // Every press of any button on the header or its labels; a double click is a press too.
    if (watched == _hdr && (event->type() == QEvent::MouseButtonPress ||
                            event->type() == QEvent::MouseButtonDblClick)) {
        // A double click arrives as a press followed by a double-click event, so it toggles twice
        // and leaves the card as it was.
        _toggle();
        return true;
    }
    if (watched == _hdr && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Works on the focused header even while the card is closed and the copy button is hidden.
        if (key->matches(QKeySequence::Copy)) {
            copy_transcript();
            return true;
        }
        const int k = key->key();
        if (key->modifiers() == Qt::NoModifier &&
            (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space)) {
            // A key held down repeats its press; the repeats are swallowed without toggling, or
            // the card would flicker open and closed.
            if (!key->isAutoRepeat()) _toggle();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace talvo
