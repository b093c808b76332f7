/*
 * Fills the list of meeting cards from records read on a worker, and carries keyboard focus and
 * Tab order over each rebuild. refresh_history numbers a request, reads on a worker and posts the
 * result back to the widget, where _show_history swaps the cards. A card's retry signal leads to
 * retry_parts, which transcribes on another worker and then asks for a further rebuild. The
 * request counters are plain ints, changed on the GUI thread and not on the workers.
 */
#include "meetings/meeting_history.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "core/gui_thread.h"
#include "core/threads.h"
#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_journal.h"
#include "meetings/meeting_parts.h"
#include "store/record_files.h"

namespace talvo {

// Builds the frame alone: cards appear once refresh_history has been called. An empty `read` falls
// back to the reader below, whose recovery and file access belong on the worker.
MeetingHistory::MeetingHistory(QWidget* parent, std::function<Json()> read)
    : QWidget(parent), _read(read ? std::move(read) : std::function<Json()>([] {
          // The meetings that earlier runs left in their journals come first.
          recover_journals_at_start();
          return load_meetings();
      })) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* heading = new QWidget;
    heading->setAttribute(Qt::WA_StyledBackground);
    heading->setStyleSheet(QStringLiteral("background:%1;").arg(VESK_PANEL));
    auto* heading_row = new QHBoxLayout(heading);
    heading_row->setContentsMargins(16, 8, 16, 6);
    heading_row->addWidget(_lbl(QStringLiteral("PREVIOUS MEETINGS"), VESK_MUTED, 9, true));
    heading_row->addStretch();
    column->addWidget(heading);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The cards take the focus, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("border:none;background:transparent;"));
    auto* cards = new QWidget;
    set_accessible_role(cards, {QAccessible::List, false, {}});
    set_accessible_text(cards, QStringLiteral("Previous meetings"));
    cards->setObjectName(QStringLiteral("_cards_widget"));
    cards->setAttribute(Qt::WA_StyledBackground);
    // The object name in the selector keeps this background off the cards inside.
    cards->setStyleSheet(QStringLiteral("QWidget#_cards_widget{background:%1;}").arg(VESK_PANEL));
    _cards_lay = new QVBoxLayout(cards);
    _cards_lay->setObjectName(QStringLiteral("_cards_lay"));
    _cards_lay->setContentsMargins(0, 0, 0, 0);
    _cards_lay->setSpacing(0);
    // This stretch must stay the last item: cards go in above it, and the clearing loop in
    // _show_history stops when one item is left.
    _cards_lay->addStretch();
    scroll->setWidget(cards);
    column->addWidget(scroll, 1);
}

void MeetingHistory::refresh_history() {
    // The file is read by a worker: the window's thread reads no record file.
    const int generation = ++_asked;
    ++_pending;
    const GuiTarget<MeetingHistory> history(this);
    // The reader is copied into the closure, so the worker uses no member of the widget.
    const bool started = start_thread("Meeting history", [history, generation, read = _read] {
        Json records = read();
        history.post([generation, records = std::move(records)](MeetingHistory& h) {
            h._show_history(records, generation);
        });
    });
    // With no worker nothing would come back, so the request is closed here; otherwise loading()
    // would stay true.
    if (!started) _show_history(Json::array(), generation);
}

// The closure holds its own copy of the record, because a rebuild can delete the card that sent it
// while the worker runs. Lowering _retries and calling refresh_history in one posted step leaves
// no gap in which loading() turns false.
void MeetingHistory::retry_parts(const Json& record) {
    ++_retries;
    const GuiTarget<MeetingHistory> history(this);
    const bool started = start_thread("Meeting retry", [history, record] {
        retry_missing_parts(record);
        history.post([](MeetingHistory& h) {
            --h._retries;
            h.refresh_history();
        });
    });
    if (!started) {
        --_retries;
        refresh_history();
    }
}

void MeetingHistory::_show_history(const Json& records, int generation) {
    // Counted down before the test below, so a list that is dropped still ends its request.
    --_pending;
    // If request 2 comes back before request 1, _shown is 2 and the list of 1 is dropped; in the
    // usual order both are shown in turn.
    if (generation < _shown) return;
    _shown = generation;
    // The card that holds the focus hands it to the card that takes its place.
    int focused = -1;
    QWidget* focus = QApplication::focusWidget();
    const std::vector<QWidget*> before = card_headers();
    // The focus may be on a button within the card, so the card is asked, not its header. What is
    // kept is a position in the list, not a meeting.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (focus && before[i]->parentWidget()->isAncestorOf(focus)) focused = static_cast<int>(i);
    // Everything above the closing stretch goes: out of the list at once, deleted once the
    // event that may be running in one of the cards (its Retry) has returned.
    while (_cards_lay->count() > 1) {
        QLayoutItem* item = _cards_lay->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that does not delete its widget.
        delete item;
    }
    const std::size_t n = records.is_array() ? records.size() : 0;
    QWidget* cards = _cards_lay->parentWidget();
    if (n == 0) {
        QLabel* empty =
            _lbl(QStringLiteral("No meetings yet — start your first one above."), VESK_MUTED, 11);
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        _cards_lay->insertWidget(0, empty);
    } else {
        // The last 50, inserted from the most recent up: the oldest of them ends at the top.
        const std::size_t first = n > MAX_CARDS ? n - MAX_CARDS : 0;
        // With 53 records and room for 50, first is 3 and i runs from 52 down to 3. The test comes
        // before the decrement, so the body never sees an unsigned i that has wrapped below zero.
        for (std::size_t i = n; i-- > first;) {
            auto* card = new MeetingCard(records[i], cards);
            connect(card, &MeetingCard::retry, this, &MeetingHistory::retry_parts);
            card->header()->installEventFilter(this);
            _cards_lay->insertWidget(0, card);
        }
    }
    // The cards are new widgets, so the Tab order has to be chained again from the remembered
    // anchor.
    set_tab_anchor(_tab_anchor);
    const std::vector<QWidget*> after = card_headers();
    // If the fifth card had the focus and three remain, min(4, 2) picks the last one.
    if (focused >= 0 && !after.empty())
        focus_by_keyboard(after[std::min(static_cast<std::size_t>(focused), after.size() - 1)]);
}

std::vector<QWidget*> MeetingHistory::card_headers() const {
    std::vector<QWidget*> headers;
    // The stretch has no widget and the empty-list label is no MeetingCard, so the cast skips
    // both.
    for (int i = 0; i < _cards_lay->count(); ++i)
        if (auto* card = qobject_cast<MeetingCard*>(_cards_lay->itemAt(i)->widget()))
            headers.push_back(card->header());
    return headers;
}

void MeetingHistory::set_tab_anchor(QWidget* anchor) {
    _tab_anchor = anchor;
    std::vector<QWidget*> cards;
    for (int i = 0; i < _cards_lay->count(); ++i)
        if (auto* card = qobject_cast<MeetingCard*>(_cards_lay->itemAt(i)->widget()))
            cards.push_back(card);
    chain_tab_order(anchor, cards);
}

// Keys pressed with a modifier, such as Ctrl+C, pass through, as do keys that step_focus does not
// take; returning true keeps a handled key from the header.
bool MeetingHistory::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier &&
            step_focus(card_headers(), qobject_cast<QWidget*>(watched), key->key()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace talvo
