// The dashboard's list of recent transcriptions, newest first.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictation/pipeline.h"
#include "store/kept_takes.h"
#include "ui/dashboard_stats.h"
#include "ui/kept_entry.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace talvo {

// One row: the time and word count over the text. A click, Enter or the context menu's "Copy"
// puts the text on the clipboard, and the row says so for a moment; its tool tip gives the
// record's full date and time.
class TxEntry : public QWidget {
    Q_OBJECT
  public:
    TxEntry(const QString& time_str, long long words, const QString& text,
            QWidget* parent = nullptr);
    // `date` as the record holds it, "2026-01-05".
    TxEntry(const QString& time_str, long long words, const QString& text, const QString& date,
            QWidget* parent = nullptr);

    void copy();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void show_copied(bool copied);
    // Its role, name and description for a screen reader.
    void name_row(const QString& time_str, long long words, const QString& date);

    QString _text;
    QString _count_text;
    QString _description;
    QLabel* _count = nullptr;
    QTimer _copied_timer;
};

class TranscriptionsPage : public QWidget {
    Q_OBJECT
  public:
    explicit TranscriptionsPage(QWidget* parent = nullptr);

    // Shows these rows (the newest TX_LIST_ROWS records, oldest first), newest at the top.
    // Only what changed is touched: after a dictation one row comes in at the top and the
    // oldest goes, so the list costs one row instead of all of them.
    void show_rows(const std::vector<RowFields>& rows);

    // Shows the kept takes (oldest first) above the rows, newest at the top.
    void show_kept(const std::vector<KeptTake>& takes);
    // The kept rows, newest first.
    std::vector<KeptEntry*> kept_entries() const;

    // The list's layout: the rows (or the hint), then a stretch.
    QVBoxLayout* list_layout() const { return _list_layout; }

    // The kept rows and the transcriptions, top to bottom: the stops of Tab and the arrow keys,
    // which come after `anchor` in the window's Tab order.
    std::vector<QWidget*> rows() const;
    void set_tab_anchor(QWidget* anchor) {
        _tab_anchor = anchor;
        order_tab();
    }

  signals:
    // A retry or a discard has ended (the figures that follow it may still be on their way).
    void kept_done();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Up, Down, Home and End on a row move the focus between the rows.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void order_tab();
    void clear_list();
    void insert_row(const RowFields& row);
    void place_fade();

    void start_retry(const std::string& name);
    void start_discard(const std::string& name);
    void retry_done(const std::string& name, const RetryOutcome& outcome);
    void set_kept_status(const std::string& name, const QString& status, bool busy);

    QScrollArea* _scroll = nullptr;
    QWidget* _tab_anchor = nullptr;
    QVBoxLayout* _column = nullptr;
    QVBoxLayout* _kept_layout = nullptr;
    std::optional<std::vector<KeptTake>> _kept_shown;
    // What each kept row says while it is not "Not transcribed", kept across refreshes.
    std::map<std::string, std::pair<QString, bool>> _kept_status;
    // The text of a retry that succeeded: its row says "Copied to clipboard" when it arrives.
    QString _copied_pending;
    QWidget* _fade = nullptr;
    QVBoxLayout* _list_layout;
    // The rows the list shows now, oldest first; nothing before the first call.
    std::optional<std::vector<RowFields>> _shown;
    // The empty message, while it is in the list: shown only while the list has no row at all,
    // neither a transcription nor a kept take.
    QPointer<QWidget> _empty;
};

}  // namespace talvo
