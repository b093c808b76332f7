#include "kit/accessible.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace talvo {

namespace {

constexpr const char* ROLE_CHILD = "talvo_accessible_role";

// The role a widget was given, kept as a child object so that it goes with the widget.
class RoleHolder : public QObject {
  public:
    RoleHolder(QWidget* widget, AccessibleRole given) : QObject(widget), role(std::move(given)) {
        setObjectName(QLatin1String(ROLE_CHILD));
    }
    AccessibleRole role;
};

class RoleInterface : public QAccessibleWidget {
  public:
    RoleInterface(QWidget* widget, AccessibleRole role)
        : QAccessibleWidget(widget, role.role), _role(std::move(role)) {}

    int childCount() const override { return _role.leaf ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        return _role.leaf ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return _role.leaf ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return _role.leaf ? nullptr : QAccessibleWidget::childAt(x, y);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (_role.press) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && _role.press) {
            // Later, from the event loop: a press may open a modal dialog, and the request that
            // asked for it is answered first.
            QTimer::singleShot(0, widget(), _role.press);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    AccessibleRole _role;
};

// The balloon that Qt draws for a tray message where no notification service shows it: read
// as an alert, its title and message as its name.
class BalloonInterface : public QAccessibleWidget {
  public:
    explicit BalloonInterface(QWidget* balloon)
        : QAccessibleWidget(balloon, QAccessible::AlertMessage) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        QStringList parts;
        for (const QLabel* label : widget()->findChildren<QLabel*>())
            if (!label->text().isEmpty()) parts << label->text();
        return parts.join(QStringLiteral(". "));
    }
};

QAccessibleInterface* role_factory(const QString& key, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (key == QLatin1String("QBalloonTip")) return new BalloonInterface(widget);
    auto* holder = dynamic_cast<RoleHolder*>(
        widget->findChild<QObject*>(QLatin1String(ROLE_CHILD), Qt::FindDirectChildrenOnly));
    if (!holder) return nullptr;
    return new RoleInterface(widget, holder->role);
}

void install_factory() {
    // On the GUI thread, once.
    static const bool installed = [] {
        QAccessible::installFactory(role_factory);
        return true;
    }();
    (void)installed;
}

}  // namespace

void set_accessible_role(QWidget* widget, AccessibleRole role) {
    install_factory();
    delete widget->findChild<QObject*>(QLatin1String(ROLE_CHILD), Qt::FindDirectChildrenOnly);
    new RoleHolder(widget, std::move(role));
}

void announce_tray_balloon() {
    install_factory();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || qstrcmp(widget->metaObject()->className(), "QBalloonTip") != 0)
            continue;
        for (QPushButton* button : widget->findChildren<QPushButton*>())
            if (button->accessibleName().isEmpty() && button->text().isEmpty())
                button->setAccessibleName(QStringLiteral("Close message"));
        QAccessibleEvent shown(widget, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

void set_accessible_text(QWidget* widget, const QString& name, const QString& description) {
    // The balloon needs the factory too, whichever widget is named first.
    install_factory();
    // Qt reports each change of the two to assistive technology itself.
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

}  // namespace talvo
