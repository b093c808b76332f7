// The dark theme every window wears: the palette, the application-wide style sheet and the
// small helpers that turn colour texts, image files and label texts into Qt objects.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace talvo {

// The palette, as #RRGGBB texts.
inline constexpr const char* VESK_BG = "#080808";          // window background, title bar, header
inline constexpr const char* VESK_PANEL = "#0e0e0e";       // panels, lists, dialog backgrounds
inline constexpr const char* VESK_PANEL2 = "#1a1a1a";      // raised surfaces
inline constexpr const char* VESK_BORDER = "#252525";      // 1-pixel borders and separators
inline constexpr const char* VESK_VIOLET = "#6366F1";      // the accent
inline constexpr const char* VESK_VIOLET_DIM = "#4338CA";  // hover shade of the accent
inline constexpr const char* VESK_AMBER = "#F59E0B";       // warnings, the transcribing dot
inline constexpr const char* VESK_TEXT = "#E5E5E5";        // ordinary text
inline constexpr const char* VESK_MUTED = "#737373";       // secondary text, hints, captions
inline constexpr const char* VESK_RED = "#EF4444";         // destructive actions
inline constexpr const char* VESK_CYAN = "#22D3EE";        // the recording dot

// The application-wide style sheet that start-up sets on the Qt application.
QString app_style_sheet();

// The look of the program's menus (the tray menu, a row's context menu): a dark panel with the
// accent on the item under the pointer.
QString menu_style_sheet();

// The colour of a "#RRGGBB" text.
QColor _qc(const QString& hex);

// The image at `path`; scaled smoothly to fit inside width x height (aspect kept) when it
// loaded and width > 0. A missing file or a non-image gives an empty pixmap.
QPixmap _px(const QString& path, int width = -1, int height = -1);

// A new label in the kit's label style.
QLabel* _lbl(const QString& text, const QString& color = VESK_TEXT, int size = 12,
             bool bold = false, QWidget* parent = nullptr);

// Dark title bar and violet border for a window that keeps the system's frame.
void _dwm_dark(WId native_window);

// Fades `widget` in from transparent over `ms` milliseconds.
void _fade_in(QWidget* widget, int ms = 180);

// The property that is true on `widget` while it holds a focus that came from the keyboard
// (Tab, Shift+Tab, a shortcut), so that its style sheet draws a focus frame with the selector
// [keyboard_focus="true"] for keyboard focus only: the focus a window hands its first widget
// when it is activated, or a click, shows none.
inline constexpr const char* KEYBOARD_FOCUS = "keyboard_focus";
void mark_keyboard_focus(QWidget* widget);

// Integer division rounding towards minus infinity, as screen arithmetic needs it.
constexpr int floor_div(int a, int b) {
    int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace talvo
