#include "ui/dashboard_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "account/account_dialog.h"
#include "account/sign_in_window.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/threads.h"
#include "kit/accessible.h"
#include "kit/glyphs.h"
#include "kit/keyboard.h"
#include "kit/stat_card.h"
#include "kit/theme.h"
#include "meetings/meetings_page.h"
#include "store/record_files.h"
#include "talvo/build_settings.h"
#include "ui/transcriptions_page.h"

namespace talvo {

namespace {

constexpr int DATE_MS = 60000;

// The pill's looks; the keyboard focus shows as a light outline.
QString pill_style(const char* color, const char* border, const char* hover_bg,
                   const char* hover_color) {
    return QStringLiteral(
               "QPushButton{color:%1;background:transparent;border:1px solid %2;"
               "border-radius:16px;font-size:11px;font-weight:600;padding:0 14px;}"
               "QPushButton:hover{background:%3;color:%4;}"
               "QPushButton[keyboard_focus=\"true\"]:focus{border-color:%5;}")
        .arg(color, border, hover_bg, hover_color, VESK_TEXT);
}

// The buttons take the focus from the keyboard only, so a click leaves no focus mark behind.
QPushButton* title_button(const QString& text, const QString& tip, int font_size) {
    auto* button = new QPushButton(text);
    button->setFixedSize(22, 22);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    keyboard_button(button);
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:none;"
                                         "border-radius:4px;font-size:%2px;}"
                                         "QPushButton:hover{color:%3;}"
                                         "QPushButton[keyboard_focus=\"true\"]:focus{color:%3;"
                                         "border:1px solid %4;}")
                              .arg(VESK_MUTED)
                              .arg(font_size)
                              .arg(VESK_TEXT, VESK_VIOLET));
    return button;
}

// An image of the program directory in a label of the image's size, drawn sharp on screens
// that scale; the label stays empty without the file.
QLabel* image_label(std::string_view file, int width, int height, qreal dpr) {
    auto* label = new QLabel;
    label->setStyleSheet(QStringLiteral("background:transparent;"));
    const std::filesystem::path path = base_file(file);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        QPixmap image = _px(QString::fromStdU16String(path.u16string()), qRound(width * dpr),
                            qRound(height * dpr));
        image.setDevicePixelRatio(dpr);
        label->setPixmap(image);
        if (!image.isNull()) label->setFixedSize(image.deviceIndependentSize().toSize());
    }
    return label;
}

// The clipboard of the Meetings toggle, drawn in the pill's text colour, and in white while
// the pointer is over the violet pill.
class PillIcon : public QObject {
  public:
    PillIcon(QPushButton* pill, qreal dpr)
        : QObject(pill),
          _pill(pill),
          _normal(clipboard_glyph(_qc(VESK_VIOLET), 14, dpr)),
          _hover(clipboard_glyph(_qc("#FFFFFF"), 14, dpr)) {
        pill->installEventFilter(this);
    }
    void set_shown(bool shown) {
        _shown = shown;
        _pill->setIcon(shown ? (_pill->underMouse() ? _hover : _normal) : QIcon());
        _pill->setIconSize(QSize(14, 14));
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (_shown && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
            _pill->setIcon(event->type() == QEvent::Enter ? _hover : _normal);
        return false;
    }

  private:
    QPushButton* _pill;
    QIcon _normal, _hover;
    bool _shown = false;
};

// The toggle's text without the clipboard emoji, which is drawn as the icon instead; the two
// spaces after it stay, as the gap between icon and word.
QString pill_text(const char* text) {
    QString shown = QString::fromUtf8(text);
    const QString clipboard = QStringLiteral("📋");
    if (shown.startsWith(clipboard)) shown = shown.mid(clipboard.size());
    return shown;
}

qreal screen_dpr() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

const QString PILL_IDLE = pill_style(VESK_VIOLET, VESK_VIOLET, VESK_VIOLET, "#fff");
const QString PILL_BACK = pill_style(VESK_MUTED, VESK_BORDER, VESK_BORDER, VESK_TEXT);

DashboardWindow::DashboardWindow(MeetingRecorder* recorder)
    : FramelessWindow(VESK_BG, 12), _recorder(recorder) {
    set_accessible_role(this, {QAccessible::Window, false, {}});
    setWindowTitle(QStringLiteral("Talvo"));
    setFixedSize(WIDTH, HEIGHT);
    connect(this, &DashboardWindow::_refresh_sig, this, &DashboardWindow::_do_refresh);
    if (QScreen* screen = QGuiApplication::primaryScreen()) fit_into(screen->availableGeometry());
    build_contents();
    name_controls();
    refresh_stats();
}

void DashboardWindow::build_contents() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_title_bar());
    root->addWidget(build_header());

    _stack = new QStackedWidget;
    _stack->addWidget(build_dashboard_page());
    // The Meetings page is made when it is first opened: a start-up that shows the dashboard
    // does not wait for it.
    _stack->setCurrentIndex(0);
    root->addWidget(_stack, 1);

    _update_date();
    connect(&_date_timer, &QTimer::timeout, this, &DashboardWindow::_update_date);
    _date_timer.start(DATE_MS);
}

