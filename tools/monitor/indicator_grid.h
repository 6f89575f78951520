// A block of numbered indicators of the expansion card window, painted as one widget: `blocks`
// module blocks side by side, each of `rows` groups of `columns` indicators; indicator number =
// block x rows x columns + row x columns + column. The colours come from the card model; a click
// on an indicator (or its number, which is painted inside it) reports its number.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>

#include "tools/monitor/card_models.h"

namespace kivo::monitor {

class IndicatorGrid : public QWidget {
public:
    IndicatorGrid(int blocks, int rows, int columns, std::function<Lamp(int)> colour,
                  QWidget* parent = nullptr);

    void setClickHandler(std::function<void(int)> handler) { clicked_ = std::move(handler); }
    int count() const { return blocks_ * rows_ * columns_; }
    // Where indicator n is painted, in widget coordinates (tests click there).
    QRect cellRect(int n) const;
    int cellAt(const QPoint& p) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The cells' frames and numbers, drawn once in dark and in light ink on a clear ground; a
    // repaint fills the colours and copies each cell's face over them.
    const QPixmap& face(bool light);

    int blocks_, rows_, columns_;
    std::array<QPixmap, 2> faces_;
    std::function<Lamp(int)> colour_;
    std::function<void(int)> clicked_;
};

// The fill colour of a lamp.
QColor lampColour(Lamp lamp);

}  // namespace kivo::monitor
