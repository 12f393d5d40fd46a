#include "LevelMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

LevelMeter::LevelMeter(QWidget* parent)
    : QProgressBar(parent) {
    setOrientation(Qt::Vertical);
    setTextVisible(false);
    // QProgressBar repaints only for a change it thinks is visible, measured
    // from the value its own painting last drew; this painting is not its
    // own, so that value never moves, and a steady level a few dB below full
    // scale was never drawn. Every change is drawn.
    connect(this, &QProgressBar::valueChanged, this, qOverload<>(&QWidget::update));
}

QRect LevelMeter::scaleRect() const {
    return rect().adjusted(1, 1, -1, -1);
}

int LevelMeter::filledRows() const {
    const int span = maximum() - minimum();
    if (span <= 0)
        return 0;
    const double share = double(value() - minimum()) / span;
    // From -60 to 0, a value of -15 fills 0.75 of 39 rows: 29.25, rounded to 29. A reset bar holds
    // minimum() - 1, which the clamp turns into no rows.
    return int(std::lround(std::clamp(share, 0.0, 1.0) * scaleRect().height()));
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    // The pen draws one pixel past the given width and height, hence the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect scale = scaleRect();
    const int rows = filledRows();
    painter.fillRect(
        QRect(scale.left(), scale.bottom() - rows + 1, scale.width(), rows),
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight));
}
