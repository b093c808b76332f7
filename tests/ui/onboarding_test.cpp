// The dashboard's onboarding: it hides the dashboard and opens the sign-in window with an
// empty e-mail field; signing in there shows the dashboard again. Sign Out and Delete Account
// while an older sign-in window is open (at the code step for another address, a verification
// on its way) end that sign-in: a new window at the e-mail step, and nothing of the old one
// written back.
#include <stdlib.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "account/account_dialog.h"
#include "account/account_fixture.h"
#include "account/confirm_delete_dialog.h"
#include "account/otp_sign_in_dialog.h"
#include "account/sign_in_window.h"
#include "service/auth.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/program_log.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_window.h"

namespace talvo {
namespace {

class Onboarding : public test::DashboardFixture {
  protected:
    void TearDown() override {
        _dash = nullptr;
        test::DashboardFixture::TearDown();
    }
};

TEST_F(Onboarding, HidesTheDashboardAndOpensAnEmptySignInWindow) {
    DashboardWindow dash;
    _dash = &dash;
    dash.show();
    dash.show_onboarding();
    EXPECT_FALSE(dash.isVisible());
    QPointer<OtpSignInDialog> window = current_sign_in_window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->_email_input->text().isEmpty());
    EXPECT_FALSE(window->in_code_step());
    delete window.data();
}

const std::string VERIFY_PATH = "/api/v1/auth/otp/verify";

TEST_F(Onboarding, SignOutOrDeleteWhileAnOlderSignInIsUnderWayStartsAfresh) {
    // The token's key lives in the user's configuration folder, here a private one.
    test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    test::LocalService::Options options;
    options.recognizer = false;
    test::LocalService service(options);
    ASSERT_TRUE(service.running()) << service.error();

    const std::vector<std::pair<const char*, std::function<void(AccountDialog*)>>> hand_overs = {
        {"sign out", [](AccountDialog* d) { QTest::mouseClick(d->_sign_out_btn, Qt::LeftButton); }},
        {"delete",
         [](AccountDialog* d) {
             test::on_next_modal([](QDialog* c) {
                 QTest::mouseClick(static_cast<ConfirmDeleteDialog*>(c)->_delete_btn,
                                   Qt::LeftButton);
             });
             QTest::mouseClick(d->_delete_btn, Qt::LeftButton);
         }},
    };
    for (const auto& [name, hand_over] : hand_overs) {
        SCOPED_TRACE(name);
        // The window from start-up, prefilled with the stored address, taken to the code step;
        // its verification is answered only after the sign-out.
        set_usage("licence_email", "old@example.com");
        show_sign_in_window("old@example.com");
        QPointer<OtpSignInDialog> old = current_sign_in_window();
        ASSERT_TRUE(old);
        QTest::mouseClick(old->_btn, Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return old->in_code_step(); }, 15000));
        const long verifies = service.requests(VERIFY_PATH);
        ASSERT_TRUE(service.inject_stall(1.0, 1, VERIFY_PATH));
        old->_code_input->setText(QString::fromStdString(service.last_code("old@example.com")));
        QTest::mouseClick(old->_btn, Qt::LeftButton);

        // Meanwhile the user opens the dashboard from the tray and signs out there.
        DashboardWindow dash;
        _dash = &dash;
        dash.show();
        test::on_next_modal([&](QDialog* d) { hand_over(static_cast<AccountDialog*>(d)); });
        QTest::mouseClick(dash._gear_btn, Qt::LeftButton);

        EXPECT_FALSE(dash.isVisible());
        EXPECT_TRUE(test::wait_until([&] { return old.isNull(); })) << "the old window stays";
        QPointer<OtpSignInDialog> fresh = current_sign_in_window();
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->isVisible());
        EXPECT_TRUE(fresh->_email_input->text().isEmpty());
        EXPECT_TRUE(fresh->_email_input->isEnabled());
        EXPECT_FALSE(fresh->in_code_step());

        // The old verification succeeds at the service, and stores nothing here.
        ASSERT_TRUE(
            test::wait_until([&] { return service.requests(VERIFY_PATH) == verifies + 1; }, 15000));
        const auto logged = [] {
            const auto lines = test::log_messages();
            return std::count(lines.begin(), lines.end(),
                              "OtpSignInDialog: a verification that finished after signing out "
                              "was dropped");
        };
        const auto dropped_before = logged();
        EXPECT_TRUE(test::wait_until([&] { return logged() > dropped_before; }, 5000));
        test::pump(300);
        EXPECT_FALSE(load_usage()["licence_email"].is_string()) << load_usage().dump();
        EXPECT_FALSE(_valid_stored_token().has_value());
        EXPECT_FALSE(dash.isVisible());
        EXPECT_EQ(current_sign_in_window(), fresh.data());
        EXPECT_TRUE(fresh->isVisible());
        end_sign_ins();
        _dash = nullptr;
    }
}

}  // namespace
}  // namespace talvo
