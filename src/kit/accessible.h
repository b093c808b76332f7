// What assistive technology (a screen reader, the system's UI automation) learns of the
// program's own widgets beyond what Qt gives by their class: a role for a plain or painted
// widget, whether its parts are read on their own, a press action, and names that change.
#pragma once

#include <QAccessible>
#include <QString>
#include <functional>

class QWidget;

namespace talvo {

// What set_accessible_role gives a widget.
struct AccessibleRole {
    QAccessible::Role role = QAccessible::Client;
    // The widget is read as one object: its child widgets are not offered on their own, its
    // name says what they show.
    bool leaf = false;
    // When set, the widget offers the press action, which runs this on the GUI thread once the
    // request has been answered.
    std::function<void()> press;
};

// Gives `widget` a role of its own for assistive technology. Call it in the widget's
// constructor, before anything asks for the widget's accessible object: the object is made
// once, on first use.
void set_accessible_role(QWidget* widget, AccessibleRole role);

// Sets the name and the description that assistive technology reads for `widget`; a name that
// differs from the one before is reported as a name change, which a screen reader speaks for
// a notification or the focused widget.
void set_accessible_text(QWidget* widget, const QString& name, const QString& description = {});

// Qt's own balloon for a tray message, where it draws one (no notification service on an X11
// desktop): reported to assistive technology as an alert that has appeared, its title and
// message as its name, and its close button named. Qt reports no tool-tip window's showing by
// itself. Call after showing the message.
void announce_tray_balloon();

}  // namespace talvo
