#include "ui/transcriptions_page.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/gui_thread.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/threads.h"
#include "kit/accessible.h"
#include "kit/glyphs.h"
#include "kit/keyboard.h"
#include "kit/theme.h"

namespace talvo {

namespace {

// How long the word count gives way to the note that the text was copied.
constexpr int COPIED_MS = 1500;
constexpr int FADE_PX = 18;

// The looks of a row and its parts, each rule scoped to its own widget by object name, so that
// the row's rule under it reaches neither the labels nor the body. The row's sides and top
// carry a transparent border of the same width as the rule, which the focus colours in.
QString row_style() {
    static const QString sheet =
        QStringLiteral(
            "QWidget#TxEntry{background:%1;border:1px solid transparent;"
            "border-bottom-color:%2;}"
            "QWidget#TxEntry:hover{background:%6;}"
            "QWidget#TxEntry[keyboard_focus=\"true\"]:focus{border-color:%3;}"
            "QWidget#strip{background:%3;border-radius:1px;}"
            "QWidget#body{background:transparent;}"
            "QLabel#time{color:%3;font-size:10px;font-weight:700;background:transparent;}"
            "QLabel#count{color:%4;font-size:10px;font-weight:400;background:transparent;}"
            "QLabel#count[copied=\"true\"]{color:%3;font-weight:700;}"
            "QLabel#text{color:%5;font-size:11px;font-weight:400;background:transparent;}")
            .arg(VESK_PANEL, VESK_BORDER, VESK_VIOLET, VESK_MUTED, VESK_TEXT, VESK_PANEL2);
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

// "Monday, 05 January 2026 at 13:26" for a record's "2026-01-05" and "13:26"; the time alone
// when the date is missing or not a date.
QString full_date_time(const QString& date, const QString& time) {
    // The format is strict: "2026-1-5" is not accepted and leaves the time alone. The English
    // locale keeps day and month names the same whatever the system's language.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return time;
    return QLocale(QLocale::English).toString(day, QStringLiteral("dddd, dd MMMM yyyy")) +
           QStringLiteral(" at ") + time;
}

// The list's look before the first dictation: what the list is for and the chord that fills it.
QWidget* empty_state() {
    auto* state = new QWidget;
    state->setObjectName(QStringLiteral("emptyState"));
    state->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(state);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(10);
    // Spare height is split 2 to 3 between this stretch and the last one, so the content sits
    // slightly above the middle: with 100 px to spare, 40 go above and 60 below.
    column->addStretch(2);

    QScreen* screen = QGuiApplication::primaryScreen();
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAlignment(Qt::AlignHCenter);
    badge->setStyleSheet(QStringLiteral("QLabel#badge{background:transparent;}"));
    // The badge is drawn for the screen's pixel ratio to stay sharp on scaled displays; without a
    // primary screen the ratio falls back to 1.
    badge->setPixmap(microphone_badge(_qc(VESK_VIOLET), _qc(VESK_PANEL2), 56,
                                      screen ? screen->devicePixelRatio() : 1.0));
    column->addWidget(badge);
    column->addSpacing(4);
    auto* title = _lbl(QStringLiteral("No transcriptions yet."), VESK_TEXT, 15, true);
    auto* keys = new QHBoxLayout;
    keys->setSpacing(6);
    keys->addStretch();
    for (const char* key : {"Win", "+", "Ctrl"}) {
        // The plus sign stays a muted label; only the two key names get the key cap's border and
        // background.
        const bool plus = key[0] == '+';
        QLabel* cap = _lbl(QString::fromUtf8(key), plus ? VESK_MUTED : VESK_TEXT, 12, true);
        if (!plus) {
            cap->setObjectName(QStringLiteral("keyCap"));
            cap->setStyleSheet(
                QStringLiteral("QLabel#keyCap{color:%1;font-size:12px;font-weight:700;"
                               "background:%2;border:1px solid %3;border-bottom-width:2px;"
                               "border-radius:6px;padding:4px 10px;}")
                    .arg(VESK_TEXT, VESK_PANEL2, VESK_BORDER));
        }
        keys->addWidget(cap);
    }
    keys->addStretch();
    auto* hint = _lbl(QStringLiteral("Hold Win+Ctrl and speak."), VESK_TEXT, 12);
    auto* more = _lbl(QStringLiteral("Let go of Win and the text is typed where you are "
                                     "writing. It shows up here too; click it to copy it again."),
                      VESK_MUTED, 11);
    more->setWordWrap(true);
    for (QLabel* label : {title, hint, more}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setTextFormat(Qt::PlainText);
    }
    column->addWidget(title);
    column->addLayout(keys);
    column->addWidget(hint);
    column->addWidget(more);
    column->addStretch(3);
    return state;
}

// A soft end to the list where it runs under the bottom edge of its area.
class ListFade : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // Both ends use the panel's own colour and differ only in alpha, 0 at the top and 255 at the
    // bottom, so the rows melt into the background without a tint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        QColor panel = _qc(VESK_PANEL);
        panel.setAlpha(0);
        gradient.setColorAt(0.0, panel);
        panel.setAlpha(255);
        gradient.setColorAt(1.0, panel);
        painter.fillRect(rect(), gradient);
    }
};

}  // namespace

