/*
 * Supplies the shared look: style sheets filled from the palette constants, helpers for colours,
 * pixmaps and labels, and a fade-in. It also tracks keyboard focus: mark_keyboard_focus attaches a
 * filter that turns a widget's focus events into its KEYBOARD_FOCUS property and polishes the
 * widget again, so that style rules keyed on the property take effect. The filter only watches,
 * and the widget still handles its events itself.
 */
#include "kit/theme.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStyle>

#include "platform/window_effects.h"

namespace talvo {

QString app_style_sheet() {
    return QStringLiteral(
               "QWidget{font-family:'Segoe UI',sans-serif;font-size:12px;}"
               "QScrollBar:vertical{background:%1;width:6px;border:none;}"
               "QScrollBar::handle:vertical{background:%2;border-radius:3px;min-height:24px;}"
               "QScrollBar::handle:vertical:hover{background:%3;}"
               "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
               // The track above and below the handle, which some styles fill with a pattern.
               "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:%1;}"
               "QComboBox:hover{border-color:%3;}"
               "QToolTip{background:#111111;color:%4;border:1px solid %3;padding:6px 10px;"
               "border-radius:5px;font-size:11px;}")
        .arg(VESK_PANEL, VESK_MUTED, VESK_VIOLET, VESK_TEXT);
}

QString menu_style_sheet() {
    // The item's 28 px left padding holds the indicator, 8 px of margin and 12 px of box, and
    // leaves 8 px before the text. The box colours apply to independent check items, not to those
    // of an exclusive group.
    return QStringLiteral(
               "QMenu{background:%1;color:%2;border:1px solid %3;padding:4px;}"
               "QMenu::item{background:transparent;padding:6px 18px 6px 28px;border-radius:4px;}"
               "QMenu::item:selected{background:%4;color:#FFFFFF;}"
               "QMenu::item:disabled{color:%5;}"
               "QMenu::separator{height:1px;background:%3;margin:4px 6px;}"
               "QMenu::indicator{width:12px;height:12px;margin-left:8px;border-radius:3px;}"
               "QMenu::indicator:non-exclusive:unchecked{border:1px solid %5;background:%6;}"
               "QMenu::indicator:non-exclusive:checked{border:1px solid %4;background:%4;"
               "image:url(:/talvo/check.png);}")
        .arg(VESK_PANEL2, VESK_TEXT, VESK_BORDER, VESK_VIOLET, VESK_MUTED, VESK_PANEL);
}

namespace {
// Holds the property true after focus by Tab, Shift+Tab or a shortcut; a mouse click or a plain
// setFocus() makes it false.
class KeyboardFocusMark : public QObject {
  public:
    explicit KeyboardFocusMark(QWidget* widget) : QObject(widget) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // The window's activation gives the focus back as it was.
            if (reason == Qt::ActiveWindowFocusReason) return false;
            set(widget, reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                            reason == Qt::ShortcutFocusReason);
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Losing the focus to another window or to a popup leaves the mark alone, which is
            // what lets the activation case above find it unchanged.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                set(widget, false);
        } else if (event->type() == QEvent::Hide) {
            // A window shown again (from the tray, say) starts without a frame.
            set(widget, false);
        }
        return false;
    }

  private:
    static void set(QWidget* widget, bool keyboard) {
        // A property never set reads as false, and an unchanged value skips the polishing below.
        if (widget->property(KEYBOARD_FOCUS).toBool() == keyboard) return;
        widget->setProperty(KEYBOARD_FOCUS, keyboard);
        // Qt does not match property selectors again when a dynamic property changes; without this
        // pair the frame would neither appear nor go.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
};
}  // namespace

void mark_keyboard_focus(QWidget* widget) {
    widget->setProperty(KEYBOARD_FOCUS, false);
    // The widget owns the filter as its child, so both are destroyed together.
    widget->installEventFilter(new KeyboardFocusMark(widget));
}

QColor _qc(const QString& hex) {
    return QColor(hex);
}

QPixmap _px(const QString& path, int width, int height) {
    QPixmap pixmap(path);
    // An image that fails to load is returned null, and a width of 0 or less keeps the natural
    // size. The aspect ratio is kept: 200x100 asked for at 50x50 becomes 50x25.
    if (!pixmap.isNull() && width > 0)
        pixmap = pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

QLabel* _lbl(const QString& text, const QString& color, int size, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(
        QStringLiteral("color:%1;font-size:%2px;font-weight:%3;background:transparent;")
            .arg(color)
            .arg(size)
            .arg(bold ? 700 : 400));
    return label;
}

void _dwm_dark(WId native_window) {
    platform::dark_title_bar(reinterpret_cast<void*>(native_window));
}

void _fade_in(QWidget* widget, int ms) {
    if (!widget) return;
    // setGraphicsEffect deletes the effect the widget had before.
    auto* effect = new QGraphicsOpacityEffect(widget);
    // Set before the effect is attached, so that the widget is not painted opaque before the first
    // step.
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Fast at first, then slowing: halfway through `ms` the opacity is already 1 - 0.5^3 = 0.875.
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation deletes itself at the end; the effect stays on the widget at opacity 1.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace talvo
