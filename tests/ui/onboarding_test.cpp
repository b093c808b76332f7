// The dashboard's onboarding: it hides the dashboard and opens the sign-in window with an
// empty e-mail field; signing in there shows the dashboard again.
#include <QLineEdit>
#include <QPointer>

#include "account/otp_sign_in_dialog.h"
#include "account/sign_in_window.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_window.h"

namespace talvo {
namespace {

class Onboarding : public test::DashboardFixture {};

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
    _dash = nullptr;
}

}  // namespace
}  // namespace talvo
