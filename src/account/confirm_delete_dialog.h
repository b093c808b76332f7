// The confirmation before all local data is deleted: exec() gives Accepted for "Delete
// Everything" and Rejected for "Keep Account", Escape and the title bar's close button.
#pragma once

#include <QDialog>

class QPushButton;

namespace talvo {

class ConfirmDeleteDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ConfirmDeleteDialog(QWidget* parent = nullptr);

    QPushButton* _keep_btn = nullptr;
    QPushButton* _delete_btn = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace talvo
