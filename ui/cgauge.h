#pragma once

#include <QColor>
#include <QWidget>

// A horizontal progress bar in the manner of the classic sample gauge: a
// single-line border, a bar and its background, no percentage text. Progress
// is held within MinValue..MaxValue, and the gauge repaints only when the
// percentage it shows changes.
class TCGauge : public QWidget {
 public:
  explicit TCGauge(QWidget* parent = nullptr);

  int MinValue() const { return minValue_; }
  int MaxValue() const { return maxValue_; }
  int Progress() const { return progress_; }
  void SetProgress(int value);

  // The percentage drawn: how far Progress lies between the two limits.
  int PercentDone() const;

  QColor ForeColor{72, 121, 163};
  QColor BackColor{50, 50, 50};
  QColor BorderColor{0, 0, 0};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int minValue_ = 0;
  int maxValue_ = 100;
  int progress_ = 0;
};
