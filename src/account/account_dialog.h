// The account and settings dialog: the signed-in e-mail address, the transcription language,
// the vocabulary and corrections editors, Sign Out and Delete Account. It keeps no state of its
// own: refresh() reads the usage record, and every change is stored at once.
#pragma once

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace talvo {

class AccountDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AccountDialog(QWidget* parent = nullptr);

    // Shows the stored e-mail address ("—" without one) and selects the stored language; a
    // code that names no row leaves the selection as it is. Stores nothing.
    void refresh();
    // Stores the code of row `index` as the usage record's language_code; other indexes do
    // nothing.
    void _on_lang_change(int index);
    // One empty card: a raised, bordered, rounded frame.
    QFrame* _card();
    // Removes the token, forgets the e-mail address, closes as accepted and hands over to the
    // sign-in window.
    void _sign_out();
    // After the confirmation: removes everything in the data directory, closes as accepted
    // and hands over to the sign-in window. Without it nothing happens and the dialog stays.
    void _delete_account();

    QLabel* _email_lbl = nullptr;
    QComboBox* _lang_box = nullptr;
    QPushButton* _vocab_btn = nullptr;
    QPushButton* _corrections_btn = nullptr;
    QPushButton* _sign_out_btn = nullptr;
    QPushButton* _delete_btn = nullptr;
    QLabel* _version_lbl = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The dashboard hides and opens the sign-in window with an empty e-mail field.
    void _hand_over();
};

}  // namespace talvo
