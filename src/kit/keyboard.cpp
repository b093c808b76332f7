/*
 * Adds keyboard handling to buttons and row lists on top of Qt's focus system. keyboard_button
 * attaches a filter that turns Enter into a click, beside the one that marks keyboard focus, and
 * focus_frame writes the style rule that matches this mark. step_focus picks a row and hands it to
 * focus_by_keyboard, while chain_tab_order links rows and their inner stops in pairs.
 */
#include "kit/keyboard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QScrollArea>
#include <algorithm>

#include "kit/theme.h"

namespace talvo {

namespace {

// Enter and Return press the focused button as Space does.
class EnterPresses : public QObject {
  public:
    explicit EnterPresses(QAbstractButton* button) : QObject(button), _button(button) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _button || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad arrives with KeypadModifier, so that bit is dropped before the
        // test; Ctrl+Enter still passes through.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || mods != Qt::NoModifier)
            return false;
        // A held key or a disabled button gives no click, yet the key is consumed all the same.
        if (_button->isEnabled() && !key->isAutoRepeat()) _button->click();
        return true;
    }

  private:
    QAbstractButton* _button;
};

bool tab_stop(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

}  // namespace

void keyboard_button(QAbstractButton* button) {
    button->setFocusPolicy(Qt::TabFocus);
    mark_keyboard_focus(button);
    button->installEventFilter(new EnterPresses(button));
}

QString focus_frame(const QString& selector, const char* color) {
    return QStringLiteral("%1[%2=\"true\"]:focus{border:1px solid %3;}")
        .arg(selector, QLatin1String(KEYBOARD_FOCUS), QLatin1String(color ? color : VESK_VIOLET));
}

void focus_by_keyboard(QWidget* widget) {
    // The focus mark's filter looks for this reason; with OtherFocusReason the widget would take
    // the focus without its frame.
    widget->setFocus(Qt::TabFocusReason);
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(widget, 0, 0);
            break;
        }
    }
}

bool step_focus(const std::vector<QWidget*>& items, QWidget* current, int key) {
    const auto at = std::find(items.begin(), items.end(), current);
    if (at == items.end()) return false;
    const std::size_t index = static_cast<std::size_t>(at - items.begin());
    // The item was found, so the list is not empty and this cannot wrap.
    const std::size_t last = items.size() - 1;
    std::size_t next = index;
    switch (key) {
        case Qt::Key_Up:
            next = index > 0 ? index - 1 : 0;
            break;
        case Qt::Key_Down:
            // With three rows, Down on index 2 gives min(3, 2) = 2: the focus stays and the key
            // still counts as taken.
            next = std::min(index + 1, last);
            break;
        case Qt::Key_Home:
            next = 0;
            break;
        case Qt::Key_End:
            next = last;
            break;
        default:
            return false;
    }
    focus_by_keyboard(items[next]);
    return true;
}

void chain_tab_order(QWidget* after, const std::vector<QWidget*>& items) {
    std::vector<QWidget*> stops;
    for (QWidget* item : items) {
        if (tab_stop(item)) stops.push_back(item);
        // Depth first in the order the children were added: the rows' reading order.
        for (QWidget* child : item->findChildren<QWidget*>())
            if (tab_stop(child)) stops.push_back(child);
    }
    QWidget* previous = after;
    for (QWidget* stop : stops) {
        // Without `after`, the first stop only starts the chain.
        if (previous) QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

}  // namespace talvo
