/*
 * Builds the row for one kept take and turns clicks and keys into the retry and discard signals,
 * which carry the take's name. The row does no work of its own: TranscriptionsPage listens to both
 * signals, runs the job on a thread and reports back through set_status. When the page rebuilds
 * its rows, it replays a remembered status into the new row through the same call. The name is
 * thus the only link between a job and its row, which may have been replaced in the meantime.
 */
#include "ui/kept_entry.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"

namespace talvo {

namespace {

// The row's look follows a transcription's; the strip is amber, as warnings are.
QString kept_style() {
    // Filled in once, on the first call, and shared by all rows. The selectors match the object
    // names set in the constructor and in plain_label, so a name changed in one place loses its
    // look. The transparent border keeps its width when focus colours it, so the contents do not
    // shift.
    static const QString sheet =
        QStringLiteral(
            "QWidget#KeptEntry{background:%1;border:1px solid transparent;"
            "border-bottom-color:%2;}"
            "QWidget#KeptEntry[keyboard_focus=\"true\"]:focus{border-color:%7;}"
            "QWidget#keptStrip{background:%3;border-radius:1px;}"
            "QWidget#keptBody{background:transparent;}"
            "QLabel#time{color:%3;font-size:10px;font-weight:700;background:transparent;}"
            "QLabel#length{color:%4;font-size:10px;font-weight:400;background:transparent;}"
            "QLabel#status{color:%5;font-size:11px;font-weight:400;background:transparent;}"
            "QPushButton{color:%5;background:transparent;border:1px solid %2;"
            "border-radius:10px;font-size:10px;font-weight:600;padding:2px 10px;}"
            "QPushButton:hover{background:%6;}"
            "QPushButton[keyboard_focus=\"true\"]:focus{border-color:%7;}"
            "QPushButton:disabled{color:%4;}")
            .arg(VESK_PANEL, VESK_BORDER, VESK_AMBER, VESK_MUTED, VESK_TEXT, VESK_PANEL2,
                 VESK_VIOLET);
    return sheet;
}

// Plain text matters for the status label, which also shows the reason a retry failed: markup in
// it must appear as typed. The name picks the label's rule in kept_style.
QLabel* plain_label(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton* row_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    keyboard_button(button);
    return button;
}

}  // namespace

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". Zero, negative
// and NaN lengths give "0:00". Minutes do not roll over into hours: 3725 gives "62:05".
QString take_length(double seconds) {
    const long long whole = std::llround(seconds > 0 ? seconds : 0.0);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

KeptEntry::KeptEntry(const KeptTake& take, QWidget* parent) : QWidget(parent), _name(take.name) {
    // A list item whose Retry and Discard are read as buttons of their own.
    set_accessible_role(this, {QAccessible::ListItem, false, {}});
    // Kept as a member because set_status puts it before each new status.
    _spoken_time = QStringLiteral("%1, %2 long")
                       .arg(QString::fromStdString(take.time), take_length(take.elapsed_s));
    // Without this attribute a QWidget subclass does not paint the background and border from its
    // style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("KeptEntry"));
    setStyleSheet(kept_style());
    // A stop of Tab and the arrow keys like a transcription's row; Enter or Space retries.
    setFocusPolicy(Qt::TabFocus);
    mark_keyboard_focus(this);
    setToolTip(QStringLiteral("Recorded %1 at %2")
                   .arg(QString::fromStdString(take.date), QString::fromStdString(take.time)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("keptStrip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setFixedWidth(2);
    row->addWidget(strip);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("keptBody"));
    auto* line = new QHBoxLayout(body);
    line->setContentsMargins(12, 9, 12, 9);
    line->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    meta->addWidget(plain_label(QString::fromStdString(take.time), "time"));
    meta->addWidget(plain_label(take_length(take.elapsed_s), "length"));
    meta->addStretch();
    column->addLayout(meta);
    _status = plain_label(QString::fromUtf8(NOT_TRANSCRIBED_TEXT), "status");
    _status->setWordWrap(true);
    column->addWidget(_status);
    line->addLayout(column, 1);
    _retry_btn = row_button(QStringLiteral("Retry"));
    _discard_btn = row_button(QStringLiteral("Discard"));
    line->addWidget(_retry_btn, 0, Qt::AlignVCenter);
    line->addWidget(_discard_btn, 0, Qt::AlignVCenter);
    row->addWidget(body, 1);

    set_accessible_text(this, _spoken_time + QStringLiteral(": ") + _status->text());
    set_accessible_text(_retry_btn, QStringLiteral("Retry"),
                        QStringLiteral("Send this recording to be transcribed again"));
    set_accessible_text(_discard_btn, QStringLiteral("Discard"),
                        QStringLiteral("Delete this recording"));

    // The signals pass a reference to this row's own _name, so work that may outlive the row needs
    // a copy, as the page's threads take.
    connect(_retry_btn, &QPushButton::clicked, this, [this] { emit retry(_name); });
    connect(_discard_btn, &QPushButton::clicked, this, [this] { emit discard(_name); });
}

// The label and the spoken name change together, so a screen reader never reads an older status
// than the one shown.
void KeptEntry::set_status(const QString& status, bool busy) {
    _status->setText(status);
    set_accessible_text(this, _spoken_time + QStringLiteral(": ") + status);
    _retry_btn->setEnabled(!busy);
    _discard_btn->setEnabled(!busy);
}

void KeptEntry::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (event->modifiers() == Qt::NoModifier &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // Goes through the button, so keys and mouse share one path. While busy the key is
        // swallowed and starts no second retry.
        if (_retry_btn->isEnabled()) _retry_btn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString KeptEntry::status() const {
    return _status->text();
}

}  // namespace talvo
