// Small line drawings that stand in for emoji, whose colour fonts are not everywhere and
// blur at text sizes.
#pragma once

#include <QColor>
#include <QPixmap>

namespace talvo {

// A clipboard, `px` logical pixels square, drawn in `color` for a screen of `dpr`.
QPixmap clipboard_glyph(const QColor& color, int px, qreal dpr = 1.0);

// A microphone in `color` on a round badge of `badge`, `px` logical pixels across.
QPixmap microphone_badge(const QColor& color, const QColor& badge, int px, qreal dpr = 1.0);

}  // namespace talvo
