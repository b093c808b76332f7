#include "kit/stat_card.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/accessible.h"
#include "kit/theme.h"

namespace talvo {

namespace {
// The value's size, and the smallest it shrinks to when a long number would not fit.
constexpr int VALUE_PX = 28;
constexpr int VALUE_MIN_PX = 16;

QString value_style(int px) {
    return QStringLiteral("color:#FFFFFF;font-size:%1px;font-weight:700;background:transparent;")
        .arg(px);
}
}  // namespace

StatCard::StatCard(const QString& number, const QString& label, const QString& sublabel,
                   QWidget* parent)
    : QWidget(parent) {
    // Read as one text; until its owner names it, by its value and caption.
    set_accessible_role(this, {QAccessible::StaticText, true, {}});
    setAccessibleName(number + QLatin1Char(' ') + label);
    setMinimumHeight(112);
    _num = talvo::_lbl(number, "#FFFFFF", VALUE_PX, true);
    _num->setObjectName(QStringLiteral("value"));
    _num->setWordWrap(false);
    // The captions are in the ordinary text colour at 10 px: the muted grey at 8-9 px reads
    // at only 3.4:1 on the card, below the 4.5:1 that small text needs.
    _lbl = talvo::_lbl(label.toUpper(), CAPTION_COLOR, 10, true);
    _lbl->setObjectName(QStringLiteral("caption"));
    _sub = talvo::_lbl(sublabel, CAPTION_COLOR, 10);
    _sub->setObjectName(QStringLiteral("subcaption"));
    for (QLabel* l : {_num, _lbl, _sub}) {
        l->setAlignment(Qt::AlignHCenter);
        l->setTextFormat(Qt::PlainText);
    }
    set_value_size(VALUE_PX);

    // The three texts in the middle of the card, the accent bar's height.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 16, 8, 16);
    layout->setSpacing(4);
    layout->addStretch();
    layout->addWidget(_num);
    layout->addWidget(_lbl);
    layout->addWidget(_sub);
    layout->addStretch();
}

void StatCard::set_value_size(int px) {
    _num->setStyleSheet(value_style(px));
    _num->ensurePolished();
    // Texts of 20 px and more are set 1 px tighter.
    QFont font = _num->font();
    font.setPixelSize(px);
    font.setLetterSpacing(QFont::AbsoluteSpacing, px >= 20 ? -1 : 0);
    _num->setFont(font);
    _value_px = px;
}

void StatCard::fit_value() {
    const int room = contentsRect().width();
    if (room <= 0) return;
    // The largest size up to the standard one at which the whole value fits.
    int px = VALUE_PX;
    for (; px > VALUE_MIN_PX; --px) {
        QFont font = _num->font();
        font.setPixelSize(px);
        font.setLetterSpacing(QFont::AbsoluteSpacing, px >= 20 ? -1 : 0);
        if (QFontMetrics(font).horizontalAdvance(_num->text()) <= room) break;
    }
    if (px != _value_px) set_value_size(px);
}

void StatCard::set_value(const QString& text) {
    _num->setText(text);
    fit_value();
}

void StatCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_value();
}
QString StatCard::value() const {
    return _num->text();
}
QString StatCard::caption() const {
    return _lbl->text();
}

void StatCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, _qc("#222222"));
    gradient.setColorAt(1.0, _qc("#1a1a1a"));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(card, gradient);
    painter.setPen(QPen(_qc("#303030"), 1));
    painter.drawPath(card);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_qc(VESK_VIOLET));
    painter.drawRoundedRect(QRectF(0, 10, 2, height() - 20), 1, 1);
}

}  // namespace talvo
