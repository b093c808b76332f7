// The dashboard as a user sees it: texts that fit with the installed fonts, one rule per row
// and no stray lines, a size that fits small screens, Escape, a focus frame for the keyboard
// only, and copying a row back.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "kit/stat_card.h"
#include "kit/theme.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_window.h"
#include "ui/transcriptions_page.h"

namespace talvo {
namespace {

using nlohmann::ordered_json;

// A dashboard with its first read of the record files on show.
struct ReadDashboard : DashboardWindow {
    ReadDashboard() {
        EXPECT_TRUE(test::wait_until([&] { return !refreshing(); }, 30000));
    }
};

class DashboardLook : public test::DashboardFixture {
  protected:
    // A history whose rows show a long count and a text that wraps.
    void write_history() {
        ordered_json history = ordered_json::array();
        history.push_back({{"time", "08:47"},
                           {"date", yesterday},
                           {"text",
                            "Good morning everyone, here is the agenda for today's "
                            "stand-up: the release checklist and the open tickets."},
                           {"words", 123456},
                           {"duration_s", 30.0}});
        history.push_back({{"time", "13:26"},
                           {"date", today},
                           {"text", "Lunch at the usual place?"},
                           {"words", 5},
                           {"duration_s", 1.4}});
        write("stats.json", history);
        write("usage.json", {{"words_today", 1234567}, {"words_today_date", today}});
    }
    std::vector<TxEntry*> entries(DashboardWindow& dash) {
        std::vector<TxEntry*> out;
        QLayout* list = dash._tx_page->list_layout();
        for (int i = 0; i < list->count(); ++i)
            if (auto* row = qobject_cast<TxEntry*>(list->itemAt(i)->widget())) out.push_back(row);
        return out;
    }
    // Shown and laid out, as on screen.
    void show(DashboardWindow& dash) {
        dash.show();
        QCoreApplication::processEvents();
        dash.layout()->activate();
        QCoreApplication::processEvents();
    }
};

// Every label of the stat cards and the rows gets at least the room it asks for, at the
// window's full height and squeezed into a small screen's 672 px.
TEST_F(DashboardLook, EveryLabelFitsWithTheInstalledFonts) {
    write_history();
    for (int height : {720, 672}) {
        SCOPED_TRACE(height);
        ReadDashboard dash;
        if (height == 720) {
            show(dash);
        } else {
            dash.fit_into(QRect(0, 0, 1280, height));
            dash.grab();  // lays the hidden window out, as showing it would
        }
        ASSERT_EQ(dash.height(), height);
        ASSERT_EQ(entries(dash).size(), 2u);
        std::vector<QLabel*> labels;
        for (StatCard* card : {dash._c_today, dash._c_wpm, dash._c_streak})
            for (QLabel* label : card->findChildren<QLabel*>()) labels.push_back(label);
        for (TxEntry* row : entries(dash))
            for (QLabel* label : row->findChildren<QLabel*>()) labels.push_back(label);
        labels.push_back(dash._date_lbl);
        for (QLabel* label : labels) {
            SCOPED_TRACE(label->text().toStdString());
            const QSize want = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                         label->heightForWidth(label->width()))
                                                 : label->sizeHint();
            EXPECT_LE(want.width(), label->width());
            EXPECT_LE(want.height(), label->height());
            // And the label lies inside the window.
            const QRect place(label->mapTo(&dash, QPoint(0, 0)), label->size());
            EXPECT_TRUE(dash.rect().contains(place));
        }
    }
}

// Rows of pixels in `image`, between `top` and `bottom`, that are mostly the border colour.
std::vector<int> rules(const QImage& image, int top, int bottom, int left, int right) {
    std::vector<int> out;
    const QRgb border = _qc(VESK_BORDER).rgb();
    for (int y = top; y < bottom; ++y) {
        int hits = 0;
        for (int x = left; x < right; ++x) hits += image.pixel(x, y) == border;
        if (hits * 3 > (right - left)) out.push_back(y);
    }
    return out;
}

// A row has one rule, along its bottom edge; nothing under its time, its count or its text.
// The heading of the list has no line of its own above it.
TEST_F(DashboardLook, OneRulePerRowAndNoStrayLines) {
    write_history();
    ReadDashboard dash;
    show(dash);
    const QImage image = dash.grab().toImage();
    for (TxEntry* row : entries(dash)) {
        const QRect r(row->mapTo(&dash, QPoint(0, 0)), row->size());
        EXPECT_EQ(rules(image, r.top(), r.bottom() + 1, r.left() + 2, r.right()),
                  std::vector<int>{r.bottom()});
        // Nor a short one under a label: no pixel of the border colour in the labels' rows.
        for (QLabel* label : row->findChildren<QLabel*>()) {
            const QRect l(label->mapTo(&dash, QPoint(0, 0)), label->size());
            for (int x = l.left(); x <= l.right(); ++x)
                EXPECT_NE(image.pixel(x, l.bottom()), _qc(VESK_BORDER).rgb())
                    << label->text().toStdString() << " at x " << x;
        }
    }
    // Between the section's own rule and the first row: no other line.
    QWidget* first = entries(dash).front();
    const int list_top = first->mapTo(&dash, QPoint(0, 0)).y();
    const QRect cards(dash._c_today->mapTo(&dash, QPoint(0, 0)), dash._c_today->size());
    const std::vector<int> above = rules(image, cards.bottom() + 1, list_top, 20, 440);
    EXPECT_EQ(above.size(), 1u) << "lines between the cards and the list";
}

// The window fits a small screen's area: at 150 % on a 1080p screen that is 1280 x 672 or so.
TEST_F(DashboardLook, GeometryStaysInsideTheAvailableArea) {
    ReadDashboard dash;
    struct Case {
        const char* name;
        QRect area;
        QSize size;
    };
    const Case cases[] = {
        {"150 % on 1080p", {0, 0, 1280, 672}, {460, 672}},
        {"task bar on top", {0, 48, 1280, 624}, {460, 624}},
        {"second screen", {1920, 0, 1280, 672}, {460, 672}},
        {"room to spare", {0, 0, 1920, 1040}, {460, 720}},
        {"narrow", {0, 0, 400, 600}, {400, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dash.fit_into(c.area);
        EXPECT_EQ(dash.size(), c.size);
        EXPECT_TRUE(c.area.contains(dash.frameGeometry()));
        // The title bar and its buttons are on screen.
        EXPECT_TRUE(c.area.contains(
            QRect(dash._close_btn->mapToGlobal(QPoint(0, 0)), dash._close_btn->size())));
    }
    // Shown on the test screen, it keeps its full size and sits inside.
    dash.fit_into(test::TEST_SCREEN);
    show(dash);
    EXPECT_EQ(dash.size(), QSize(460, 720));
    EXPECT_TRUE(test::TEST_SCREEN.contains(dash.frameGeometry()));
}

TEST_F(DashboardLook, EscapeHidesItAsTheCloseButtonDoes) {
    test::MessageLog tray;
    _tray.store(&tray);
    ReadDashboard dash;
    show(dash);
    QTest::keyClick(&dash, Qt::Key_Escape);
    EXPECT_FALSE(dash.isVisible());
    ASSERT_TRUE(test::wait_until([&] { return tray.messages.size() == 1; }));
    EXPECT_EQ(tray.messages[0].text, HIDDEN_TO_TRAY_TEXT);
    // Other keys leave it be.
    show(dash);
    QTest::keyClick(&dash, Qt::Key_Escape, Qt::ShiftModifier);
    QTest::keyClick(&dash, Qt::Key_A);
    EXPECT_TRUE(dash.isVisible());
}

// Opened from the tray, the dashboard hands the focus to its first button, the gear: no focus
// frame shows for it. The frame shows once the focus comes from the keyboard, and goes with a
// click's focus.
TEST_F(DashboardLook, TheGearShowsAFocusFrameForKeyboardFocusOnly) {
    ReadDashboard dash;
    auto framed = [](QWidget* button) {
        const QImage image = button->grab().toImage();
        const QRgb violet = QColor(VESK_VIOLET).rgb();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == violet;
        return n > 0;
    };
    dash.show_and_raise();
    ASSERT_TRUE(test::wait_until([&] { return dash.isActiveWindow(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), dash._gear_btn);
    EXPECT_FALSE(framed(dash._gear_btn)) << "a focus frame without the keyboard";

    dash._gear_btn->clearFocus();
    dash._gear_btn->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(framed(dash._gear_btn)) << "no frame for the keyboard's focus";
    dash._gear_btn->clearFocus();
    EXPECT_FALSE(framed(dash._gear_btn));
    dash._gear_btn->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(framed(dash._gear_btn)) << "a click's focus framed";
}

TEST_F(DashboardLook, ARowClickCopiesItsTextAndSaysSo) {
    write_history();
    ReadDashboard dash;
    show(dash);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("something else");
    TxEntry* row = entries(dash).front();
    auto* count = row->findChild<QLabel*>("count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "5 words");

    // A click on the text itself reaches the row.
    QTest::mouseClick(row->findChild<QLabel*>("text"), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), "Lunch at the usual place?");
    EXPECT_EQ(count->text(), "Copied to clipboard");
    // The window did not start a drag from it.
    EXPECT_FALSE(dash.dragging());
    EXPECT_TRUE(test::wait_until([&] { return count->text() == "5 words"; }, 4000));

    // The context menu's Copy, on the second row.
    clipboard->setText("something else");
    TxEntry* second = entries(dash).back();
    QTimer::singleShot(50, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "Copy");
        menu->actions()[0]->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            second->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(second, &event);
    EXPECT_EQ(clipboard->text().toStdString(),
              "Good morning everyone, here is the agenda for today's stand-up: the release "
              "checklist and the open tickets.");

    // From the keyboard: Ctrl+C on a focused row.
    clipboard->setText("something else");
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "Lunch at the usual place?");
}

TEST_F(DashboardLook, HoveringARowShowsItsFullDateAndTime) {
    write_history();
    ordered_json history = ordered_json::array();
    history.push_back({{"time", "08:47"}, {"date", "2024-02-29"}, {"text", "a"}, {"words", 1}});
    history.push_back({{"time", "09:00"}, {"text", "undated"}, {"words", 1}});
    history.push_back({{"time", "09:01"}, {"date", "not a date"}, {"text", "b"}, {"words", 1}});
    write("stats.json", history);
    ReadDashboard dash;
    const auto list = entries(dash);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->toolTip(), "09:01");
    EXPECT_EQ(list[1]->toolTip(), "09:00");
    EXPECT_EQ(list[2]->toolTip(), "Thursday, 29 February 2024 at 08:47");
}

TEST_F(DashboardLook, TheEmptyListTellsTheChord) {
    ReadDashboard dash;
    show(dash);
    QWidget* state = dash._tx_page->findChild<QWidget*>("emptyState");
    ASSERT_NE(state, nullptr);
    QStringList texts;
    QLabel* title = nullptr;
    for (QLabel* label : state->findChildren<QLabel*>()) {
        texts << label->text();
        if (label->text() == "No transcriptions yet.") title = label;
    }
    EXPECT_TRUE(texts.contains("Hold Win+Ctrl and speak.")) << texts.join('|').toStdString();
    ASSERT_NE(title, nullptr) << texts.join('|').toStdString();
    // Near the middle of the list's area, not at its top, and centred across it.
    QWidget* view = dash._tx_page;
    const QPoint mid = title->mapTo(view, title->rect().center());
    EXPECT_GT(mid.y(), view->height() / 4);
    EXPECT_LT(mid.y(), view->height() * 3 / 4);
    EXPECT_NEAR(mid.x(), view->width() / 2, 4);
}

}  // namespace
}  // namespace talvo
