/*
 * Paints the editor's pictures with QPainter instead of loading image files. Node icons and link
 * pictures share one path: an icon number picks a row of kGlyphs, and glyphPicture turns that row
 * into a lettered box of the wanted size. The result mark and the altimeter are drawn directly,
 * with coordinates taken as fractions of the size. These are pixmaps, so the Qt GUI application
 * object must exist before a call.
 */
#include "ui/config_kivo/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

#include "authoring/node_text.h"

namespace kivo::config_kivo {

namespace {

struct Glyph {
    const char* text;  // UTF-8
    QRgb colour;
    // Gives a white box with a dashed outline and coloured text instead of a filled box with white
    // text.
    bool dashed = false;
};

// By icon number: variables by link family, commands by kind, unconfirmed nodes pale.
const std::array<Glyph, kIconCount> kGlyphs = {{
    {"V", 0x607080},               // 0 variable without link
    {"=", 0x2860b0},               // 1 assignment
    {"Z", 0xd07010},               // 2 expansion card kinds
    {"IF", 0x7040a0},              // 3 IF
    {"EL", 0x7040a0},              // 4 ELSE
    {"?", 0xb0b0b0, true},         // 5 unconfirmed variable
    {"\xc2\xb7", 0xb0b0b0, true},  // 6 unconfirmed command
    {"I", 0x208040},               // 7 FSUIPC_IN
    {"O", 0x208040},               // 8 FSUIPC_OUT
    {"f", 0x2860b0},               // 9 function
    {"N", 0x108080},               // 10 ZELP
    {"S", 0xa02030},               // 11 subroutine
    {"C", 0xa02030},               // 12 CALL
    {"IO", 0x208040},              // 13 FSUIPC_INOUT
    {"K", 0x805020},               // 14 USB keys
    {"M", 0x805020},               // 15 USB stepper
    {"S", 0x805020},               // 16 USB servos
    {"R", 0x805020},               // 17 USB relays
    {"T", 0x108080},               // 18 key sequence
    {"\xe2\x99\xaa", 0x108080},    // 19 sound
    {"A", 0x805020},               // 20 USB analogue
    {"V", 0x607080},               // 21 spare
    {"V", 0x607080},               // 22 spare
    {"D", 0x805020},               // 23 USB DC motor
}};

QPixmap glyphPicture(const Glyph& g, int size) {
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels: at size 16 the box runs
    // from 0.5 to 15.5 and the line stays inside the pixmap.
    const QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
    // This QColor constructor ignores alpha, so the table's colours come out opaque although their
    // alpha byte is zero.
    const QColor colour(g.colour);
    if (g.dashed) {
        p.setPen(QPen(colour, 1, Qt::DashLine));
        p.setBrush(Qt::white);
    } else {
        p.setPen(colour.darker(130));
        p.setBrush(colour);
    }
    p.drawRoundedRect(box, size / 5.0, size / 5.0);
    QFont font = p.font();
    const QString text = QString::fromUtf8(g.text);
    font.setBold(true);
    // Counts UTF-16 units, not bytes, so the two-byte middle dot still gets the larger font. At
    // size 32 one character is 20 pixels high and two are 14.
    font.setPixelSize(text.size() > 1 ? size * 9 / 20 : size * 13 / 20);
    p.setFont(font);
    p.setPen(g.dashed ? colour : QColor(Qt::white));
    p.drawText(box, Qt::AlignCenter, text);
    return pix;
}

}  // namespace

// The icons are painted once, on the first call, and kept for the rest of the run. A number
// outside the table gives icon 0.
QIcon nodeIcon(int number) {
    static const std::array<QIcon, kIconCount> icons = [] {
        std::array<QIcon, kIconCount> out;
        for (int i = 0; i < kIconCount; ++i) {
            QIcon icon;
            for (int size : {16, 32})
                icon.addPixmap(glyphPicture(kGlyphs[static_cast<std::size_t>(i)], size));
            out[static_cast<std::size_t>(i)] = icon;
        }
        return out;
    }();
    if (number < 0 || number >= kIconCount) number = 0;
    return icons[static_cast<std::size_t>(number)];
}

// Fills in only the link kind and lets variableIcon choose the number, so the mapping from kind to
// icon is kept in one place. Unlike nodeIcon, this paints anew on each call.
QPixmap linkPicture(int32_t linkKind, int size) {
    VariableRecord rec;
    rec.linkKind = linkKind;
    const int icon = authoring::variableIcon(rec);
    return glyphPicture(
        kGlyphs[static_cast<std::size_t>(icon < 0 || icon >= kIconCount ? 0 : icon)], size);
}

QPixmap resultPicture(bool success, int size) {
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(success ? QColor(0x2a9d4a) : QColor(0xc0392b));
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    // Set only after the disc, which is drawn without an outline. The stroke grows with the
    // picture: 4 pixels wide at size 32.
    QPen pen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const double s = size;
    if (success) {
        QPainterPath tick;
        tick.moveTo(s * 0.27, s * 0.52);
        tick.lineTo(s * 0.44, s * 0.69);
        tick.lineTo(s * 0.74, s * 0.33);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
        p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
    }
    return pix;
}

// An altimeter face: the program's picture.
QPixmap aboutPicture(int size) {
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size / 2.0, size / 2.0);
    // The margin of 2 leaves room for the outer half of the 3-pixel rim, which reaches 1.5 beyond
    // the radius.
    const double r = size / 2.0 - 2;
    p.setPen(QPen(QColor(0x505050), 3));
    p.setBrush(QColor(0x202428));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(Qt::white, 2));
    for (int i = 0; i < 10; ++i) {
        // Ten marks, 36 degrees apart, run clockwise from the top; the cosine is subtracted
        // because y grows downwards.
        const double a = i * M_PI / 5.0;
        p.drawLine(QPointF(c.x() + std::sin(a) * r * 0.78, c.y() - std::cos(a) * r * 0.78),
                   QPointF(c.x() + std::sin(a) * r * 0.92, c.y() - std::cos(a) * r * 0.92));
    }
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(size / 7);
    p.setFont(font);
    p.drawText(QRectF(0, c.y() + r * 0.2, size, r * 0.4), Qt::AlignCenter, "KIVO");
    p.setPen(QPen(QColor(0xf0c020), 3, Qt::SolidLine, Qt::RoundCap));
    // In radians, about 66 degrees clockwise from the top, so the needle points between the second
    // and third marks. Its tip at 0.7 of the radius stops short of the marks, which begin at 0.78.
    const double needle = 1.15;
    p.drawLine(c, QPointF(c.x() + std::sin(needle) * r * 0.7, c.y() - std::cos(needle) * r * 0.7));
    p.setBrush(QColor(0xf0c020));
    p.drawEllipse(c, size / 24.0, size / 24.0);
    return pix;
}

}  // namespace kivo::config_kivo