// For callers without a date: the tooltip then shows the time alone.
TxEntry::TxEntry(const QString& time_str, long long words, const QString& text, QWidget* parent)
    : TxEntry(time_str, words, text, QString(), parent) {}

TxEntry::TxEntry(const QString& time_str, long long words, const QString& text, const QString& date,
                 QWidget* parent)
    : QWidget(parent), _text(text), _count_text(QStringLiteral("%1 words").arg(words)) {
    name_row(time_str, words, date);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("TxEntry"));
    setStyleSheet(row_style());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    mark_keyboard_focus(this);
    setToolTip(full_date_time(date, time_str));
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
    _count = row_label(_count_text, "count");
    meta->addWidget(_count);
    meta->addStretch();
    column->addLayout(meta);
    QLabel* body_text = row_label(text, "text");
    body_text->setWordWrap(true);
    column->addWidget(body_text);
    row->addWidget(body, 1);

    _copied_timer.setSingleShot(true);
    connect(&_copied_timer, &QTimer::timeout, this, [this] { show_copied(false); });
}

void TxEntry::name_row(const QString& time_str, long long words, const QString& date) {
    set_accessible_role(this, {QAccessible::ListItem, true, [this] { copy(); }});
    _description =
        QStringLiteral("%1, %2. Press to copy.")
            .arg(QString::fromStdString(counted_words(words)), full_date_time(date, time_str));
    set_accessible_text(
        this, QString::fromStdString(row_sentence(time_str.toStdString(), _text.toStdString())),
        _description);
}

// Starting a running timer restarts it: copies at 0 ms and 1000 ms keep the note up until 2500 ms.
// show_rows calls this too, for the row of a retry that succeeded.
void TxEntry::copy() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(_text);
    show_copied(true);
    _copied_timer.start(COPIED_MS);
}

void TxEntry::show_copied(bool copied) {
    _count->setText(copied ? QStringLiteral("Copied to clipboard") : _count_text);
    _count->setProperty("copied", copied);
    // Heard on the focused row, as a change of its description.
    setAccessibleDescription(copied ? QStringLiteral("Copied to clipboard") : _description);
    _count->style()->unpolish(_count);
    _count->style()->polish(_count);
}

// Other buttons are left unaccepted and travel on to the parent widget.
void TxEntry::mousePressEvent(QMouseEvent* event) {
    // Taken here, so that a press on a row copies instead of dragging the window.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TxEntry::mouseReleaseEvent(QMouseEvent* event) {
    // The copy happens on release, and only inside the row, so a press can be called off by moving
    // away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        copy();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TxEntry::keyPressEvent(QKeyEvent* event) {
    // The same copy for keyboard users, who reach the row with Tab. Other keys go to the base
    // class, which lets them pass on to the parents.
    if (event->matches(QKeySequence::Copy) || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        copy();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TxEntry::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setStyleSheet(menu_style_sheet());
    menu.addAction(QStringLiteral("Copy"), this, &TxEntry::copy);
    menu.exec(event->globalPos());
}

TranscriptionsPage::TranscriptionsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("txPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#txPage{background:%1;}").arg(VESK_PANEL));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);

    // Each look is scoped to its widget: a sheet without a selector on the scroll area would
    // reach its scroll bar too and paint the bar's track and handle transparent.
    auto* scroll = new QScrollArea;
    _scroll = scroll;
    scroll->setObjectName(QStringLiteral("txScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The rows take the focus, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#txScroll{border:none;background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    set_accessible_role(list, {QAccessible::List, false, {}});
    set_accessible_text(list, QStringLiteral("Recent transcriptions"));
    list->setObjectName(QStringLiteral("txList"));
    list->setAttribute(Qt::WA_StyledBackground);
    list->setStyleSheet(QStringLiteral("QWidget#txList{background:%1;}").arg(VESK_PANEL));
    // The kept takes above the transcriptions, in a layout of their own.
    _column = new QVBoxLayout(list);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _kept_layout = new QVBoxLayout;
    _kept_layout->setContentsMargins(0, 0, 0, 0);
    _kept_layout->setSpacing(0);
    _column->addLayout(_kept_layout);
    _list_layout = new QVBoxLayout;
    _list_layout->setContentsMargins(0, 0, 0, 0);
    _list_layout->setSpacing(0);
    _list_layout->addStretch();
    _column->addLayout(_list_layout, 1);
    scroll->setWidget(list);
    page->addWidget(scroll);

    _fade = new ListFade(this);
    _fade->setAttribute(Qt::WA_TransparentForMouseEvents);
    QScrollBar* bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &TranscriptionsPage::place_fade);
    connect(bar, &QScrollBar::rangeChanged, this, &TranscriptionsPage::place_fade);
    place_fade();
}

