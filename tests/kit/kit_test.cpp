// The widget kit: the level bars' geometry, centring, dragging, images and the statistic card.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <vector>

#include "core/audio_level.h"
#include "kit/accessible.h"
#include "kit/frameless_window.h"
#include "kit/stat_card.h"
#include "kit/theme.h"
#include "kit/waveform_widget.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

using test::ui_app;

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Each of the seven bars of a 64 x 24 widget, read in its middle column (x = 13, 19, ... 49):
// the first row and the number of rows more than half covered.
struct Bar {
    int top, height;
};
std::vector<Bar> painted_bars(const QImage& image) {
    std::vector<Bar> bars;
    for (int i = 0; i < 7; ++i) {
        Bar bar{-1, 0};
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(13 + 6 * i, y)) > 127) {
                if (bar.top < 0) bar.top = y;
                ++bar.height;
            }
        }
        bars.push_back(bar);
    }
    return bars;
}

TEST(Waveform, StoppedBarsAreThreeByThreeAndCentred) {
    ui_app();
    WaveformWidget wave;
    QImage image = render(wave);
    ASSERT_EQ(image.size(), QSize(64, 24));
    const QColor violet = _qc(VESK_VIOLET);
    for (int i = 0; i < 7; ++i) {
        const int x = 12 + 6 * i;
        SCOPED_TRACE(x);
        // The bar's centre pixel is fully painted in the bar colour.
        QRgb centre = image.pixel(x + 1, 11);
        EXPECT_EQ(qAlpha(centre), 255);
        EXPECT_EQ(QColor(centre).rgb(), violet.rgb());
        // Nothing outside the 3 x 3 square at (x, 10): not the rows above and below, not the gap.
        for (int c = x - 1; c <= x + 3; ++c) {
            EXPECT_EQ(qAlpha(image.pixel(c, 9)), 0);
            EXPECT_EQ(qAlpha(image.pixel(c, 13)), 0);
        }
        for (int r = 0; r < 24; ++r) {
            EXPECT_EQ(qAlpha(image.pixel(x - 1, r)), 0);
            EXPECT_EQ(qAlpha(image.pixel(x + 3, r)), 0);
        }
    }
    // Nothing left of the first bar or right of the last one.
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 12; ++c) EXPECT_EQ(qAlpha(image.pixel(c, r)), 0);
        for (int c = 51; c < 64; ++c) EXPECT_EQ(qAlpha(image.pixel(c, r)), 0);
    }
}

TEST(Waveform, BarHeightsFollowTheLevel) {
    ui_app();
    struct Case {
        float level;
        double random;
        int height;
    };
    // 0.08 x 24 is below 3 px; at level 1 a bar is 0.3 to just under 1.0 of 24 px.
    const Case cases[] = {
        {0.0f, 0.5, 3},
        {1.0f, 0.0, 7},
        {1.0f, 0.9999999, 23},
        {0.5f, 1.0 / 7.0, 4},
        // Levels outside 0..1 are held to it.
        {7.0f, 0.9999999, 23},
        {-1.0f, 0.5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " random " << c.random);
        WaveformWidget wave;
        wave.set_random_source([&] { return c.random; });
        current_audio_lvl = c.level;
        wave.start();
        wave._tick();
        std::vector<Bar> bars = painted_bars(render(wave));
        ASSERT_EQ(bars.size(), 7u);
        for (const Bar& bar : bars) {
            EXPECT_EQ(bar.height, c.height);
            EXPECT_EQ(bar.top, (24 - c.height) / 2);
        }
        wave.stop();
        EXPECT_FALSE(wave.running());
        for (const Bar& bar : painted_bars(render(wave))) EXPECT_EQ(bar.height, 3);
    }
    current_audio_lvl = 0.0f;
}

TEST(FramelessWindow, CentredPosition) {
    struct Case {
        QRect area;
        QSize size;
        QPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 1000, 800}, {460, 720}, {270, 40}},
        // The halves round down.
        {{0, 0, 1001, 801}, {460, 720}, {270, 40}},
        {{100, 50, 1024, 768}, {200, 100}, {512, 384}},
        // Too wide and too tall: the right and bottom edges on the area's edges.
        {{0, 0, 300, 200}, {460, 720}, {-160, -520}},
        {{200, 100, 300, 200}, {461, 721}, {39, -421}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FramelessWindow::centered_position(c.area, c.size), c.expected)
            << c.area.x() << "," << c.area.y() << " " << c.area.width() << "x" << c.area.height();
}

TEST(FramelessWindow, CenterOnTheScreensAreaEvenWhenTooLarge) {
    ui_app();
    const QRect area = test::TEST_SCREEN;
    FramelessWindow small;
    small.resize(400, 300);
    small._center();
    EXPECT_EQ(small.pos(), QPoint(area.x() + 312, area.y() + 234));

    FramelessWindow large;
    large.resize(area.width() + 201, area.height() + 100);
    large._center();
    EXPECT_EQ(large.geometry().right(), area.right());
    EXPECT_EQ(large.geometry().bottom(), area.bottom());
    EXPECT_LT(large.x(), area.x());
}