QWidget* DashboardWindow::build_title_bar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(36);
    // The rule under the bar belongs to the bar alone, not to the date and the buttons in it.
    bar->setStyleSheet(QStringLiteral("QWidget#titleBar{background:%1;border-bottom:1px solid %2;}")
                           .arg(VESK_BG, VESK_BORDER));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(4);
    _date_lbl = _lbl(QString(), VESK_MUTED, 10);
    row->addWidget(_date_lbl);
    row->addStretch();
    _gear_btn = title_button(QStringLiteral("⚙"), QStringLiteral("Account & Settings"), 14);
    _min_btn = title_button(QStringLiteral("—"), QStringLiteral("Minimise"), 12);
    _close_btn = title_button(QStringLiteral("✕"), QStringLiteral("Close"), 12);
    connect(_gear_btn, &QPushButton::clicked, this, &DashboardWindow::_open_account);
    connect(_min_btn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(_close_btn, &QPushButton::clicked, this, &DashboardWindow::_hide_to_tray);
    row->addWidget(_gear_btn);
    row->addSpacing(6);
    row->addWidget(_min_btn);
    row->addWidget(_close_btn);
    return bar;
}

QWidget* DashboardWindow::build_header() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("QWidget#header{background:%1;}").arg(VESK_BG));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(20, 12, 20, 8);
    column->setSpacing(6);

    // Icon, name and pill share one centre line.
    const qreal dpr = screen_dpr();
    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addStretch();
    brand->addWidget(image_label(ICON_FILE, 40, 40, dpr), 0, Qt::AlignVCenter);
    brand->addWidget(image_label(WORDMARK_FILE, 150, 20, dpr), 0, Qt::AlignVCenter);
    brand->addSpacing(12);
    _meet_pill = new QPushButton;
    _meet_pill->setFixedHeight(32);
    _meet_pill->setCursor(Qt::PointingHandCursor);
    keyboard_button(_meet_pill);
    _pill_icon = new PillIcon(_meet_pill, dpr);
    set_pill_look(true);
    connect(_meet_pill, &QPushButton::clicked, this, &DashboardWindow::_toggle_meeting);
    brand->addWidget(_meet_pill, 0, Qt::AlignVCenter);
    brand->addStretch();
    column->addLayout(brand);

    QLabel* subtitle = _lbl(QStringLiteral("AI-powered voice transcription"), VESK_MUTED, 10);
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitle);
    return header;
}

QWidget* DashboardWindow::build_dashboard_page() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stats = new QWidget;
    stats->setObjectName(QStringLiteral("statsRow"));
    stats->setAttribute(Qt::WA_StyledBackground);
    stats->setStyleSheet(QStringLiteral("QWidget#statsRow{background:%1;}").arg(VESK_PANEL));
    auto* cards = new QHBoxLayout(stats);
    cards->setContentsMargins(16, 8, 16, 8);
    cards->setSpacing(10);
    _c_today = new StatCard(QStringLiteral("0"), QStringLiteral("Words Today"),
                            QStringLiteral("dictated"));
    _c_wpm =
        new StatCard(QStringLiteral("—"), QStringLiteral("Avg WPM"), QStringLiteral("words/min"));
    _c_streak = new StatCard(QStringLiteral("0"), QStringLiteral("Day Streak"),
                             QStringLiteral("days in a row"));
    cards->addWidget(_c_today);
    cards->addWidget(_c_wpm);
    cards->addWidget(_c_streak);
    column->addWidget(stats);

    // The rule above the section is the section's own, not its heading's or its rows'. The
    // 12 px at the bottom are the panel's too, so no darker band shows under the list.
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("txSection"));
    section->setAttribute(Qt::WA_StyledBackground);
    section->setStyleSheet(
        QStringLiteral("QWidget#txSection{background:%1;border-top:1px solid %2;}")
            .arg(VESK_PANEL, VESK_BORDER));
    auto* list_column = new QVBoxLayout(section);
    list_column->setContentsMargins(16, 6, 16, 12);
    list_column->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->addWidget(_lbl(QStringLiteral("RECENT TRANSCRIPTIONS"), VESK_MUTED, 9, true));
    heading->addStretch();
    list_column->addLayout(heading);
    _tx_page = new TranscriptionsPage;
    // The rows come after the toggle in the Tab order, whenever they are made.
    _tx_page->set_tab_anchor(_meet_pill);
    list_column->addWidget(_tx_page, 1);
    column->addWidget(section, 1);
    return page;
}

