#include "account/confirm_delete_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"

namespace talvo {

namespace {

QPushButton* button(const QString& text, const QString& look) {
    auto* b = new QPushButton(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    keyboard_button(b);
    b->setStyleSheet(QStringLiteral("QPushButton{border-radius:6px;padding:8px 16px;font-size:11px;"
                                    "font-weight:600;") +
                     look + focus_frame(QStringLiteral("QPushButton")));
    return b;
}

}  // namespace

ConfirmDeleteDialog::ConfirmDeleteDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Delete Account"));
    setFixedSize(360, 230);
    setStyleSheet(QStringLiteral("background:%1;color:%2;").arg(VESK_PANEL, VESK_TEXT));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(14);

    QLabel* mark = _lbl(QStringLiteral("⚠"), VESK_AMBER, 28);
    mark->setAlignment(Qt::AlignCenter);
    column->addWidget(mark);
    QLabel* title = _lbl(QStringLiteral("Delete Account?"), VESK_TEXT, 14, true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* message = _lbl(QStringLiteral("This will permanently remove all your data, "
                                          "transcription history, and licence.\n"
                                          "This action cannot be undone."),
                           VESK_MUTED, 10);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(message);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    _keep_btn = button(QStringLiteral("Keep Account"),
                       QStringLiteral("background:%1;color:%2;border:1px solid %3;}"
                                      "QPushButton:hover{background:%3;}")
                           .arg(VESK_PANEL2, VESK_TEXT, VESK_BORDER));
    _delete_btn = button(QStringLiteral("Delete Everything"),
                         QStringLiteral("background:%1;color:#fff;border:1px solid transparent;}"
                                        "QPushButton:hover{background:#dc2626;}")
                             .arg(VESK_RED));
    row->addWidget(_keep_btn);
    row->addWidget(_delete_btn);
    column->addLayout(row);

    set_accessible_text(mark, QStringLiteral("Warning"));
    set_accessible_text(this, windowTitle(), message->text());
    set_accessible_text(_delete_btn, QStringLiteral("Delete Everything"),
                        QStringLiteral("This action cannot be undone."));

    connect(_keep_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(_delete_btn, &QPushButton::clicked, this, &QDialog::accept);
}

// The native window id is passed on once the base class has handled the event, at each showing.
void ConfirmDeleteDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    _dwm_dark(winId());
}

}  // namespace talvo
