// The baseline of the start-up measurement: a bare Qt window of the dashboard's size and title.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Talvo"));
    window.setFixedSize(460, 720);
    window.show();
    return QApplication::exec();
}
