// One statistic of the dashboard: a large value over a caption and a small sub-caption.
#pragma once

#include <QWidget>

#include "kit/theme.h"

class QLabel;

namespace talvo {

class StatCard : public QWidget {
    Q_OBJECT
  public:
    // The colour of the caption and the sub-caption.
    static constexpr const char* CAPTION_COLOR = VESK_TEXT;

    explicit StatCard(const QString& number = "0", const QString& label = {},
                      const QString& sublabel = {}, QWidget* parent = nullptr);

    void set_value(const QString& text);
    QString value() const;
    QString caption() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void set_value_size(int px);
    // Shrinks the value's font until the value fits the card's width.
    void fit_value();

    int _value_px = 0;
    QLabel* _num;
    QLabel* _lbl;
    QLabel* _sub;
};

}  // namespace talvo
