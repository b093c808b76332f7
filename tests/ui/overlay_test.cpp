// The recording overlay: states, place on the primary screen, and its own painting.
#include <gtest/gtest.h>

#include <QImage>
#include <QLayout>

#include "kit/theme.h"
#include "kit/waveform_widget.h"
#include "support/ui_test_app.h"
#include "ui/recording_overlay.h"

namespace talvo {
namespace {

// Drives a RecordingOverlay through its states and checks visibility, position, dot colour, text,
// wave and painted pixels after each step. The fixture builds a new overlay for each test and
// works out home from its width. Most tests go through set_state(); the painting test calls
// _apply() directly and renders into an image. The placement arithmetic is tested apart, through
// the static position_on(), with plain rectangles and no widget.
class Overlay : public testing::Test {
  protected:
    // Keep this first: members are built in order of declaration, and Qt needs its application
    // object before a widget is made.
    test::AppFirst app_first;
    // Must stay above home, whose initialiser reads this widget's width.
    RecordingOverlay overlay;
    // Where the pill belongs on the test screen, whose origin is (200, 100): its right edge
    // 16 px from the screen's right edge, 20 px below the top.
    const QPoint home{test::TEST_SCREEN.right() + 1 - 16 - overlay.width(),
                      test::TEST_SCREEN.top() + 20};
};

TEST_F(Overlay, StartsHiddenWithTheVioletDot) {
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.dot_color(), VESK_VIOLET);
    EXPECT_EQ(overlay.text(), "Recording…");
    EXPECT_EQ(overlay.height(), 52);
    // 200 px wide, or wider where the installed font needs it; never much more.
    EXPECT_GE(overlay.width(), 200);
    EXPECT_LE(overlay.width(), 240);
}

// With the fonts this machine has, both texts fit the pill whole ("Transcribing…" once lost
// its last dot to a font wider than the theme's), and the pill keeps one size.
TEST_F(Overlay, EveryTextFitsWithTheInstalledFonts) {
    const QSize size = overlay.size();
    for (const char* state : {"recording", "processing"}) {
        SCOPED_TRACE(state);
        overlay.set_state(state);
        // Lays out the new text now instead of at the next event loop pass; otherwise the
        // geometries read below could belong to the previous state.
        overlay.layout()->activate();
        EXPECT_EQ(overlay.size(), size);
        for (QWidget* part : overlay.findChildren<QWidget*>()) {
            const QRect place = part->geometry();
            EXPECT_LE(part->sizeHint().width(), place.width())
                << part->metaObject()->className() << " "
                << part->property("text").toString().toStdString();
            EXPECT_LE(part->sizeHint().height(), place.height());
            EXPECT_TRUE(overlay.rect().contains(place));
        }
    }
}

TEST_F(Overlay, RecordingThenProcessingStaysInPlaceWithTheAmberDot) {
    overlay.set_state("recording");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.pos(), home);
    EXPECT_EQ(overlay.dot_color(), VESK_CYAN);
    EXPECT_TRUE(overlay.wave()->running());

    overlay.set_state("processing");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.pos(), home);
    EXPECT_EQ(overlay.dot_color(), VESK_AMBER);
    EXPECT_EQ(overlay.text(), "Transcribing…");
    EXPECT_FALSE(overlay.wave()->running());
}

// Processing sets the looks and the place but does not open a hidden pill; it only leaves a
// visible one open.
TEST_F(Overlay, ProcessingWhileHiddenStaysHidden) {
    overlay.set_state("processing");
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.dot_color(), VESK_AMBER);
    EXPECT_EQ(overlay.pos(), home);
}

TEST_F(Overlay, AnyOtherStateHidesAndKeepsTheLastLooks) {
    // States are matched exactly: a capital letter or a trailing space makes an unknown state,
    // which hides the pill like "idle".
    for (const char* state : {"idle", "", "Recording", "processing ", "bogus"}) {
        SCOPED_TRACE(state);
        // Each round first shows the pill and turns it amber, so that the checks below see a real
        // change from visible to hidden.
        overlay.set_state("recording");
        overlay.set_state("processing");
        ASSERT_TRUE(overlay.isVisible());
        overlay.set_state(state);
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_FALSE(overlay.wave()->running());
        // An unknown state is still stored as it was sent.
        EXPECT_EQ(overlay.state(), QString::fromUtf8(state));
        EXPECT_EQ(overlay.dot_color(), VESK_AMBER);
        EXPECT_EQ(overlay.text(), "Transcribing…");
    }
}

TEST_F(Overlay, DraggedAwayItReturnsAtTheNextState) {
    overlay.set_state("recording");
    overlay.move(300, 300);
    overlay.set_state("processing");
    EXPECT_EQ(overlay.pos(), home);
}

TEST_F(Overlay, PaintsTheTranslucentPill) {
    struct Case {
        const char* state;
        QColor fill;
    };
    const Case cases[] = {{"recording", QColor(30, 20, 60, 220)},
                          {"processing", QColor(14, 14, 14, 210)},
                          {"idle", QColor(14, 14, 14, 210)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        overlay._apply(c.state);
        QImage image(overlay.size(), QImage::Format_ARGB32);
        // A new QImage has undefined pixels; starting from transparent means that any alpha found
        // later was painted by the overlay.
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves out the background that Qt would fill
        // in, so the fill measured comes from the overlay's own painting.
        overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Outside the rounded shape: nothing at all.
        const int right = overlay.width() - 1;
        for (QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, 51), QPoint(right, 51)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
        // Inside, right of the label: the fill at its alpha.
        const QColor inside = QColor::fromRgba(image.pixel(right - 8, 26));
        EXPECT_EQ(inside.alpha(), c.fill.alpha());
        EXPECT_NEAR(inside.red(), c.fill.red(), 1);
        EXPECT_NEAR(inside.green(), c.fill.green(), 1);
        EXPECT_NEAR(inside.blue(), c.fill.blue(), 1);
    }
}

TEST(OverlayPlace, SixteenFromTheRightTwentyFromTheTop) {
    struct Case {
        const char* name;
        QRect screen, available;
        int width;
        QPoint expected;
    };
    // x is the right edge of the available area less 16 less the width: 1920 - 16 - 200 = 1704, or
    // 1860 - 16 - 200 = 1644 with a bar at the right. y is its top plus 20, so a 48 px bar at the
    // top gives 68. An empty available area falls back to the whole screen.
    const Case cases[] = {
        {"task bar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 200, {1704, 20}},
        {"second screen", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 200, {2984, 20}},
        {"left of and above the origin",
         {-1280, -200, 1280, 1024},
         {-1280, -200, 1280, 1024},
         200,
         {-216, -180}},
        {"task bar at the top", {0, 0, 1920, 1080}, {0, 48, 1920, 1032}, 200, {1704, 68}},
        {"task bar at the right", {0, 0, 1920, 1080}, {0, 0, 1860, 1080}, 200, {1644, 20}},
        {"task bar at the left", {0, 0, 1920, 1080}, {60, 0, 1860, 1080}, 200, {1704, 20}},
        {"a wider pill grows to the left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 214, {1690, 20}},
        {"no available area known", {0, 0, 1920, 1080}, {}, 200, {1704, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingOverlay::position_on(c.screen, c.available, c.width), c.expected);
    }
}

}  // namespace
}  // namespace talvo