void DashboardWindow::refresh_stats() {
    emit _refresh_sig();
}

void DashboardWindow::show_and_raise() {
    show();
    raise();
    activateWindow();
}

void DashboardWindow::show_update_banner(const std::string& version, const std::string&) {
    post_tray_message(
        "Talvo", "v" + version + " is available. Visit " + settings::WEBSITE_HOST + " to update.",
        TrayIcon::Information, 5000);
}

void DashboardWindow::_do_refresh() {
    if (_reading) {
        _read_again = true;
        return;
    }
    _reading = true;
    _read_again = false;
    const bool started =
        start_thread("Dashboard refresh", [window = GuiTarget<DashboardWindow>(this)] {
            std::optional<DashboardFigures> figures;
            try {
                figures = dashboard_figures(load_usage(), load_stats(), today_str());
                figures->kept = list_kept_takes();
            } catch (const std::exception& e) {
                log(std::string("Dashboard refresh: ") + e.what());
            }
            window.post([figures = std::move(figures)](DashboardWindow& w) {
                if (figures) w.show_figures(*figures);
                w.read_done();
            });
        });
    // The next refresh tries again.
    if (!started) _reading = false;
}

void DashboardWindow::show_figures(const DashboardFigures& figures) {
    _c_today->set_value(QString::fromStdString(group_thousands(figures.words_today)));
    // An empty history leaves the speed card as it was.
    if (figures.wpm) _c_wpm->set_value(QString::fromStdString(wpm_text(*figures.wpm)));
    _c_streak->set_value(QString::number(figures.streak));
    // The speed card may keep the figure it showed; "—" reads as 0.
    name_figures(figures.words_today, _c_wpm->value().toLongLong(), figures.streak);
    _tx_page->show_kept(figures.kept);
    _tx_page->show_rows(figures.rows);
}

void DashboardWindow::read_done() {
    _reading = false;
    if (_read_again) _do_refresh();
    if (!refreshing()) emit refreshed();
}

void DashboardWindow::_update_date() {
    // Every change of the record files asks for a refresh itself; what changes by the clock
    // alone is the day: at midnight Words Today starts again and the streak counts from the
    // new day, so a new date refreshes the figures too.
    const QString date = QString::fromStdString(english_date(now_wall()));
    const bool new_day = !_date_lbl->text().isEmpty() && _date_lbl->text() != date;
    _date_lbl->setText(date);
    if (new_day) refresh_stats();
}

DashboardWindow::~DashboardWindow() {
    // The page goes before the recorder it shows.
    delete _meetings_page;
    _meetings_page = nullptr;
}

void DashboardWindow::_toggle_meeting() {
    if (_stack->currentIndex() == 0) {
        if (!_meetings_page) {
            if (!_recorder) {
                _own_recorder = std::make_unique<MeetingRecorder>();
                _recorder = _own_recorder.get();
            }
            _meetings_page = new MeetingsPage(*_recorder);
            _stack->addWidget(_meetings_page);
        }
        set_pill_look(false);
        _fade_in(_meetings_page, 180);
        _stack->setCurrentIndex(1);
    } else {
        set_pill_look(true);
        _stack->setCurrentIndex(0);
        refresh_stats();
    }
}

void DashboardWindow::set_pill_look(bool idle) {
    const char* text = idle ? PILL_IDLE_TEXT : PILL_BACK_TEXT;
    _meet_pill->setText(pill_text(text));
    name_pill(idle);
    _meet_pill->setStyleSheet(idle ? PILL_IDLE : PILL_BACK);
    static_cast<PillIcon*>(_pill_icon)->set_shown(idle);
}

void DashboardWindow::fit_into(const QRect& area) {
    // Never larger than the area, so that the title bar stays on screen at any scale.
    setFixedSize(std::min(WIDTH, area.width()), std::min(HEIGHT, area.height()));
    move(centered_position(area, size()));
}

void DashboardWindow::showEvent(QShowEvent* event) {
    // A screen that changed while the window was hidden: back inside its available area.
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        if (!area.contains(frameGeometry()) ||
            size() != QSize(WIDTH, HEIGHT).boundedTo(area.size()))
            fit_into(area);
    }
    FramelessWindow::showEvent(event);
}

void DashboardWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        _hide_to_tray();
        return;
    }
    FramelessWindow::keyPressEvent(event);
}

void DashboardWindow::_hide_to_tray() {
    hide();
    post_tray_message("Talvo", HIDDEN_TO_TRAY_TEXT, TrayIcon::Information, 2000);
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    // The dashboard is never closed, only hidden.
    event->ignore();
    _hide_to_tray();
}

void DashboardWindow::_open_account() {
    AccountDialog dialog(this);
    dialog.refresh();
    dialog.exec();
    refresh_stats();
}

void DashboardWindow::show_onboarding() {
    hide();
    show_sign_in_window("");
}

}  // namespace talvo
