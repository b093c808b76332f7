/*
 * Builds the account and settings dialog and carries out what its controls ask for. The
 * constructor lays out the widgets with placeholders only; refresh() must be called to bring in
 * the stored address and language. A choice in the language box is written back to the usage
 * record at once, so there is no save step, while vocabulary and corrections open dialogs of their
 * own. Signing out and deleting follow one path: end open sign-ins, clear the stored data, close
 * this dialog, then let the dashboard show its onboarding.
 */
#include "account/account_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "account/confirm_delete_dialog.h"
#include "account/corrections_dialog.h"
#include "account/lang_options.h"
#include "account/sign_in_window.h"
#include "account/vocab_dialog.h"
#include "core/handles.h"
#include "core/version.h"
#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"
#include "store/local_data.h"
#include "store/record_files.h"
#include "talvo/build_settings.h"

namespace talvo {

namespace {

// A button drawn as its text alone; `flush` takes away its inner spacing too. Its border is
// transparent until the keyboard's focus frames it.
QPushButton* text_button(const QString& text, const char* color, bool flush) {
    auto* b = new QPushButton(text);
    b->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // press one that merely had the focus.
    b->setAutoDefault(false);
    keyboard_button(b);
    b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;"
                                    "border:1px solid transparent;border-radius:3px;%2"
                                    "font-size:10px;font-weight:600;}")
                         .arg(color, flush ? QStringLiteral("padding:0;") : QString()) +
                     focus_frame(QStringLiteral("QPushButton")));
    return b;
}

}  // namespace

AccountDialog::AccountDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Account & Settings"));
    setFixedSize(400, 460);
    setStyleSheet(QStringLiteral("background:%1;color:%2;").arg(VESK_PANEL, VESK_TEXT));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // The account card.
    QFrame* account = _card();
    auto* account_column = new QVBoxLayout(account);
    account_column->setContentsMargins(11, 9, 11, 9);
    account_column->setSpacing(6);
    _email_lbl = _lbl(QStringLiteral("—"), VESK_TEXT, 11);
    account_column->addWidget(_email_lbl);
    column->addWidget(account);

    // The language card. The box is filled before its change is connected, so that filling it
    // stores nothing.
    QFrame* language = _card();
    auto* language_row = new QHBoxLayout(language);
    language_row->setContentsMargins(11, 8, 11, 8);
    QLabel* language_lbl = _lbl(QStringLiteral("Language"), VESK_TEXT, 11);
    language_row->addWidget(language_lbl);
    language_row->addStretch();
    _lang_box = new QComboBox;
    _lang_box->setStyleSheet(
        QStringLiteral("QComboBox{background:%1;color:%2;border:1px solid #2a2a2a;"
                       "border-radius:5px;padding:3px 8px;font-size:10px;}"
                       "QComboBox:hover{border-color:%3;}"
                       "QComboBox[keyboard_focus=\"true\"]:focus{border-color:%3;}"
                       "QComboBox QAbstractItemView{background:%4;color:%2;"
                       "selection-background-color:%3;}")
            .arg(VESK_BORDER, VESK_TEXT, VESK_VIOLET, VESK_PANEL2));
    // The focus rule in the sheet above matches only while the property keyboard_focus is "true",
    // so focus alone does not colour the border.
    mark_keyboard_focus(_lang_box);
    // Items go in table order, so a row of the box is also an index into LANG_OPTIONS. refresh()
    // and _on_lang_change() both rely on that; sorting the box or adding a heading row would store
    // the wrong language.
    for (const LangOption& option : LANG_OPTIONS)
        _lang_box->addItem(QString::fromUtf8(option.name.data(), option.name.size()));
    // The first item added to an empty box moves its index from -1 to 0 and emits this signal.
    // Connected any earlier, it would overwrite the stored language with the first in the table.
    connect(_lang_box, &QComboBox::currentIndexChanged, this, &AccountDialog::_on_lang_change);
    language_row->addWidget(_lang_box);
    // A screen reader on Linux names a drop-down list by its label and reads its choice.
    language_lbl->setBuddy(_lang_box);
    column->addWidget(language);

    // The tools card: the two editors.
    QFrame* tools = _card();
    auto* tools_column = new QVBoxLayout(tools);
    tools_column->setContentsMargins(11, 8, 11, 8);
    tools_column->setSpacing(8);
    // Adds one labelled row to the tools card and returns its button, so that the caller can
    // connect it and give it an accessible name. The tip is set on both label and button, and is
    // read back below as the button's accessible description.
    const auto tool_row = [&](const QString& label, const QString& tip) {
        auto* row = new QHBoxLayout;
        QLabel* name = _lbl(label, VESK_TEXT, 11);
        name->setToolTip(tip);
        row->addWidget(name);
        row->addStretch();
        QPushButton* manage = text_button(QStringLiteral("Manage →"), VESK_VIOLET, true);
        manage->setToolTip(tip);
        row->addWidget(manage);
        tools_column->addLayout(row);
        return manage;
    };
    _vocab_btn = tool_row(
        QStringLiteral("Custom Vocabulary"),
        QStringLiteral("Add words, names, or phrases that Talvo should recognise accurately.\n"
                       "One word or phrase per line — great for jargon, brand names, or "
                       "accents."));
    _corrections_btn =
        tool_row(QStringLiteral("Auto-corrections"),
                 QStringLiteral("Define find-and-replace rules applied after every transcription.\n"
                                "Format: wrong → right  (e.g. teh → the, gonna → going to)"));
    // The editor lives on the stack: exec() blocks until it is closed, and each click starts with
    // a new one.
    connect(_vocab_btn, &QPushButton::clicked, this, [this] { VocabDialog(this).exec(); });
    connect(_corrections_btn, &QPushButton::clicked, this,
            [this] { CorrectionsDialog(this).exec(); });
    column->addWidget(tools);

    // The footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(14);
    _sign_out_btn = text_button(QStringLiteral("Sign Out"), VESK_MUTED, false);
    _delete_btn = text_button(QStringLiteral("Delete Account"), VESK_RED, false);
    connect(_sign_out_btn, &QPushButton::clicked, this, &AccountDialog::_sign_out);
    connect(_delete_btn, &QPushButton::clicked, this, &AccountDialog::_delete_account);
    footer->addWidget(_sign_out_btn);
    footer->addWidget(_delete_btn);
    footer->addStretch();
    _version_lbl =
        _lbl(QStringLiteral("v%1 · %2")
                 .arg(QString::fromUtf8(VERSION), QString::fromUtf8(settings::WEBSITE_HOST)),
             VESK_MUTED, 9);
    footer->addWidget(_version_lbl);
    column->addLayout(footer);
    // Takes up the spare height of the fixed-size window, which keeps the cards and footer
    // together at the top.
    column->addStretch();

    // Two buttons read "Manage →": their names say what each manages.
    set_accessible_text(_lang_box, QStringLiteral("Language"),
                        QStringLiteral("The language you dictate in"));
    set_accessible_text(_vocab_btn, QStringLiteral("Manage Custom Vocabulary"),
                        _vocab_btn->toolTip());
    set_accessible_text(_corrections_btn, QStringLiteral("Manage Auto-corrections"),
                        _corrections_btn->toolTip());
    set_accessible_text(_sign_out_btn, QStringLiteral("Sign Out"));
    set_accessible_text(_delete_btn, QStringLiteral("Delete Account"),
                        QStringLiteral("Asks before it removes anything"));
}

