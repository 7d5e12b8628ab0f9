#include "tools/card_painter.hpp"

#include "tools/painting.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>

namespace feltwise::tools {

namespace {

// Ink of the card faces. Both are "pure" for the reader's colour test, which counts red
// pixels (R > 180, G < 80, B < 80) against black ones (every channel below 60).
const QColor CARD_RED(204, 0, 0);
const QColor CARD_BLACK(16, 16, 16);

bool is_red(char suit) {
    return suit == 'h' || suit == 'd';
}

// The client prints the ten as "10". Ranks are in DejaVu Sans Condensed Bold: of the DejaVu
// faces it is the one the reader's OCR passes read best (its 4 is not taken for an A, nor its
// J for a 7); see tools/README.md.
QString rank_text(char rank) {
    return rank == 'T' ? QString("10") : QString(QChar(rank));
}
QFont rank_font(char) {
    return path_font(true, true);
}

QString suit_text(char suit) {
    switch (suit) {
    case 's':
        return QString(QChar(0x2660));
    case 'h':
        return QString(QChar(0x2665));
    case 'd':
        return QString(QChar(0x2666));
    default:
        return QString(QChar(0x2663));
    }
}

// A soft drop shadow under a rounded card outline, light coming from the top left.
void draw_card_shadow(QPainter& p, double w, double h) {
    const double radius = 0.07 * w;
    const double dx = 0.04 * w;
    const double dy = 0.03 * h;
    p.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {
        const double grow = 0.012 * w * i;
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(QRectF(dx - grow, dy - grow, w + 2 * grow, h + 2 * grow), radius + grow,
                          radius + grow);
    }
}

// Width of each suit's glyph relative to DejaVu's outline, in the order spade, heart, diamond,
// club: spades and diamonds narrower, clubs and hearts wider, so that the two suits of a colour
// also differ in width, which stays legible where the outlines' details blur.
struct SuitWidths {
    double spade;
    double heart;
    double diamond;
    double club;

    double of(char suit) const {
        switch (suit) {
        case 's':
            return spade;
        case 'h':
            return heart;
        case 'd':
            return diamond;
        default:
            return club;
        }
    }
};

// Where the corner rank sits, as fractions of the card: baseline and cap height.
struct IndexStyle {
    double baseline;
    double cap;
    double max_width; // widest rank ("10" is squeezed to fit)
    double suit_x;    // corner suit box: left, top, width, height
    double suit_y;
    double suit_w;
    double suit_h;
    SuitWidths corner_suit; // widths of the corner suit
};
// Suit widths of the large suit on every card and of the board cards' corner suit.
constexpr SuitWidths SUIT_WIDTHS{0.9, 1.2, 0.8, 1.1};
// Board cards: baseline high enough that the descenders of J and Q stay inside the top quarter
// of the card, which is all the board rank reading looks at. The "10" is squeezed to 0.30 of
// the width: wider, Tesseract's character mode takes it for a 2 or a 6 on some window sizes
// (instead of giving nothing and leaving it to line mode, which reads "10").
constexpr IndexStyle BOARD_INDEX{0.205, 0.15, 0.30, 0.07, 0.35, 0.27, 0.18, SUIT_WIDTHS};
// Hole cards are small, so their index is as large as the reader's crops allow. The pair's
// blob is about 1.13 card heights tall and the left card sits about 0.07 card heights lower
// than the right one; the hero rank crop (top 35 % of a piece) then ends about 0.32 card heights
// down the left card and 0.37 down the right one, the suit crop ends 0.55 card heights down the
// left card. The rank fills 0.04 to 0.25, the suit 0.37 to 0.55: each stays out of the other's
// crop on both cards. Their corner suit is only 4 to 12 pixels tall in the window, so the two
// suits of a colour differ more in width there: with the board's widths, one hole card in about
// 150 had its suit read as the other of its colour, with these one in about 400.
constexpr IndexStyle HERO_INDEX{0.25, 0.21, 0.38, 0.05, 0.37, 0.34, 0.18, {0.75, 1.3, 0.7, 1.3}};

// One card face in card coordinates (0,0)-(w,h): a white face with a light border and a
// little shading; rank at the top left with its suit below, a large suit symbol at the lower
// right.
void draw_card_face(QPainter& p, const std::string& card, double w, double h,
                    IndexStyle index = BOARD_INDEX) {
    const char rank = card.at(0);
    const char suit = card.at(1);
    const QColor ink = is_red(suit) ? CARD_RED : CARD_BLACK;
    const double radius = 0.07 * w;

    QLinearGradient shade(0, 0, w * 0.3, h);
    shade.setColorAt(0.0, QColor(254, 254, 252));
    shade.setColorAt(1.0, QColor(234, 234, 230));
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    p.fillPath(outline, shade);
    const double border = std::max(1.0, 0.014 * w);
    p.setPen(QPen(QColor(192, 192, 188), border));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(border / 2, border / 2, w - border, h - border), radius, radius);

    p.setPen(Qt::NoPen);
    p.fillPath(cap_text_path(rank_text(rank), rank_font(rank), 0.085 * w, index.baseline * h,
                             index.cap * h, index.max_width * w),
               ink);
    p.fillPath(
        fitted_path(suit_text(suit), path_font(false),
                    QRectF(index.suit_x * w, index.suit_y * h, index.suit_w * w, index.suit_h * h),
                    index.corner_suit.of(suit)),
        ink);
    p.fillPath(fitted_path(suit_text(suit), path_font(false),
                           QRectF(0.44 * w, 0.53 * h, 0.46 * w, 0.37 * h), SUIT_WIDTHS.of(suit)),
               ink);
}

} // namespace

void draw_card_at(QPainter& p, const std::string& card, double x, double y, double w, double h) {
    p.save();
    p.translate(x, y);
    draw_card_shadow(p, w, h);
    draw_card_face(p, card, w, h);
    p.restore();
}

void draw_leaning_card(QPainter& p, const std::string& card, QPointF pivot, double w, double h,
                       double degrees) {
    p.save();
    p.translate(pivot);
    p.rotate(degrees);
    p.translate(-w / 2, -h);
    draw_card_shadow(p, w, h);
    draw_card_face(p, card, w, h, HERO_INDEX);
    p.restore();
}

QImage paint_card(const std::string& card, int width, int height) {
    ensure_painter();
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    draw_card_face(p, card, width, height);
    p.end();
    return image;
}

} // namespace feltwise::tools
