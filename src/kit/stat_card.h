// One statistic of the dashboard: a large value over a caption and a small sub-caption.
#pragma once

#include <QWidget>

class QLabel;

namespace talvo {

class StatCard : public QWidget {
    Q_OBJECT
  public:
    explicit StatCard(const QString& number = "0", const QString& label = {},
                      const QString& sublabel = {}, QWidget* parent = nullptr);

    void set_value(const QString& text);
    QString value() const;
    QString caption() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* _num;
    QLabel* _lbl;
    QLabel* _sub;
};

}  // namespace talvo
