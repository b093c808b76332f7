// The recording overlay: states, place on the primary screen, and its own painting.
#include <gtest/gtest.h>

#include <QImage>

#include "kit/theme.h"
#include "kit/waveform_widget.h"
#include "support/ui_test_app.h"
#include "ui/recording_overlay.h"

namespace talvo {
namespace {

class Overlay : public testing::Test {
  protected:
    // Where the pill belongs on the test screen, whose origin is (200, 100): 16 px from the
    // right edge, 20 px below the top.
    const QPoint home{test::TEST_SCREEN.right() + 1 - 16 - 200, test::TEST_SCREEN.top() + 20};
    test::AppFirst app_first;
    RecordingOverlay overlay;
};

TEST_F(Overlay, StartsHiddenWithTheVioletDot) {
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.dot_color(), VESK_VIOLET);
    EXPECT_EQ(overlay.text(), "Recording…");
    EXPECT_EQ(overlay.size(), QSize(200, 52));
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

TEST_F(Overlay, ProcessingWhileHiddenStaysHidden) {
    overlay.set_state("processing");
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.dot_color(), VESK_AMBER);
    EXPECT_EQ(overlay.pos(), home);
}

TEST_F(Overlay, AnyOtherStateHidesAndKeepsTheLastLooks) {
    for (const char* state : {"idle", "", "Recording", "processing ", "bogus"}) {
        SCOPED_TRACE(state);
        overlay.set_state("recording");
        overlay.set_state("processing");
        ASSERT_TRUE(overlay.isVisible());
        overlay.set_state(state);
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_FALSE(overlay.wave()->running());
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
        image.fill(Qt::transparent);
        overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Outside the rounded shape: nothing at all.
        for (QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 51), QPoint(199, 51)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
        // Inside, right of the label: the fill at its alpha.
        const QColor inside = QColor::fromRgba(image.pixel(185, 26));
        EXPECT_EQ(inside.alpha(), c.fill.alpha());
        EXPECT_NEAR(inside.red(), c.fill.red(), 1);
        EXPECT_NEAR(inside.green(), c.fill.green(), 1);
        EXPECT_NEAR(inside.blue(), c.fill.blue(), 1);
    }
}

TEST(OverlayPlace, SixteenFromTheRightTwentyFromTheTop) {
    struct Case {
        QRect screen;
        QPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {1704, 20}},
        {{1920, 0, 1280, 1024}, {2984, 20}},
        {{-1280, -200, 1280, 1024}, {-216, -180}},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordingOverlay::position_on(c.screen), c.expected);
}

}  // namespace
}  // namespace talvo
