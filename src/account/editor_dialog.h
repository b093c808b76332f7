// What the vocabulary and corrections editors share: a fixed 380 x 420 dialog with a heading,
// a two-line hint, the text editor and the Cancel and Save buttons. Cancel, the title bar's
// close button and Escape close it as rejected and save nothing; Save runs the editor's
// _save, which writes its file and closes the dialog as accepted.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QTextEdit;

namespace talvo {

class EditorDialog : public QDialog {
    Q_OBJECT
  public:
    // The editor's text as it is saved: every line break the user typed or pasted kept, and
    // no character replaced (a no-break space stays one).
    std::string editor_text() const;

    QLabel* _heading = nullptr;
    QLabel* _hint = nullptr;
    QTextEdit* _edit = nullptr;
    QPushButton* _cancel_btn = nullptr;
    QPushButton* _save_btn = nullptr;

  protected:
    // `whole` is false when the stored file holds more than `text` shows; the hint then says
    // that saving keeps the old file beside the new one.
    EditorDialog(QWidget* parent, const QString& title, const QString& hint,
                 const std::string& text, bool whole);

    void showEvent(QShowEvent* event) override;
    virtual void _save() = 0;
    // After a save that set the old `file` aside: one log line with `prefix` saying where the
    // old content is kept.
    static void log_kept_copy(const char* prefix, std::string_view file);
};

// The hint's extra line when the stored file could not be shown whole.
inline constexpr const char* NOT_WHOLE_HINT =
    "The saved file could not be read in full; saving keeps it as a copy beside the new one.";

}  // namespace talvo
