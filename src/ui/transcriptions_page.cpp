#include "ui/transcriptions_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/theme.h"

namespace talvo {

namespace {
// The looks of a row and its parts, in one sheet: the row's own rule reaches everything inside
// it, and each part's rule (by object name) comes on top.
QString row_style() {
    static const QString sheet =
        QStringLiteral(
            "*{background:%1;border-bottom:1px solid %2;}"
            "#strip{background:%3;border-radius:1px;}"
            "#body,#body *{background:transparent;}"
            "QLabel#time{color:%3;font-size:10px;font-weight:700;background:transparent;}"
            "QLabel#count{color:%4;font-size:10px;font-weight:400;background:transparent;}"
            "QLabel#text{color:%5;font-size:11px;font-weight:400;background:transparent;}")
            .arg(VESK_PANEL, VESK_BORDER, VESK_VIOLET, VESK_MUTED, VESK_TEXT);
    return sheet;
}

// Record texts come from a file: shown as they are, never read as markup.
QLabel* row_label(const QString& text, const char* name) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QLatin1String(name));
    return label;
}
}  // namespace

TxEntry::TxEntry(const QString& time_str, long long words, const QString& text, QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("TxEntry"));
    setStyleSheet(row_style());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setFixedWidth(2);
    row->addWidget(strip);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(3);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    meta->addWidget(row_label(time_str, "time"));
    meta->addWidget(row_label(QStringLiteral("%1 words").arg(words), "count"));
    meta->addStretch();
    column->addLayout(meta);
    QLabel* body_text = row_label(text, "text");
    body_text->setWordWrap(true);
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

namespace {
// How many of the old rows, taken from the newest down, reappear as the oldest new rows.
std::size_t kept_rows(const std::vector<RowFields>& old_rows, const std::vector<RowFields>& rows) {
    for (std::size_t n = std::min(old_rows.size(), rows.size()); n > 0; --n)
        if (std::equal(old_rows.end() - static_cast<std::ptrdiff_t>(n), old_rows.end(),
                       rows.begin()))
            return n;
    return 0;
}
}  // namespace

void TranscriptionsPage::clear_list() {
    // Everything but the final stretch goes.
    while (_list_layout->count() > 1) {
        QLayoutItem* item = _list_layout->takeAt(0);
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
}

void TranscriptionsPage::insert_row(const RowFields& row) {
    _list_layout->insertWidget(0, new TxEntry(QString::fromStdString(row.time), row.words,
                                              QString::fromStdString(row.text)));
}

void TranscriptionsPage::show_rows(const std::vector<RowFields>& rows) {
    if (_shown && *_shown == rows) return;
    // Without rows on show (the first call, or the hint) the list starts over.
    const std::size_t kept = _shown ? kept_rows(*_shown, rows) : 0;
    if (kept == 0) {
        clear_list();
    } else {
        // The oldest rows sit at the bottom, just above the stretch.
        for (std::size_t dropped = _shown->size() - kept; dropped > 0; --dropped) {
            QLayoutItem* item = _list_layout->takeAt(_list_layout->count() - 2);
            delete item->widget();
            delete item;
        }
    }
    if (rows.empty()) {
        QLabel* hint = _lbl(QStringLiteral("No transcriptions yet.\nHold Win+Ctrl and speak."),
                            VESK_MUTED, 11);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        _list_layout->insertWidget(0, hint);
    } else {
        // Oldest first, each at the top: the newest ends up first.
        for (std::size_t i = kept; i < rows.size(); ++i) insert_row(rows[i]);
    }
    _shown = rows;
}

}  // namespace talvo