// The card is returned without a parent; it belongs to the dialog only once the caller adds it to
// the column.
QFrame* AccountDialog::_card() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    // By name, so that the labels inside (frames too) get no border of their own.
    card->setStyleSheet(
        QStringLiteral("QFrame#card{background:%1;border:1px solid %2;border-radius:8px;}")
            .arg(VESK_PANEL2, VESK_BORDER));
    return card;
}

// Reads the usage record afresh and shows it, without writing anything.
void AccountDialog::refresh() {
    const Json usage = load_usage();
    const auto email = usage.find("licence_email");
    // The type is tested before get_ref, which throws on a value that is not a string. A missing,
    // null or empty address all end up as the dash.
    const bool has_email =
        email != usage.end() && email->is_string() && !email->get_ref<const std::string&>().empty();
    _email_lbl->setText(has_email ? QString::fromStdString(email->get<std::string>())
                                  : QStringLiteral("—"));

    const auto code = usage.find("language_code");
    // A row of -1 means "leave the box as it is". A record with no code selects the default
    // language, while a code that is not a string keeps the -1.
    int row = -1;
    if (code == usage.end())
        row = lang_index(DEFAULT_LANGUAGE_CODE);
    else if (code->is_string())
        row = lang_index(code->get_ref<const std::string&>());
    if (row >= 0) {
        // Without the blocker, setting the row would run _on_lang_change() and store a value
        // nobody chose: with no code in the record, merely showing the default would save it.
        const QSignalBlocker quiet(_lang_box);
        _lang_box->setCurrentIndex(row);
    }
}

// Qt reports -1 when a box has no current item, so the range is checked before the index reaches
// the table. The language's code is stored rather than its row, so a saved choice survives a
// reordering of the table.
void AccountDialog::_on_lang_change(int index) {
    if (index < 0 || index >= static_cast<int>(LANG_OPTIONS.size())) return;
    set_usage("language_code", std::string(LANG_OPTIONS[static_cast<size_t>(index)].code));
}

void AccountDialog::_sign_out() {
    // A sign-in window still open must not store its address again once this has cleared it.
    end_sign_ins();
    delete_token();
    set_usage("licence_email", nullptr);
    accept();
    _hand_over();
}

// Anything but an accepted confirmation returns before the first change, leaving open sign-ins
// running too. They are ended before the deletion, as one finishing later could write its data
// back.
void AccountDialog::_delete_account() {
    ConfirmDeleteDialog confirm(this);
    if (confirm.exec() != QDialog::Accepted) return;
    end_sign_ins();
    delete_local_data();
    accept();
    _hand_over();
}

// Runs after accept(), which hides the dialog but does not leave the calling method, so onboarding
// appears with this dialog already gone. With no dashboard set, the dialog just closes.
void AccountDialog::_hand_over() {
    if (_dash) _dash->show_onboarding();
}

// Done on show rather than in the constructor, where winId() would force the native window into
// being early.
void AccountDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    _dwm_dark(winId());
}

}  // namespace talvo
