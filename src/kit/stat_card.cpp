#include "kit/stat_card.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/theme.h"

namespace talvo {

StatCard::StatCard(const QString& number, const QString& label, const QString& sublabel,
                   QWidget* parent)
    : QWidget(parent) {
    setMinimumHeight(112);
    _num = talvo::_lbl(number, "#FFFFFF", 28, true);
    // Texts of 20 px and more are set 1 px tighter.
    QFont font = _num->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    _num->setFont(font);
    _num->setWordWrap(false);
    _lbl = talvo::_lbl(label.toUpper(), VESK_MUTED, 9, true);
    _sub = talvo::_lbl(sublabel, VESK_MUTED, 8);
    for (QLabel* l : {_num, _lbl, _sub}) l->setAlignment(Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 22, 8, 16);
    layout->setSpacing(4);
    layout->addWidget(_num);
    layout->addWidget(_lbl);
    layout->addWidget(_sub);
    layout->addStretch();
}

void StatCard::set_value(const QString& text) {
    _num->setText(text);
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
