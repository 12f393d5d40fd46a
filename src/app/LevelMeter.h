#pragma once

#include <QProgressBar>

// The input level meter: a vertical bar on a straight dB scale, filled from
// the bottom (minimum()) to the top (maximum()) in proportion to value(). It
// paints itself: the styles' own progress bars round a vertical bar up by
// several pixels and made the input look louder than it is.
class LevelMeter final : public QProgressBar {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    // The inside of the frame, and how many of its rows the value fills.
    QRect scaleRect() const;
    int filledRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
