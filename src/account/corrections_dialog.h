// The auto-corrections' editor: one "wrong → right" rule per line.
#pragma once

#include "account/editor_dialog.h"

namespace talvo {

class CorrectionsDialog : public EditorDialog {
    Q_OBJECT
  public:
    explicit CorrectionsDialog(QWidget* parent = nullptr);

    // Writes the rules of the lines as corrections.json and closes as accepted; a failed write
    // is logged as "CorrectionsDialog save: {error}" and the dialog closes all the same.
    void _save() override;
};

}  // namespace talvo
