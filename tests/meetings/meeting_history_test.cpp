// The history list on its own: the last 50 saved meetings, oldest at the top, cards that open
// and close by themselves, a copy of the whole transcript, and a rebuild that closes them all.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_history.h"
#include "store/record_files.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

template <typename W = QWidget>
W* part(QWidget* in, const char* name) {
    W* w = in->findChild<W*>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

QString text_of(MeetingCard* card, const char* label) {
    return part<QLabel>(card, label)->text();
}

// The titles of the cards on show, top to bottom.
std::string titles(MeetingHistory& history) {
    QStringList out;
    auto* lay = part<QVBoxLayout>(&history, "_cards_lay");
    for (int i = 0; i < lay->count(); ++i)
        if (auto* c = qobject_cast<MeetingCard*>(lay->itemAt(i)->widget()))
            out << text_of(c, "_title_lbl");
    return out.join(QStringLiteral(" | ")).toStdString();
}

class MeetingHistoryTest : public testing::Test {
  protected:
    void SetUp() override { set_data_dir(data.path()); }
    QVBoxLayout* cards_lay() { return part<QVBoxLayout>(&history, "_cards_lay"); }
    std::vector<MeetingCard*> cards() {
        std::vector<MeetingCard*> out;
        for (int i = 0; i < cards_lay()->count(); ++i)
            if (auto* c = qobject_cast<MeetingCard*>(cards_lay()->itemAt(i)->widget()))
                out.push_back(c);
        return out;
    }
    void rebuild() {
        history.refresh_history();
        ASSERT_TRUE(test::wait_until([&] { return !history.loading(); }));
        test::pump(20);
    }

    test::AppFirst app_first;
    test::TempDir data;
    MeetingHistory history;
};

TEST_F(MeetingHistoryTest, WithoutMeetingsItSaysSo) {
    const char* files[] = {nullptr, "[]", "{\"not\": \"a list\"}", "not json"};
    for (const char* content : files) {
        SCOPED_TRACE(content ? content : "no file");
        if (content) std::ofstream(data_file(MEETINGS_FILE), std::ios::binary) << content;
        rebuild();
        ASSERT_EQ(cards_lay()->count(), 2);
        auto* empty = qobject_cast<QLabel*>(cards_lay()->itemAt(0)->widget());
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->text(), "No meetings yet — start your first one above.");
    }
}

TEST_F(MeetingHistoryTest, TheLastFiftyOldestAtTheTop) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (int i = 1; i <= 60; ++i)
        records.push_back({{"date", "2026-01-05"},
                           {"time", "10:00"},
                           {"duration_s", 60 + i},
                           {"words", 1000 + i},
                           {"transcript", "Meeting " + std::to_string(i) + "\nline two"}});
    records[59]["duration_s"] = "not a number";  // shown, not fatal
    std::ofstream(data_file(MEETINGS_FILE), std::ios::binary) << records.dump(2);
    rebuild();
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(text_of(shown.front(), "_title_lbl"), "Meeting 11");
    EXPECT_EQ(text_of(shown.back(), "_title_lbl"), "Meeting 60");
    EXPECT_EQ(text_of(shown.front(), "_length_lbl"), "1m 11s");
    EXPECT_EQ(text_of(shown.front(), "_words_lbl"), "1,011 words");
    EXPECT_EQ(text_of(shown.front(), "_date_lbl"), "2026-01-05  10:00");
    EXPECT_EQ(text_of(shown.back(), "_length_lbl"), "0s");
    // The stretch stays last.
    EXPECT_TRUE(cards_lay()->itemAt(cards_lay()->count() - 1)->spacerItem());

    // Cards open on their own; any button's press on the header or its labels toggles; a
    // rebuild closes them all.
    history.show();
    MeetingCard* a = shown[0];
    MeetingCard* b = shown[1];
    QTest::mousePress(part(a, "_title_lbl"), Qt::RightButton);
    EXPECT_TRUE(a->expanded());
    EXPECT_FALSE(b->expanded());
    EXPECT_FALSE(part(a, "_body")->isHidden());
    EXPECT_EQ(part<QTextEdit>(a, "_tx_view")->toPlainText(), "Meeting 11\nline two");
    QTest::mouseClick(part(b, "_hdr"), Qt::LeftButton);
    EXPECT_TRUE(b->expanded());
    QTest::mouseClick(part(b, "_date_lbl"), Qt::MiddleButton);
    EXPECT_FALSE(b->expanded());
    // A double click, as the system delivers it: press, release, double-click, release. Its
    // two presses toggle twice, so the card is as it was.
    QTest::mouseClick(part(b, "_hdr"), Qt::LeftButton);
    QTest::mouseDClick(part(b, "_hdr"), Qt::LeftButton);
    QTest::mouseRelease(part(b, "_hdr"), Qt::LeftButton);
    EXPECT_FALSE(b->expanded());
    QTest::mouseClick(part<QPushButton>(a, "_copy_btn"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "Meeting 11\nline two");
    rebuild();
    ASSERT_FALSE(cards().empty());
    EXPECT_FALSE(cards()[0]->expanded());
}

// Two rebuilds that overlap: the later one's list stays, also when the earlier read is the one
// that comes back last.
TEST_F(MeetingHistoryTest, AnEarlierReadThatComesBackLastIsNotShown) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // The reader's own copies: a test that ends early leaves nothing it uses behind.
    const auto reads = std::make_shared<std::atomic<int>>(0);
    MeetingHistory overlapping(nullptr, [reads, released]() -> Json {
        const bool first = reads->fetch_add(1) == 0;
        if (first) released.wait();
        return Json::array({{{"date", "2026-01-05"},
                             {"time", "10:00"},
                             {"duration_s", 60},
                             {"words", 3},
                             {"transcript", first ? "The earlier read" : "The later read"}}});
    });
    overlapping.refresh_history();
    ASSERT_TRUE(test::wait_until([&] { return reads->load() == 1; }));  // the first read waits
    overlapping.refresh_history();
    EXPECT_TRUE(test::wait_until([&] { return titles(overlapping) == "The later read"; }));
    release.set_value();
    ASSERT_TRUE(test::wait_until([&] { return !overlapping.loading(); }));
    test::pump(20);
    EXPECT_EQ(titles(overlapping), "The later read");
}

}  // namespace
}  // namespace talvo
