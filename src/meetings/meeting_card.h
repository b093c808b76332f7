// One saved meeting in the history list: a header with its title, date, length and words
// that opens and closes the card, and a body with the whole transcript and a copy button.
// With the keyboard: Enter or Space on the focused header opens and closes it, Ctrl+C copies the
// transcript, and Tab goes on to the card's Retry and, while it is open, its transcript and
// Copy Transcript.
// Its parts carry their names as object names (_hdr, _body, _tx_view, _copy_btn, _title_lbl,
// _date_lbl, _length_lbl, _words_lbl).
#pragma once

#include <QWidget>

#include "store/json_style.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace talvo {

class MeetingCard : public QWidget {
    Q_OBJECT
  public:
    explicit MeetingCard(const Json& record, QWidget* parent = nullptr);

    // Opens a closed card, closes an open one.
    void _toggle();
    bool expanded() const { return _expanded; }
    // Puts the whole transcript on the clipboard, as Copy Transcript and Ctrl+C on the header do.
    void copy_transcript();
    // The header: the card's stop for Tab and the arrow keys.
    QWidget* header() const { return _hdr; }

    // "2 parts not transcribed" with Retry, on a meeting with parts not transcribed; null
    // otherwise.
    QLabel* _missing_lbl = nullptr;
    QPushButton* _retry_btn = nullptr;
    // While a retry runs: the button waits and the label says so.
    void set_retrying();

  signals:
    void retry(const talvo::Json& record);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void set_header_background();
    // Names for a screen reader: the card's (its time and title), and the header's, which
    // says what pressing it does.
    void name_card(const QString& title, const QString& date_line, const QString& length,
                   long long words);
    void name_header();

    bool _expanded = false;
    QWidget* _hdr = nullptr;
    QWidget* _body = nullptr;
    QTextEdit* _tx_view = nullptr;
    QString _transcript;
    Json _record;
};

// "1 part not transcribed", "2 parts not transcribed".
QString missing_text(int parts);

// A member of a meeting record as the history reads it: text, or a whole number, or the
// default when it is missing or of another type (a fractional number counts its whole part).
std::string record_text(const Json& record, const char* key);
long long record_number(const Json& record, const char* key);

}  // namespace talvo