void TranscriptionsPage::place_fade() {
    // Over the viewport's last pixels while more of the list lies below them.
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // The viewport's geometry is relative to the scroll area, while the fade is a child of the
    // page; the shift turns one into the other.
    const QRect view = _scroll->viewport()->geometry().translated(_scroll->pos());
    // QRect::bottom() is the last row of pixels inside, hence the + 1. A view with top 0 and
    // height 400 has bottom 399, so the fade starts at 382 and covers 382 to 399.
    _fade->setGeometry(view.left(), view.bottom() + 1 - FADE_PX, view.width(), FADE_PX);
    // At the end of the list, or when everything fits and value and maximum are both 0, nothing
    // lies below and the fade is hidden.
    _fade->setVisible(bar->value() < bar->maximum());
    _fade->raise();
    // A little air between the rows and the scroll bar, while there is one.
    const int air = bar->maximum() > 0 ? 6 : 0;
    // Set only on a change: a new margin lays the list out again, which can change the scroll
    // range and lead back here.
    if (_column->contentsMargins().right() != air) _column->setContentsMargins(0, 0, air, 0);
}

// No layout moves the fade, so each new size of the page has to place it again.
void TranscriptionsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_fade();
}

namespace {
// How many of the old rows, taken from the newest down, reappear as the oldest new rows.
std::size_t kept_rows(const std::vector<RowFields>& old_rows, const std::vector<RowFields>& rows) {
    // Tries the longest overlap first. Old rows A, B, C against new rows B, C, D: three do not
    // match, then the last two old ones equal the first two new ones, giving 2.
    for (std::size_t n = std::min(old_rows.size(), rows.size()); n > 0; --n)
        if (std::equal(old_rows.end() - static_cast<std::ptrdiff_t>(n), old_rows.end(),
                       rows.begin()))
            return n;
    return 0;
}
}  // namespace

// Removes the empty state as well as rows, since both sit above the stretch.
void TranscriptionsPage::clear_list() {
    // Everything but the final stretch goes.
    while (_list_layout->count() > 1) {
        // takeAt hands over the item, and deleting an item does not delete its widget, so both are
        // deleted.
        QLayoutItem* item = _list_layout->takeAt(0);
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
}

void TranscriptionsPage::insert_row(const RowFields& row) {
    auto* entry = new TxEntry(QString::fromStdString(row.time), row.words,
                              QString::fromStdString(row.text), QString::fromStdString(row.date));
    entry->installEventFilter(this);
    _list_layout->insertWidget(0, entry);
}

std::vector<QWidget*> TranscriptionsPage::rows() const {
    std::vector<QWidget*> out;
    for (QVBoxLayout* layout : {_kept_layout, _list_layout})
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* w = layout->itemAt(i)->widget();
            if (w && (qobject_cast<TxEntry*>(w) || qobject_cast<KeptEntry*>(w))) out.push_back(w);
        }
    return out;
}

void TranscriptionsPage::order_tab() {
    chain_tab_order(_tab_anchor, rows());
}

bool TranscriptionsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier &&
            step_focus(rows(), qobject_cast<QWidget*>(watched), key->key()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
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
        // In the list before it is shown or hidden: a widget without a parent would show as a
        // window of its own.
        _empty = empty_state();
        _list_layout->insertWidget(0, _empty, 1);
        _empty->setVisible(!_kept_shown || _kept_shown->empty());
    } else {
        // Oldest first, each at the top: the newest ends up first.
        for (std::size_t i = kept; i < rows.size(); ++i) insert_row(rows[i]);
    }
    _shown = rows;
    order_tab();
    // The row of a retry that just succeeded says that its text is on the clipboard.
    // It takes the place of the time it was spoken, not always the top; the newest row of that
    // text is the one.
    if (!_copied_pending.isEmpty()) {
        for (std::size_t i = rows.size(); i-- > 0;) {
            if (QString::fromStdString(rows[i].text) != _copied_pending) continue;
            // The newest row sits at the top.
            QLayoutItem* item = _list_layout->itemAt(static_cast<int>(rows.size() - 1 - i));
            if (auto* entry = item ? qobject_cast<TxEntry*>(item->widget()) : nullptr)
                entry->copy();
            _copied_pending.clear();
            break;
        }
    }
}

