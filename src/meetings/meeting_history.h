// The saved meetings under the heading "PREVIOUS MEETINGS": one card per meeting record of
// meetings.json, the last 50 saved, oldest at the top, in a scroll area that takes the rest
// of the page. The arrow keys move between the cards.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "store/json_style.h"
#include "store/meeting_parts.h"

class QVBoxLayout;

namespace talvo {

inline constexpr int MAX_CARDS = RETRYABLE_MEETINGS;

class MeetingHistory : public QWidget {
    Q_OBJECT
  public:
    // `read` gives the saved records (meetings.json's list, after the start's recovery of the
    // journals left behind); it runs on a worker.
    explicit MeetingHistory(QWidget* parent = nullptr, std::function<Json()> read = {});

    // GUI thread: rebuilds the list from meetings.json, which a worker reads; the cards change
    // when the read comes back. Of two reads that overlap, the later one's list stays.
    void refresh_history();
    // A rebuild asked for is not on show yet, or a retry of a meeting's parts runs.
    bool loading() const { return _pending > 0 || _retries > 0; }

    // Sends the parts of the record not transcribed again on a worker, then rebuilds the list.
    void retry_parts(const Json& record);

    // The cards' headers, top to bottom: the stops of the arrow keys, and of Tab after `anchor`
    // (with each card's buttons after its header).
    std::vector<QWidget*> card_headers() const;
    void set_tab_anchor(QWidget* anchor);

  protected:
    // Up, Down, Home and End on a card's header move the focus between the cards.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _show_history(const Json& records, int generation);

    std::function<Json()> _read;
    QVBoxLayout* _cards_lay = nullptr;
    QWidget* _tab_anchor = nullptr;
    // Rebuilds asked for; a read that comes back after a later one was asked for is not shown
    // if that later one has been.
    int _asked = 0;
    int _shown = 0;
    int _pending = 0;
    int _retries = 0;
};

}  // namespace talvo
