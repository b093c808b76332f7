// The dashboard's list of recent transcriptions, newest first.
#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/dashboard_stats.h"

class QLabel;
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

    QString _text;
    QString _count_text;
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

    // The list's layout: the rows (or the hint), then a stretch.
    QVBoxLayout* list_layout() const { return _list_layout; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void clear_list();
    void insert_row(const RowFields& row);
    void place_fade();

    QScrollArea* _scroll = nullptr;
    QWidget* _fade = nullptr;
    QVBoxLayout* _list_layout;
    // The rows the list shows now, oldest first; nothing before the first call.
    std::optional<std::vector<RowFields>> _shown;
};

}  // namespace talvo
