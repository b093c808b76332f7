/*
 * Fills the shared editor with the stored vocabulary and, on Save, turns its text back into
 * entries and writes them.
 */
#include "account/vocab_dialog.h"

#include "core/log.h"
#include "core/paths.h"
#include "store/editor_files.h"
#include "store/editor_lines.h"
#include "store/vocabulary.h"

namespace talvo {

VocabDialog::VocabDialog(QWidget* parent)
    : EditorDialog(parent, QStringLiteral("Custom Vocabulary"),
                   QStringLiteral("One word or phrase per line — helps accuracy for names,\n"
                                  "specialist terms, or jargon."),
                   vocab_editor_text(load_vocab_entries()), vocab_file_whole()) {}

void VocabDialog::_save() {
    // Asked before save_vocab writes, because the answer must describe the old file, the one
    // log_kept_copy reports on.
    const bool whole = vocab_file_whole();
    std::string error;
    if (!save_vocab(vocab_from_editor(editor_text()), &error))
        log("VocabDialog save: " + error);
    else if (!whole)
        log_kept_copy("VocabDialog save: ", VOCAB_FILE);
    accept();
}

}  // namespace talvo