class Drag : public testing::Test {
  protected:
    void SetUp() override {
        window.resize(300, 200);
        window.move(400, 300);
        window.show();
    }
    void send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF local = window.mapFromGlobal(QPointF(global));
        QMouseEvent event(type, local, local, QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    }
    test::AppFirst app_first;
    FramelessWindow window;
};

TEST_F(Drag, LeftButtonDragMovesTheWindow) {
    send(QEvent::MouseButtonPress, {450, 320}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(window.dragging());
    send(QEvent::MouseMove, {500, 400}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(450, 380));
    send(QEvent::MouseButtonRelease, {500, 400}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(window.dragging());
    send(QEvent::MouseMove, {600, 500}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(450, 380));
}

TEST_F(Drag, OtherButtonsNeitherStartNorFollow) {
    send(QEvent::MouseButtonPress, {450, 320}, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(window.dragging());
    send(QEvent::MouseMove, {500, 400}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(window.pos(), QPoint(400, 300));

    // Right pressed during a drag: the window stops following; the right release ends the drag,
    // so it stays put although the left button is still held.
    send(QEvent::MouseButtonPress, {450, 320}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonPress, {450, 320}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_TRUE(window.dragging());
    send(QEvent::MouseMove, {480, 350}, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(window.pos(), QPoint(400, 300));
    send(QEvent::MouseButtonRelease, {480, 350}, Qt::RightButton, Qt::LeftButton);
    EXPECT_FALSE(window.dragging());
    send(QEvent::MouseMove, {520, 390}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(400, 300));
}

// The window's four corners and its outline, bare and with panels that fill their whole
// rectangles (a title bar at the top, a list at the bottom), as the dashboard's do.
TEST(FramelessWindow, SameRoundedCornersAndOutlineAllRoundAboveItsPanels) {
    ui_app();
    for (bool panels : {false, true}) {
        SCOPED_TRACE(panels ? "with panels" : "bare");
        FramelessWindow window(VESK_PANEL, 12);
        const int w = 160, h = 120;
        window.resize(w, h);
        if (panels) {
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            for (const char* color : {"#ff0000", "#00ff00"}) {
                auto* panel = new QWidget;
                panel->setAttribute(Qt::WA_StyledBackground);
                panel->setStyleSheet(QStringLiteral("background:%1;").arg(color));
                layout->addWidget(panel);
            }
            layout->activate();
        }
        const QImage image = render(window);
        // Every corner alike: the corner pixel and one on the corner's diagonal outside the
        // 12 px arc are transparent; one just inside the arc is opaque.
        for (QPoint corner :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
            const int dx = corner.x() == 0 ? 1 : -1, dy = corner.y() == 0 ? 1 : -1;
            SCOPED_TRACE(testing::Message() << corner.x() << "," << corner.y());
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
            EXPECT_EQ(qAlpha(image.pixel(corner + QPoint(3 * dx, 3 * dy))), 0);
            EXPECT_EQ(qAlpha(image.pixel(corner + QPoint(6 * dx, 6 * dy))), 255);
        }
        // The outline on all four sides, in the row or column next to the edge, which stays
        // clear.
        const QRgb outline = _qc("#353535").rgb();
        for (QPoint edge :
             {QPoint(w / 2, 1), QPoint(w / 2, h - 2), QPoint(1, h / 2), QPoint(w - 2, h / 2)}) {
            SCOPED_TRACE(testing::Message() << edge.x() << "," << edge.y());
            EXPECT_EQ(image.pixel(edge), outline);
        }
        for (QPoint edge :
             {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)})
            EXPECT_EQ(qAlpha(image.pixel(edge)), 0);
        // Inside: the window's fill, or the panels over it.
        const QRgb top = image.pixel(w / 2, 20), bottom = image.pixel(w / 2, h - 20);
        EXPECT_EQ(top, panels ? qRgb(255, 0, 0) : _qc(VESK_PANEL).rgb());
        EXPECT_EQ(bottom, panels ? qRgb(0, 255, 0) : _qc(VESK_PANEL).rgb());
    }
}

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// With the fonts this machine has, the card's three texts fit it whole, a long value shrinks
// instead of being cut, and the captions read at WCAG AA contrast on both ends of the card's
// gradient.
TEST(StatCard, TextsFitAndCaptionsAreReadable) {
    ui_app();
    const char* values[] = {"0", "—", "999", "1,234", "12,345", "1,234,567", "123,456,789"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // The dashboard's card: a third of its 460 px row less margins and gaps.
        StatCard card("0", "Words Today", "days in a row");
        card.resize(136, 112);
        card.set_value(QString::fromUtf8(value));
        card.layout()->activate();
        for (QLabel* label : card.findChildren<QLabel*>()) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_LE(label->sizeHint().width(), label->width());
            EXPECT_LE(label->sizeHint().height(), label->height());
            EXPECT_TRUE(card.rect().contains(label->geometry()));
        }
    }
    StatCard card("0", "Day Streak", "days in a row");
    card.resize(136, 112);
    card.layout()->activate();
    auto* caption = card.findChild<QLabel*>("caption");
    auto* sub = card.findChild<QLabel*>("subcaption");
    auto* value = card.findChild<QLabel*>("value");
    ASSERT_TRUE(caption && sub && value);
    for (QLabel* label : {caption, sub}) {
        label->ensurePolished();
        const QColor text = label->palette().color(QPalette::WindowText);
        for (const char* ground : {"#222222", "#1a1a1a"})
            EXPECT_GE(contrast(text, _qc(ground)), 4.5) << label->text().toStdString();
        EXPECT_GE(label->font().pixelSize(), 10);
    }
    // The texts sit in the middle of the card, not in its upper part.
    const int above = value->geometry().top();
    const int below = card.height() - sub->geometry().bottom() - 1;
    EXPECT_LE(std::abs(above - below), 4) << above << " above, " << below << " below";
}

// The track above and below the scrollbar's handle is the panel's colour in every style, the
// Windows one too (which fills an unstyled track with a checkerboard).
TEST(Kit, TheScrollbarsTrackIsThePanelsColourInEveryStyle) {
    ui_app();
    for (const QString& name : {QStringLiteral("Windows"), QStringLiteral("Fusion")}) {
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<QStyle> style(QStyleFactory::create(name));
        ASSERT_TRUE(style);
        QScrollBar bar(Qt::Vertical);
        bar.setStyle(style.get());
        bar.setStyleSheet(app_style_sheet());
        bar.setRange(0, 100);
        bar.setPageStep(20);
        bar.setValue(50);
        bar.resize(6, 240);
        const QImage image = render(bar);
        const QColor panel(VESK_PANEL);
        // Above the handle (the sub-page) and below it (the add-page), column by column.
        for (int y : {4, 20, 220, 236})
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(image.pixelColor(x, y).name(), panel.name()) << x << "," << y;
    }
}

TEST(Kit, ImagesLabelsAndCards) {
    ui_app();
    EXPECT_TRUE(_px("/nonexistent/icon.png", 40, 40).isNull());
    EXPECT_TRUE(_px(QString(), 40, 40).isNull());

    QImage wide(300, 100, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    const QString path = QDir::temp().filePath("talvo-kit-test.png");
    ASSERT_TRUE(wide.save(path));
    EXPECT_EQ(_px(path, 150, 20).size(), QSize(60, 20));
    EXPECT_EQ(_px(path).size(), QSize(300, 100));
    QFile::remove(path);

    StatCard card("0", "Words Today", "dictated");
    EXPECT_EQ(card.caption(), "WORDS TODAY");
    card.set_value("1,234");
    EXPECT_EQ(card.value(), "1,234");
    EXPECT_GE(card.minimumHeight(), 112);

    // A second fade replaces the first one's effect while it still runs.
    QWidget page;
    _fade_in(&page);
    _fade_in(&page, 50);
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto* effect = page.graphicsEffect();
            return effect && effect->property("opacity").toDouble() == 1.0;
        },
        2000));
}

// What assistive technology gets of a widget given a role of its own: the role and the name,
// its parts hidden when it is read as one, and a press that runs once, from the event loop
// after the request, not inside it. A widget that is one text reads as its name only.
TEST(Accessible, RoleLeafAndPress) {
    ui_app();
    struct Case {
        QAccessible::Role role;
        bool leaf;
        bool press;
    };
    const Case cases[] = {
        {QAccessible::ListItem, true, true},
        {QAccessible::List, false, false},
        {QAccessible::Button, true, true},
        {QAccessible::StaticText, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        QWidget widget;
        int pressed = 0;
        set_accessible_role(&widget, {c.role, c.leaf,
                                      c.press ? std::function<void()>([&] { ++pressed; })
                                              : std::function<void()>()});
        new QLabel(QStringLiteral("part"), &widget);
        set_accessible_text(&widget, QStringLiteral("Name"), QStringLiteral("What it does"));
        QAccessibleInterface* object = QAccessible::queryAccessibleInterface(&widget);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->role(), c.role);
        EXPECT_EQ(object->text(QAccessible::Name), "Name");
        EXPECT_EQ(object->text(QAccessible::Description), "What it does");
        EXPECT_EQ(object->childCount(), c.leaf ? 0 : 1);
        QAccessibleActionInterface* actions = object->actionInterface();
        const QString press = QAccessibleActionInterface::pressAction();
        const bool pressable = actions && actions->actionNames().contains(press);
        EXPECT_EQ(pressable, c.press);
        if (!pressable) continue;
        actions->doAction(press);
        EXPECT_EQ(pressed, 0);
        EXPECT_TRUE(test::wait_until([&] { return pressed == 1; }, 2000));
    }
}

}  // namespace
}  // namespace talvo
