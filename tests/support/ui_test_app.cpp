/*
 * Builds the process's single QApplication on the first call and runs its events by hand while a
 * test waits. The platform is chosen through the environment, which Qt reads while the application
 * is constructed, so the variable has to be set before that. Both waiting functions alternate
 * short bursts of event processing with short sleeps on the calling thread.
 */
#include "support/ui_test_app.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include "kit/theme.h"

namespace talvo::test {

QApplication& ui_app(bool x11) {
    // The lambda runs once, so later calls ignore x11. Nothing deletes the application, which
    // keeps it out of static destruction.
    static QApplication* app = [x11] {
        if (x11) {
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            // The process ID keeps test programs that run at the same time from sharing a file.
            const QString config = QDir::temp().filePath(
                QStringLiteral("talvo-ui-screen-%1.json").arg(QCoreApplication::applicationPid()));
            QFile file(config);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QStringLiteral("{\"screens\":[{\"name\":\"test\",\"x\":%1,\"y\":%2,"
                                          "\"width\":%3,\"height\":%4}]}")
                               .arg(TEST_SCREEN.x())
                               .arg(TEST_SCREEN.y())
                               .arg(TEST_SCREEN.width())
                               .arg(TEST_SCREEN.height())
                               .toUtf8());
            file.close();
            qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
        }
        // QApplication keeps references to argc and argv, so they have to live as long as it does.
        static int argc = 1;
        static char name[] = "talvo-ui-test";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        // The platform has read its screen by now.
        if (!x11)
            QFile::remove(QDir::temp().filePath(
                QStringLiteral("talvo-ui-screen-%1.json").arg(QCoreApplication::applicationPid())));
        QApplication::setQuitOnLastWindowClosed(false);
        a->setStyleSheet(app_style_sheet());
        return a;
    }();
    return *app;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        // Checked after done(), so work finished by the last burst still counts, and 0 ms still
        // gives one check.
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void pump(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

}  // namespace talvo::test
