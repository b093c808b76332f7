// The custom vocabulary's editor: one word or phrase per line.
#pragma once

#include "account/editor_dialog.h"

namespace talvo {

class VocabDialog : public EditorDialog {
    Q_OBJECT
  public:
    explicit VocabDialog(QWidget* parent = nullptr);

    // Writes every non-empty trimmed line as vocabulary.json and closes as accepted; a failed
    // write is logged as "VocabDialog save: {error}" and the dialog closes all the same.
    void _save() override;
};

}  // namespace talvo
