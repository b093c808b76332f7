/*
 * Supplies the shared editor with the stored rules as text and turns the edited lines back into
 * rules on Save.
 */
#include "account/corrections_dialog.h"

#include "core/log.h"
#include "core/paths.h"
#include "store/corrections.h"
#include "store/editor_files.h"
#include "store/editor_lines.h"

namespace talvo {

CorrectionsDialog::CorrectionsDialog(QWidget* parent)
    : EditorDialog(parent, QStringLiteral("Auto-corrections"),
                   QStringLiteral("Format: wrong → right — one correction per line.\n"
                                  "Example:  teh → the     acctually → actually"),
                   corrections_editor_text(load_corrections()), corrections_file_whole()) {}

void CorrectionsDialog::_save() {
    // Has to be asked before saving: afterwards the file is the newly written one, and the answer
    // would no longer tell whether the old one had been readable in full.
    const bool whole = corrections_file_whole();
    std::string error;
    if (!save_corrections(corrections_from_editor(editor_text()), &error))
        log("CorrectionsDialog save: " + error);
    else if (!whole)
        log_kept_copy("CorrectionsDialog save: ", CORRECTIONS_FILE);
    accept();
}

}  // namespace talvo
