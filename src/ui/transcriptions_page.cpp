#include "ui/transcriptions_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/theme.h"
#include "store/record_files.h"
#include "ui/dashboard_stats.h"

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
// The newest TX_LIST_ROWS records of a history, oldest first; empty for anything else.
Json newest_records(const Json& history) {
    Json newest = Json::array();
    if (!history.is_array()) return newest;
    const std::size_t first = history.size() - std::min<std::size_t>(history.size(), TX_LIST_ROWS);
    for (std::size_t i = first; i < history.size(); ++i) newest.push_back(history[i]);
    return newest;
}
}  // namespace

void TranscriptionsPage::refresh() {
    Json newest = newest_records(load_stats());
    // The same records give the same rows: the list stays as it is.
    if (_shown && *_shown == newest) return;
    rebuild(newest);
}

void TranscriptionsPage::rebuild(const Json& history) {
    Json newest = newest_records(history);
    // Everything but the final stretch goes.
    while (_list_layout->count() > 1) {
        QLayoutItem* item = _list_layout->takeAt(0);
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    if (newest.empty()) {
        QLabel* hint = _lbl(QStringLiteral("No transcriptions yet.\nHold Win+Ctrl and speak."),
                            VESK_MUTED, 11);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        _list_layout->insertWidget(0, hint);
    } else {
        // Oldest first, each at the top: the newest ends up first.
        for (const Json& record : newest) {
            const RowFields row = row_fields(record);
            _list_layout->insertWidget(0, new TxEntry(QString::fromStdString(row.time), row.words,
                                                      QString::fromStdString(row.text)));
        }
    }
    _shown = std::move(newest);
}

}  // namespace talvo
