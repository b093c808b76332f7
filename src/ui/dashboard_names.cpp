// What a screen reader says for the dashboard's controls and figures, all in one place.
#include <QPushButton>
#include <QStackedWidget>

#include "kit/accessible.h"
#include "kit/stat_card.h"
#include "ui/dashboard_window.h"

namespace talvo {

void DashboardWindow::name_controls() {
    // The title bar's buttons show a glyph alone; their names say what they do.
    set_accessible_text(_gear_btn, QStringLiteral("Account & Settings"),
                        QStringLiteral("Language, vocabulary, corrections and sign-out"));
    set_accessible_text(_min_btn, QStringLiteral("Minimise"));
    set_accessible_text(_close_btn, QStringLiteral("Close"),
                        QStringLiteral("Talvo keeps running in the notification area"));
    name_pill(_stack->currentIndex() == 0);
    name_figures(0, 0, 0);
}

void DashboardWindow::name_pill(bool idle) {
    // The clipboard and the arrow are pictures: read aloud they would only be noise.
    set_accessible_text(_meet_pill,
                        idle ? QStringLiteral("Meetings") : QStringLiteral("Back to Dashboard"),
                        idle ? QStringLiteral("Record a meeting and see earlier ones") : QString());
}

void DashboardWindow::name_figures(long long words_today, long long wpm, long long streak) {
    set_accessible_text(_c_today, QString::fromStdString(words_today_sentence(words_today)));
    set_accessible_text(_c_wpm, QString::fromStdString(wpm_sentence(wpm)));
    set_accessible_text(_c_streak, QString::fromStdString(streak_sentence(streak)));
}

}  // namespace talvo
