// The vocabulary and corrections editors through their widgets: opened from the account
// dialog, a file round trip byte for byte, typed lines saved by the line rules, Cancel,
// Escape and the close button saving nothing, a file the editor cannot show whole set aside
// rather than overwritten, and a failed save logged.
#include <sys/resource.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <csignal>

#include "account/account_dialog.h"
#include "account/account_fixture.h"
#include "account/corrections_dialog.h"
#include "account/vocab_dialog.h"
#include "store/corrections.h"
#include "store/vocabulary.h"

namespace talvo {
namespace {

using test::log_messages;
using test::names_in;
using test::on_next_modal;

// Feeds text into the two editors and compares the files they leave behind, mostly byte for byte.
// The round-trip tests go through the account dialog with in_editor_from_account(), which nests
// one queued step inside another; the others create an editor directly. Both editors share the
// EditorDialog base, so tests of common behaviour loop over the two types. The files are
// CRLF-indented JSON with some characters escaped, and the expected strings depend on that layout.
class EditorDialogTest : public test::AccountFixture {};

// Opens the editor behind `manage` from a modal account dialog and runs `step` on it.
template <typename Editor>
void in_editor_from_account(QPushButton* AccountDialog::*manage,
                            const std::function<void(Editor*)>& step) {
    AccountDialog account;
    account.refresh();
    on_next_modal([&](QDialog* a) {
        // Queued from inside the account dialog's step and before the click, so it finds the
        // editor on top. The order is: account opens, click, editor opens, `step` runs, editor
        // closes, the click returns, and Escape closes the account dialog.
        on_next_modal([&](QDialog* e) {
            auto* editor = qobject_cast<Editor*>(e);
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->parentWidget(), a);
            step(editor);
            // A step that leaves its editor open would otherwise keep the click below from
            // returning, and the test would hang.
            if (editor->isVisible()) editor->reject();
        });
        QTest::mouseClick(static_cast<AccountDialog*>(a)->*manage, Qt::LeftButton);
        EXPECT_TRUE(a->isVisible()) << "the editors leave the account dialog open";
        QTest::keyClick(a, Qt::Key_Escape);
    });
    account.exec();
}

TEST_F(EditorDialogTest, LooksAndTexts) {
    VocabDialog vocab;
    CorrectionsDialog corrections;
    EXPECT_EQ(vocab.windowTitle(), "Custom Vocabulary");
    EXPECT_EQ(vocab._heading->text(), "Custom Vocabulary");
    EXPECT_EQ(vocab._hint->text(),
              "One word or phrase per line — helps accuracy for names,\n"
              "specialist terms, or jargon.");
    EXPECT_EQ(corrections.windowTitle(), "Auto-corrections");
    EXPECT_EQ(corrections._heading->text(), "Auto-corrections");
    EXPECT_EQ(corrections._hint->text(),
              "Format: wrong → right — one correction per line.\n"
              "Example:  teh → the     acctually → actually");
    // The casts give both pointers the common base type, which the braced list needs in order to
    // have one element type.
    for (EditorDialog* d :
         {static_cast<EditorDialog*>(&vocab), static_cast<EditorDialog*>(&corrections)}) {
        EXPECT_EQ(d->size(), QSize(380, 420));
        EXPECT_EQ(d->minimumSize(), d->maximumSize());
        EXPECT_TRUE(d->_hint->wordWrap());
        EXPECT_EQ(d->_edit->toPlainText(), "");
        EXPECT_EQ(d->_cancel_btn->text(), "Cancel");
        EXPECT_EQ(d->_save_btn->text(), "Save");
    }
}

TEST_F(EditorDialogTest, VocabularyRoundTripIsByteForByte) {
    // Picked for what a careless save would alter: accents, a no-break space, a character outside
    // the basic plane and a repeated entry.
    const std::vector<std::string> entries = {
        "Kubernetes", "Anna Lindqvist", "naïve café", "Dr.\u00a0Ng", "😀 emoji", "dup", "dup"};
    std::string error;
    ASSERT_TRUE(save_vocab(entries, &error)) << error;
    const std::string before = test::read_file(file(VOCAB_FILE));
    // Makes sure that the no-break space reached the file, in escaped form, before the editor
    // touches it.
    ASSERT_NE(before.find("\\u00a0"), std::string::npos) << before;

    in_editor_from_account<VocabDialog>(&AccountDialog::_vocab_btn, [](VocabDialog* d) {
        EXPECT_EQ(d->_edit->toPlainText(),
                  "Kubernetes\nAnna Lindqvist\nnaïve café\nDr. Ng\n😀 emoji\ndup\ndup");
        QTest::mouseClick(d->_save_btn, Qt::LeftButton);
        EXPECT_EQ(d->result(), QDialog::Accepted);
    });
    // QTextEdit's plain text swaps a no-break space for an ordinary one, so a save built from that
    // text alone would change the "Dr. Ng" entry and fail here. The second "dup" must survive as
    // well.
    EXPECT_EQ(test::read_file(file(VOCAB_FILE)), before);
    EXPECT_EQ(load_vocab_entries(), entries);
}

TEST_F(EditorDialogTest, CorrectionsRoundTripIsByteForByte) {
    // The third rule has an arrow in its replacement: shown as "a → b → c", it must split at the
    // first arrow again. The last one would change if the editor read its text as HTML. The keys
    // are not in alphabetical order, so sorting them would show too.
    const Corrections rules = {{"teh", "the"},
                               {"acctually", "actually"},
                               {"a", "b → c"},
                               {"naïve", "naive"},
                               {"$x", "&amp;"}};
    std::string error;
    ASSERT_TRUE(save_corrections(rules, &error)) << error;
    const std::string before = test::read_file(file(CORRECTIONS_FILE));

    in_editor_from_account<CorrectionsDialog>(
        &AccountDialog::_corrections_btn, [](CorrectionsDialog* d) {
            EXPECT_EQ(d->_edit->toPlainText(),
                      "teh → the\nacctually → actually\na → b → c\nnaïve → naive\n$x → &amp;");
            QTest::mouseClick(d->_save_btn, Qt::LeftButton);
        });
    EXPECT_EQ(test::read_file(file(CORRECTIONS_FILE)), before);
}

TEST_F(EditorDialogTest, TypedLinesAreSavedByTheLineRules) {
    {
        VocabDialog d;
        QTest::keyClicks(d._edit, "  name  ");
        QTest::keyClick(d._edit, Qt::Key_Return);
        // The second Return leaves an empty line, which must not become an entry.
        QTest::keyClick(d._edit, Qt::Key_Return);
        QTest::keyClicks(d._edit, "name");
        QTest::keyClick(d._edit, Qt::Key_Return);
        QTest::keyClicks(d._edit, "Qt 6");
        // Typed white space that a keyboard may not have: an ideographic and a no-break space.
        d._edit->insertPlainText(QString::fromUtf8("\u00a0\u3000"));
        QTest::mouseClick(d._save_btn, Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    // Outer white space is trimmed, including the two wide characters after "Qt 6", and inner
    // spaces stay. Repeated words are kept, so "name" appears twice.
    EXPECT_EQ(test::read_file(file(VOCAB_FILE)),
              "[\r\n  \"name\",\r\n  \"name\",\r\n  \"Qt 6\"\r\n]");
    {
        CorrectionsDialog d;
        // Pasted text may bring any line break.
        d._edit->insertPlainText(QString::fromUtf8(
            "teh → the\r\na→b\na -> b\vx →\u2028 → y\fgonna → going to → soon\u2029teh → THE"));
        QTest::mouseClick(d._save_btn, Qt::LeftButton);
    }
    EXPECT_EQ(test::read_file(file(CORRECTIONS_FILE)),
              "{\r\n  \"teh\": \"THE\",\r\n  \"a\": \"b\",\r\n"
              "  \"gonna\": \"going to \\u2192 soon\"\r\n}");
}

TEST_F(EditorDialogTest, CancelEscapeAndCloseSaveNothing) {
    std::string error;
    ASSERT_TRUE(save_vocab({"kept"}, &error)) << error;
    ASSERT_TRUE(save_corrections({{"kept", "rule"}}, &error)) << error;
    const std::set<std::string> files = names_in(data_dir);
    const std::string vocab = test::read_file(file(VOCAB_FILE));
    const std::string corrections = test::read_file(file(CORRECTIONS_FILE));
    const std::vector<std::function<void(EditorDialog*)>> closings = {
        [](EditorDialog* d) { QTest::mouseClick(d->_cancel_btn, Qt::LeftButton); },
        [](EditorDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](EditorDialog* d) { d->close(); },
    };
    // Three ways out times two editors gives six runs, each with a new dialog.
    for (const auto& close : closings) {
        for (bool vocab_editor : {true, false}) {
            std::unique_ptr<EditorDialog> d;
            if (vocab_editor)
                d = std::make_unique<VocabDialog>();
            else
                d = std::make_unique<CorrectionsDialog>();
            on_next_modal([&](QDialog*) {
                // The text is valid in both editors, so a save made by mistake would change the
                // file and be noticed.
                d->_edit->setPlainText("changed → text");
                close(d.get());
            });
            EXPECT_EQ(d->exec(), QDialog::Rejected);
        }
    }
    EXPECT_EQ(test::read_file(file(VOCAB_FILE)), vocab);
    EXPECT_EQ(test::read_file(file(CORRECTIONS_FILE)), corrections);
    // The same set of names also rules out a copy set aside or a temporary file left over.
    EXPECT_EQ(names_in(data_dir), files);
}

TEST_F(EditorDialogTest, FileNotShownWholeIsSetAsideNotOverwritten) {
    struct Case {
        std::string_view file;
        const char* content;
        const char* shown;  // what the editor opens with
        const char* prefix;
    };
    // The two editors treat damage differently. One entry that is no string empties the whole
    // vocabulary view, whereas the corrections editor still shows the usable rule "a → b" and
    // leaves out the number and the empty key.
    const Case cases[] = {
        {VOCAB_FILE, "[\"word\", 3]", "", "VocabDialog save: "},
        {VOCAB_FILE, "[\"broken", "", "VocabDialog save: "},
        {CORRECTIONS_FILE, "{\"a\": \"b\", \"n\": 1, \"\": \"x\"}", "a → b",
         "CorrectionsDialog save: "},
        {CORRECTIONS_FILE, "\"not an object\"", "", "CorrectionsDialog save: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Each pass expects exactly one log message and looks for a single copy, so nothing from
        // the previous case may remain.
        for (const std::string& name : names_in(data_dir)) std::filesystem::remove(file(name));
        test::write_file(file(c.file), c.content);
        std::unique_ptr<EditorDialog> d;
        if (c.file == VOCAB_FILE)
            d = std::make_unique<VocabDialog>();
        else
            d = std::make_unique<CorrectionsDialog>();
        EXPECT_EQ(d->_edit->toPlainText(), c.shown);
        EXPECT_TRUE(d->_hint->text().endsWith(NOT_WHOLE_HINT)) << d->_hint->text().toStdString();
        d->_edit->setPlainText("new → rule");
        QTest::mouseClick(d->_save_btn, Qt::LeftButton);

        std::string copy;
        // The end of the copy's name is not fixed here, so it is found by its beginning; rfind()
        // with position 0 matches only at the start.
        for (const std::string& name : names_in(data_dir))
            if (name.rfind(std::string(c.file) + ".unreadable-", 0) == 0) copy = name;
        ASSERT_FALSE(copy.empty());
        // The copy must hold the old bytes unchanged, including the parts the editor could not
        // show.
        EXPECT_EQ(test::read_file(file(copy)), c.content);
        EXPECT_EQ(log_messages(), std::vector<std::string>{std::string(c.prefix) + "the old " +
                                                           std::string(c.file) +
                                                           " could not be read in full; it is "
                                                           "kept as " +
                                                           copy});
    }
    // A whole file gets the plain hint.
    test::write_file(file(VOCAB_FILE), "[]");
    EXPECT_FALSE(VocabDialog()._hint->text().contains(NOT_WHOLE_HINT));
}

TEST_F(EditorDialogTest, SaveRecreatesTheDataDirectory) {
    // SetUp() created the directory, so the editor opens here with no directory at all and the
    // save has to make it.
    std::filesystem::remove_all(data_dir);
    VocabDialog d;
    d._edit->setPlainText("word");
    QTest::mouseClick(d._save_btn, Qt::LeftButton);
    EXPECT_EQ(load_vocab(), "word");
}

TEST_F(EditorDialogTest, FailedSaveIsLoggedAndStillCloses) {
    // Files may grow to 300 bytes: a log line fits, the vocabulary below does not.
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit fails with an error instead of ending the
    // test process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    VocabDialog d;
    d._edit->setPlainText(QString(400, QLatin1Char('w')));
    QTest::mouseClick(d._save_btn, Qt::LeftButton);
    // The limit holds for the whole process, so it is lifted straight after the save, before a
    // failing assertion could leave the test with it in force.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(d.result(), QDialog::Accepted);
    // No shortened file may be left under the real name, where it would later be read as the
    // vocabulary.
    EXPECT_FALSE(std::filesystem::exists(file(VOCAB_FILE)));
    const std::vector<std::string> lines = log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("VocabDialog save: ", 0), 0u) << lines[0];
    // Something must follow the prefix, so the log gives a reason; its wording is left open.
    EXPECT_GT(lines[0].size(), std::string("VocabDialog save: ").size());
}

}  // namespace
}  // namespace talvo
