// The hand-out rule of the shared session: the idle time counts from the last hand-out, a
// session idle for more than 60 s is replaced, a reset always gives a new one, and a holder
// keeps a dropped session alive. And the session's pool of idle handles.
#include "service/http_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace talvo {
namespace {

class SessionClock : public ::testing::Test {
  protected:
    void SetUp() override {
        set_monotonic_clock_for_tests([this] { return now_; });
        _reset_http_session();
    }
    void TearDown() override {
        _reset_http_session();
        set_monotonic_clock_for_tests(nullptr);
    }
    HttpSessionPtr at(double t) {
        now_ = t;
        return _get_http_session();
    }
    double now_ = 0;
};

TEST_F(SessionClock, IdleRuleCountsFromTheLastHandOut) {
    struct Case {
        const char* name;
        std::vector<double> times;  // hand-outs, in order
        std::vector<bool> same;     // whether each one after the first got the first session
    };
    const Case cases[] = {
        {"reused at exactly t + 60", {1000, 1060}, {true}},
        {"replaced just after t + 60", {1000, 1060.001}, {false}},
        {"replaced long after", {1000, 5000}, {false}},
        {"each hand-out restarts the idle time", {1000, 1050, 1100, 1150}, {true, true, true}},
        {"replaced once idle since the last hand-out", {1000, 1059, 1119.5}, {true, false}},
        {"the first hand-out at time 0 is a fresh session", {0, 30}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _reset_http_session();
        const HttpSessionPtr first = at(c.times[0]);
        ASSERT_NE(first, nullptr);
        for (size_t i = 1; i < c.times.size(); ++i) {
            const HttpSessionPtr s = at(c.times[i]);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s == first, c.same[i - 1]) << "hand-out at " << c.times[i];
        }
    }
}

TEST_F(SessionClock, ResetGivesANewSessionWithinTheIdleTime) {
    const HttpSessionPtr a = at(100);
    _reset_http_session();
    const HttpSessionPtr b = at(101);
    EXPECT_NE(a, b);
    EXPECT_NE(a->serial(), b->serial());
    EXPECT_EQ(at(102), b);
    _reset_http_session();
    _reset_http_session();  // resetting an empty slot is harmless
    EXPECT_NE(at(103), b);
}

TEST_F(SessionClock, AHolderKeepsADroppedSessionAlive) {
    HttpSessionPtr held = at(10);
    std::weak_ptr<HttpSession> watch = held;
    ASSERT_NE(held->share(), nullptr);
    _reset_http_session();
    EXPECT_FALSE(watch.expired());  // still usable by its holder
    EXPECT_NE(held->share(), nullptr);
    held.reset();
    EXPECT_TRUE(watch.expired());  // released with its last holder

    // The same for a session replaced by the idle rule.
    held = at(20);
    watch = held;
    EXPECT_NE(at(200), held);
    EXPECT_FALSE(watch.expired());
    held.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(SessionClock, AResetAndTheIdleRuleCloseTheDroppedSession) {
    const HttpSessionPtr reset = at(10);
    _reset_http_session();
    EXPECT_TRUE(reset->closed());
    const HttpSessionPtr idle = at(20);
    EXPECT_FALSE(idle->closed());
    EXPECT_NE(at(100), idle);
    EXPECT_TRUE(idle->closed());
}

TEST(SessionPool, AHandleIsLentToOneRequestAtATimeAndThenReused) {
    const auto session = std::make_shared<HttpSession>();
    EasyHandle a = session->borrow();
    EasyHandle b = session->borrow();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());  // overlapping requests: a handle (and connection) each
    EXPECT_EQ(session->idle_count(), 0u);
    void* const last = b.get();
    a = EasyHandle();
    b = EasyHandle();
    EXPECT_EQ(session->idle_count(), 2u);
    EasyHandle c = session->borrow();
    EXPECT_EQ(c.get(), last);  // the most recently used connection first
    EXPECT_EQ(session->idle_count(), 1u);

    // The pool keeps at most MAX_IDLE handles.
    std::vector<EasyHandle> many;
    for (size_t i = 0; i < HttpSession::MAX_IDLE + 3; ++i) many.push_back(session->borrow());
    many.clear();
    EXPECT_EQ(session->idle_count(), HttpSession::MAX_IDLE);
}

TEST(SessionPool, AClosedSessionPoolsNothingAndLivesUntilItsLastRequestEnds) {
    auto session = std::make_shared<HttpSession>();
    EasyHandle idle = session->borrow();
    EasyHandle in_flight = session->borrow();
    idle = EasyHandle();
    ASSERT_EQ(session->idle_count(), 1u);
    session->close();
    EXPECT_EQ(session->idle_count(), 0u);
    std::weak_ptr<HttpSession> watch = session;
    session.reset();
    EXPECT_FALSE(watch.expired()) << "the request under way holds its session";
    EXPECT_EQ(watch.lock()->idle_count(), 0u);
    in_flight = EasyHandle();
    EXPECT_TRUE(watch.expired());

    // A handle of its own belongs to no session.
    EasyHandle own = EasyHandle::standalone();
    EXPECT_TRUE(own);
}

}  // namespace
}  // namespace talvo
