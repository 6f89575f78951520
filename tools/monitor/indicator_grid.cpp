/*
 * Lays the indicators out by arithmetic alone: one number is turned into a rectangle for painting,
 * and a click point is turned back into a number with the same cell and gap sizes, so the two
 * directions must change together. Painting asks the colour callback for each cell, fills it, and
 * copies the frame and number from a cached picture that is redrawn only when the screen's pixel
 * ratio changes.
 */
#include "tools/monitor/indicator_grid.h"

#include <QMouseEvent>
#include <QPainter>

namespace kivo::monitor {

namespace {
constexpr int kCellWidth = 26;
constexpr int kCellHeight = 17;
constexpr int kBlockGap = 10;
}  // namespace

QColor lampColour(Lamp lamp) {
    switch (lamp) {
        case Lamp::White:
            return Qt::white;
        case Lamp::Lime:
            return QColor(0, 255, 0);
        case Lamp::Maroon:
            return QColor(128, 0, 0);
        case Lamp::Red:
            return Qt::red;
        case Lamp::Grey:
            break;
    }
    return QColor(160, 160, 160);
}

IndicatorGrid::IndicatorGrid(int blocks, int rows, int columns, std::function<Lamp(int)> colour,
                             QWidget* parent)
    : QWidget(parent), blocks_(blocks), rows_(rows), columns_(columns), colour_(std::move(colour)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IndicatorGrid::sizeHint() const {
    // The extra pixel in each direction leaves room for the last frame line. Two blocks of 8
    // columns give 2 x 8 x 26 + 10 + 1 = 427 pixels.
    return {blocks_ * columns_ * kCellWidth + (blocks_ - 1) * kBlockGap + 1,
            rows_ * kCellHeight + 1};
}

QRect IndicatorGrid::cellRect(int n) const {
    if (n < 0 || n >= count()) return {};
    const int block = n / (rows_ * columns_);
    // With 2 rows of 8 columns, n = 21 is block 1, row 21 / 8 % 2 = 0, column 5, so x = 218 + 130
    // = 348.
    const int row = n / columns_ % rows_;
    const int column = n % columns_;
    return {block * (columns_ * kCellWidth + kBlockGap) + column * kCellWidth, row * kCellHeight,
            kCellWidth, kCellHeight};
}

int IndicatorGrid::cellAt(const QPoint& p) const {
    const int blockWidth = columns_ * kCellWidth + kBlockGap;
    if (p.x() < 0 || p.y() < 0) return -1;
    const int block = p.x() / blockWidth;
    // A point in the gap after a block yields a column equal to columns_, for example 210 / 26 = 8
    // with 8 columns, and is refused below.
    const int column = p.x() % blockWidth / kCellWidth;
    const int row = p.y() / kCellHeight;
    if (block >= blocks_ || column >= columns_ || row >= rows_) return -1;
    return block * rows_ * columns_ + row * columns_ + column;
}

const QPixmap& IndicatorGrid::face(bool light) {
    QPixmap& f = faces_[light ? 1 : 0];
    const qreal ratio = devicePixelRatioF();
    // The pictures hold device pixels, so moving the window to a screen with another ratio makes
    // them stale.
    if (!f.isNull() && f.devicePixelRatio() == ratio) return f;
    f = QPixmap(sizeHint() * ratio);
    f.setDevicePixelRatio(ratio);
    f.fill(Qt::transparent);
    QPainter painter(&f);
    QFont small = font();
    small.setPointSizeF(std::max(5.0, small.pointSizeF() * 0.7));
    painter.setFont(small);
    for (int n = 0; n < count(); ++n) {
        const QRect r = cellRect(n);
        painter.setPen(Qt::darkGray);
        painter.drawRect(r);
        painter.setPen(light ? Qt::white : Qt::black);
        painter.drawText(r, Qt::AlignCenter, QString::number(n));
    }
    return f;
}

void IndicatorGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& dark = face(false);
    const QPixmap& light = face(true);
    const qreal ratio = dark.devicePixelRatio();
    for (int n = 0; n < count(); ++n) {
        const QRect r = cellRect(n);
        const Lamp lamp = colour_(n);
        painter.fillRect(r, lampColour(lamp));
        // The frame's right and bottom lines lie one pixel beyond the cell.
        const QRect withFrame = r.adjusted(0, 0, 1, 1);
        // The source rectangle counts the picture's device pixels, while the target is in widget
        // coordinates, hence the ratio.
        const QRectF source(withFrame.topLeft() * ratio, withFrame.size() * ratio);
        painter.drawPixmap(QRectF(withFrame),
                           lamp == Lamp::Maroon || lamp == Lamp::Red ? light : dark, source);
    }
}

void IndicatorGrid::mousePressEvent(QMouseEvent* event) {
    const int n = cellAt(event->position().toPoint());
    if (n >= 0 && clicked_) clicked_(n);
}

}  // namespace kivo::monitor