void TranscriptionsPage::show_kept(const std::vector<KeptTake>& takes) {
    if (_kept_shown && *_kept_shown == takes) return;
    // A kept row that held the focus hands it to the row that takes its place.
    int focused = -1;
    const std::vector<QWidget*> before = rows();
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] == QApplication::focusWidget() ||
            before[i]->isAncestorOf(QApplication::focusWidget()))
            if (qobject_cast<KeptEntry*>(before[i])) focused = static_cast<int>(i);
    while (QLayoutItem* item = _kept_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::map<std::string, std::pair<QString, bool>> statuses;
    for (const KeptTake& take : takes) {
        auto* entry = new KeptEntry(take);
        auto found = _kept_status.find(take.name);
        if (found != _kept_status.end()) {
            entry->set_status(found->second.first, found->second.second);
            statuses.insert(*found);
        }
        connect(entry, &KeptEntry::retry, this, &TranscriptionsPage::start_retry);
        connect(entry, &KeptEntry::discard, this, &TranscriptionsPage::start_discard);
        entry->installEventFilter(this);
        _kept_layout->insertWidget(0, entry);
    }
    // Takes that went are forgotten.
    _kept_status = std::move(statuses);
    _kept_shown = takes;
    if (_empty) _empty->setVisible(takes.empty());
    order_tab();
    if (focused >= 0) {
        const std::vector<QWidget*> after = rows();
        if (!after.empty())
            focus_by_keyboard(after[std::min(static_cast<std::size_t>(focused), after.size() - 1)]);
    }
}

// Read from the layout each time, top row first, so there is no second list to keep in step with
// the widgets.
std::vector<KeptEntry*> TranscriptionsPage::kept_entries() const {
    std::vector<KeptEntry*> rows;
    for (int i = 0; i < _kept_layout->count(); ++i)
        if (auto* entry = qobject_cast<KeptEntry*>(_kept_layout->itemAt(i)->widget()))
            rows.push_back(entry);
    return rows;
}

// Updates both the map, which outlives the widgets, and the row on show, if there is one. A result
// that arrives while the take has no row is still remembered for the next rebuild.
void TranscriptionsPage::set_kept_status(const std::string& name, const QString& status,
                                         bool busy) {
    // The idle status is what a new KeptEntry already shows, so it is stored as no entry at all.
    if (status == QString::fromUtf8(NOT_TRANSCRIBED_TEXT) && !busy)
        _kept_status.erase(name);
    else
        _kept_status[name] = {status, busy};
    for (KeptEntry* entry : kept_entries())
        if (entry->name() == name) entry->set_status(status, busy);
}

void TranscriptionsPage::start_retry(const std::string& name) {
    set_kept_status(name, QString::fromUtf8(RETRYING_TEXT), true);
    const bool started =
        start_thread("Retry kept take", [page = GuiTarget<TranscriptionsPage>(this), name] {
            RetryOutcome outcome = retry_kept_take(name);
            page.post([name, outcome = std::move(outcome)](TranscriptionsPage& p) {
                p.retry_done(name, outcome);
            });
        });
    if (!started) set_kept_status(name, QString::fromUtf8(NOT_TRANSCRIBED_TEXT), false);
}

// On success the row stays busy, so the take cannot be retried again before show_kept receives a
// list without it. On failure the reason becomes the status and the buttons are freed for another
// try. kept_done is emitted either way.
void TranscriptionsPage::retry_done(const std::string& name, const RetryOutcome& outcome) {
    if (outcome.done) {
        // Never pasted: the focus may be anywhere by now.
        const QString text = QString::fromStdString(outcome.text);
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        // Remembered until show_rows gets a list whose newest text equals it; the new row then
        // shows the copied note.
        _copied_pending = text;
        _kept_status[name] = {QString::fromUtf8(RETRYING_TEXT), true};
    } else {
        set_kept_status(name, QString::fromStdString(outcome.reason), false);
    }
    emit kept_done();
}

void TranscriptionsPage::start_discard(const std::string& name) {
    set_kept_status(name, QStringLiteral("Discarding…"), true);
    const bool started =
        start_thread("Discard kept take", [page = GuiTarget<TranscriptionsPage>(this), name] {
            std::string error;
            const bool removed = discard_take(name, &error);
            if (!removed)
                log("Discard of " + std::string(KEPT_TAKES_DIR) + "/" + name + ": " + error);
            refresh_dashboard();
            page.post([name, removed](TranscriptionsPage& p) {
                if (!removed) p.set_kept_status(name, QStringLiteral("Cannot be discarded"), false);
                emit p.kept_done();
            });
        });
    if (!started) set_kept_status(name, QString::fromUtf8(NOT_TRANSCRIBED_TEXT), false);
}

}  // namespace talvo
