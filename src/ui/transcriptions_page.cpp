#include "ui/transcriptions_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "store/record_files.h"
#include "ui/dashboard_stats.h"
#include "ui/theme.h"

namespace talvo {

TxEntry::TxEntry(const QString& time_str, long long words, const QString& text, QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("TxEntry"));
    setStyleSheet(
        QStringLiteral("background:%1;border-bottom:1px solid %2;").arg(VESK_PANEL, VESK_BORDER));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* strip = new QWidget;
    strip->setFixedWidth(2);
    strip->setStyleSheet(QStringLiteral("background:%1;border-radius:1px;").arg(VESK_VIOLET));
    row->addWidget(strip);

    auto* body = new QWidget;
    body->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(3);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    meta->addWidget(_lbl(time_str, VESK_VIOLET, 10, true));
    meta->addWidget(_lbl(QStringLiteral("%1 words").arg(words), VESK_MUTED, 10));
    meta->addStretch();
    column->addLayout(meta);
    QLabel* body_text = _lbl(text, VESK_TEXT, 11);
    body_text->setWordWrap(true);
    body_text->setTextFormat(Qt::PlainText);
    column->addWidget(body_text);
    row->addWidget(body, 1);
}

TranscriptionsPage::TranscriptionsPage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background:%1;").arg(VESK_PANEL));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("border:none;background:transparent;"));
    auto* list = new QWidget;
    list->setStyleSheet(QStringLiteral("background:%1;").arg(VESK_PANEL));
    _list_layout = new QVBoxLayout(list);
    _list_layout->setContentsMargins(0, 0, 0, 0);
    _list_layout->setSpacing(0);
    _list_layout->addStretch();
    scroll->setWidget(list);
    page->addWidget(scroll);
}

void TranscriptionsPage::refresh() {
    // Everything but the final stretch goes.
    while (_list_layout->count() > 1) {
        QLayoutItem* item = _list_layout->takeAt(0);
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    const Json history = load_stats();
    if (!history.is_array() || history.empty()) {
        QLabel* hint = _lbl(QStringLiteral("No transcriptions yet.\nHold Win+Ctrl and speak."),
                            VESK_MUTED, 11);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        _list_layout->insertWidget(0, hint);
        return;
    }
    const std::size_t first = history.size() - std::min<std::size_t>(history.size(), TX_LIST_ROWS);
    // Oldest first, each at the top: the newest ends up first.
    for (std::size_t i = first; i < history.size(); ++i) {
        const RowFields row = row_fields(history[i]);
        _list_layout->insertWidget(0, new TxEntry(QString::fromStdString(row.time), row.words,
                                                  QString::fromStdString(row.text)));
    }
}

}  // namespace talvo
