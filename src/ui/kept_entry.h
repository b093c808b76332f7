// A kept take of a failed dictation, shown in the dashboard's list in the look of a row.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "store/kept_takes.h"

class QLabel;
class QPushButton;

namespace talvo {

inline constexpr const char* NOT_TRANSCRIBED_TEXT = "Not transcribed";
inline constexpr const char* RETRYING_TEXT = "Transcribing…";

// A kept take in the look of a row: its time, its length and where it stands ("Not
// transcribed", the progress of a retry, or why the last retry failed), with Retry and Discard.
// Enter or Space on the row itself retries, as its Retry button does.
class KeptEntry : public QWidget {
    Q_OBJECT
  public:
    KeptEntry(const KeptTake& take, QWidget* parent = nullptr);

    const std::string& name() const { return _name; }
    // What the row says beside the length; `busy` while a retry or a discard runs.
    void set_status(const QString& status, bool busy);
    QString status() const;

    QPushButton* _retry_btn = nullptr;
    QPushButton* _discard_btn = nullptr;

  signals:
    void retry(const std::string& name);
    void discard(const std::string& name);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::string _name;
    // "13:26, 0:12 long": the start of its name for a screen reader, before the status.
    QString _spoken_time;
    QLabel* _status = nullptr;
};

// "0:07", "12:30": a take's length in minutes and seconds.
QString take_length(double seconds);

}  // namespace talvo
