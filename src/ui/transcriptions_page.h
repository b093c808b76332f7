// The dashboard's list of recent transcriptions, newest first.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "ui/dashboard_stats.h"

class QVBoxLayout;

namespace talvo {

// One row: the time and word count over the text.
class TxEntry : public QWidget {
    Q_OBJECT
  public:
    TxEntry(const QString& time_str, long long words, const QString& text,
            QWidget* parent = nullptr);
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

  private:
    void clear_list();
    void insert_row(const RowFields& row);

    QVBoxLayout* _list_layout;
    // The rows the list shows now, oldest first; nothing before the first call.
    std::optional<std::vector<RowFields>> _shown;
};

}  // namespace talvo
