// The dashboard's list of recent transcriptions, newest first.
#pragma once

#include <QWidget>
#include <optional>

#include <nlohmann/json.hpp>

class QVBoxLayout;

namespace talvo {

// How many of the newest records the list shows.
inline constexpr int TX_LIST_ROWS = 50;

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

    // Rebuilds the list from the history on disk (when the records to show have changed).
    void refresh();
    // Rebuilds the list from these records, oldest first.
    void rebuild(const nlohmann::ordered_json& history);

    // The list's layout: the rows (or the hint), then a stretch.
    QVBoxLayout* list_layout() const { return _list_layout; }

  private:
    QVBoxLayout* _list_layout;
    // The records the list shows now: the newest TX_LIST_ROWS of the history, oldest first.
    std::optional<nlohmann::ordered_json> _shown;
};

}  // namespace talvo
