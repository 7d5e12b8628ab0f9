#include "tools/table_painter.hpp"

#include "platform/errors.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

namespace feltwise::tools {

namespace {

const char* const FONT_DIR = "/usr/share/fonts/truetype/dejavu/";

// Ink of the card faces. Both are "pure" for the reader's colour test, which counts red
// pixels (R > 180, G < 80, B < 80) against black ones (every channel below 60).
const QColor CARD_RED(204, 0, 0);
const QColor CARD_BLACK(16, 16, 16);

// Everything around the table is neutral grey (saturation 0), so that only the table itself
// falls into the reader's felt colour ranges.
QColor grey(int v, int alpha = 255) {
    return QColor(v, v, v, alpha);
}

struct FeltColours {
    QColor centre, edge, rail_top, rail_bottom, rail_line;
};

// All of these lie inside the felt ranges of the table detection (hue, saturation and value
// checked in tools/README.md); the rail is leather-brown for every felt.
FeltColours felt_colours(Felt felt) {
    switch (felt) {
    case Felt::blue:
        return {QColor(40, 92, 150), QColor(18, 52, 98), QColor(92, 58, 36), QColor(58, 36, 22),
                QColor(120, 80, 50)};
    case Felt::red:
        return {QColor(150, 36, 42), QColor(96, 18, 26), QColor(70, 46, 30), QColor(46, 30, 20),
                QColor(104, 70, 44)};
    case Felt::brown:
        return {QColor(140, 96, 58), QColor(92, 60, 34), QColor(62, 42, 30), QColor(40, 28, 20),
                QColor(86, 58, 38)};
    case Felt::green:
    default:
        return {QColor(48, 134, 78), QColor(22, 84, 46), QColor(92, 58, 36), QColor(58, 36, 22),
                QColor(120, 80, 50)};
    }
}

QFont path_font(bool bold, bool condensed = false) {
    QFont font(condensed ? "DejaVu Sans Condensed" : "DejaVu Sans");
    font.setBold(bold);
    font.setPixelSize(200);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Interface text at a pixel size, hinted as a client draws its labels.
QFont ui_font(double pixels, bool bold, bool condensed = false) {
    QFont font(condensed ? "DejaVu Sans Condensed" : "DejaVu Sans");
    font.setBold(bold);
    font.setPixelSize(std::max(7, static_cast<int>(std::lround(pixels))));
    return font;
}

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

// Text as a path with a cap height of `cap` pixels, left edge at x, baseline at `baseline`;
// squeezed horizontally when wider than max_width.
QPainterPath cap_text_path(const QString& text, const QFont& font, double x, double baseline,
                           double cap, double max_width) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    const double scale = cap / QFontMetricsF(font).capHeight();
    const double squeeze = std::min(1.0, max_width / (box.width() * scale));
    QTransform t;
    t.translate(x, baseline);
    t.scale(scale * squeeze, scale);
    t.translate(-box.left(), 0);
    return t.map(path);
}

// A glyph path fitted into a box and centred in it, its width `stretch` times what the aspect
// of the outline gives.
QPainterPath fitted_path(const QString& text, const QFont& font, const QRectF& target,
                         double stretch = 1.0) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    const double scale =
        std::min(target.width() / (box.width() * stretch), target.height() / box.height());
    QTransform t;
    t.translate(target.center().x(), target.center().y());
    t.scale(scale * stretch, scale);
    t.translate(-box.center().x(), -box.center().y());
    return t.map(path);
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

// Draws a card with its shadow, upright with its top-left corner at (x, y).
void draw_card_at(QPainter& p, const std::string& card, double x, double y, double w, double h) {
    p.save();
    p.translate(x, y);
    draw_card_shadow(p, w, h);
    draw_card_face(p, card, w, h);
    p.restore();
}

// Draws a card leaning by `degrees` (positive: top to the right) about its bottom centre.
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

QString money(double amount) {
    return QString::asprintf("\u20ac%.2f", amount);
}

// Names and stacks of the other players come from the scene's seed.
const char* const NAMES[] = {"Rokas88", "GretaV",  "Tomukas", "Lina_77",  "MantasLT",  "jurgis",
                             "Aiste.K", "Paulius", "Egle",    "DonatasB", "vytas_22",  "Ruta",
                             "Karolis", "Ieva.M",  "Sarunas", "Benas",    "NidaPoker", "Arnas"};

std::string category_name(const std::vector<std::string>& cards);

// Where each seat's dealer button sits: in front of the seat, clear of every reader region
// and every seat rectangle.
const double DEALER_SPOTS[8][2] = {{0.36, 0.79}, {0.56, 0.19}, {0.30, 0.27}, {0.70, 0.27},
                                   {0.26, 0.58}, {0.74, 0.58}, {0.37, 0.64}, {0.63, 0.64}};

void draw_seat(QPainter& p, int seat, bool occupied, const QString& name, double stack, int W,
               int H, std::mt19937_64& rng) {
    const auto& r = SEAT_RECTS.at(static_cast<size_t>(seat - 1));
    const double rx = r[0] * W, ry = r[1] * H, rw = (r[2] - r[0]) * W, rh = (r[3] - r[1]) * H;
    const double ph = std::min(0.8 * rh, 0.085 * H);
    const QRectF plate(rx + 0.06 * rw, ry + (rh - ph) / 2, 0.88 * rw, ph);
    const double radius = 0.3 * ph;
    p.setPen(QPen(grey(110, occupied ? 150 : 70), 1));
    p.setBrush(QColor(0, 0, 0, occupied ? 185 : 90));
    p.drawRoundedRect(plate, radius, radius);
    if (!occupied) {
        p.setFont(ui_font(0.30 * ph, false));
        p.setPen(grey(118));
        p.drawText(plate, Qt::AlignCenter, "Empty seat");
        return;
    }
    // Avatar: a grey disc with the player's initial. Only grey: where a coloured disc blends
    // into the dark plate its edge pixels fall into the felt colour ranges, and near the rail
    // the table detection's closing joins them to the table outline.
    const double d = 0.78 * ph;
    const QRectF avatar(plate.left() + 0.12 * ph, plate.top() + 0.11 * ph, d, d);
    QRadialGradient disc(avatar.center() - QPointF(0.2 * d, 0.2 * d), 0.8 * d);
    disc.setColorAt(0, grey(226));
    disc.setColorAt(1, grey(184));
    p.setPen(QPen(grey(240), std::max(1.0, 0.04 * ph)));
    p.setBrush(disc);
    p.drawEllipse(avatar);
    p.setFont(ui_font(0.42 * ph, true));
    p.setPen(grey(70 + static_cast<int>(rng() % 40)));
    p.drawText(avatar, Qt::AlignCenter, name.left(1).toUpper());
    const QRectF text(avatar.right() + 0.15 * ph, plate.top(),
                      plate.right() - avatar.right() - 0.25 * ph, ph);
    p.setFont(ui_font(0.30 * ph, false));
    p.setPen(grey(222));
    p.drawText(QRectF(text.left(), text.top() + 0.08 * ph, text.width(), 0.42 * ph),
               Qt::AlignLeft | Qt::AlignVCenter, name);
    p.setFont(ui_font(0.34 * ph, true));
    p.setPen(grey(255));
    p.drawText(QRectF(text.left(), text.top() + 0.48 * ph, text.width(), 0.44 * ph),
               Qt::AlignLeft | Qt::AlignVCenter, money(stack));
}

// Two violet card backs side by side in the seat's back rectangle.
void draw_seat_backs(QPainter& p, int seat, int W, int H) {
    const auto& r = SEAT_BACK_RECTS.at(static_cast<size_t>(seat - 2));
    const double x = r[0] * W, y = r[1] * H, w = (r[2] - r[0]) * W, h = (r[3] - r[1]) * H;
    const double cw = 0.48 * w;
    for (int k = 0; k < 2; ++k) {
        const QRectF back(x + k * (w - cw), y, cw, h);
        p.setPen(QPen(QColor(84, 40, 150), std::max(1.0, 0.04 * cw)));
        p.setBrush(QColor(120, 60, 200));
        p.drawRoundedRect(back, 0.12 * cw, 0.12 * cw);
    }
}

// The hero's plate: only the stack in light figures, the label "You" kept dim so that the
// stack is the only light text in the plate.
void draw_hero_plate(QPainter& p, double stack, int W, int H) {
    const QRectF plate(0.405 * W, 0.828 * H, 0.19 * W, 0.084 * H);
    const double radius = 0.3 * plate.height();
    p.setPen(QPen(grey(110, 150), 1));
    p.setBrush(QColor(0, 0, 0, 200));
    p.drawRoundedRect(plate, radius, radius);
    p.setFont(ui_font(0.022 * H, false));
    p.setPen(grey(132));
    p.drawText(QRectF(plate.left() + 0.01 * W, plate.top(), 0.05 * W, plate.height()),
               Qt::AlignLeft | Qt::AlignVCenter, "You");
    // Regular weight: bold figures of this size close up their counters and gaps once the
    // reader has binarised and enlarged them, and OCR then doubles or drops figures. The size
    // keeps the hero's seat lit for the player count (more than 3 % of its rectangle light)
    // even for a stack of narrow figures such as "€3.15".
    p.setFont(ui_font(0.06 * H, false));
    p.setPen(grey(255));
    p.drawText(plate.adjusted(0.03 * W, 0, 0, 0), Qt::AlignCenter, money(stack));
}

void draw_dealer_button(QPainter& p, int seat, int W, int H) {
    const double r = 0.017 * H;
    const QPointF c(DEALER_SPOTS[seat - 1][0] * W, DEALER_SPOTS[seat - 1][1] * H);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(c + QPointF(0.15 * r, 0.2 * r), r, r);
    QRadialGradient g(c - QPointF(0.3 * r, 0.3 * r), 1.4 * r);
    g.setColorAt(0, grey(255));
    g.setColorAt(1, grey(205));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setPen(grey(30));
    p.setFont(ui_font(1.2 * r, true));
    p.drawText(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), Qt::AlignCenter, "D");
}

void draw_pot_banner(QPainter& p, double pot, int W, int H) {
    const QFont font = ui_font(0.027 * H, true);
    const QFontMetricsF fm(font);
    const QString label = "Bankas: ";
    const QString amount = money(pot);
    const double text_w = fm.horizontalAdvance(label) + fm.horizontalAdvance(amount);
    const double h = 0.040 * H;
    const double w = std::min(0.28 * W, text_w + 1.4 * h);
    const QRectF pill(0.5 * W - w / 2, 0.257 * H, w, h);
    p.setPen(QPen(QColor(255, 150, 20, 200), std::max(1.0, 0.002 * H)));
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(pill, h / 2, h / 2);
    p.setFont(font);
    const double x0 = pill.center().x() - text_w / 2;
    p.setPen(QColor(255, 150, 20));
    p.drawText(QRectF(x0, pill.top(), text_w, h), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.setPen(grey(255));
    p.drawText(QRectF(x0 + fm.horizontalAdvance(label), pill.top(), text_w, h),
               Qt::AlignLeft | Qt::AlignVCenter, amount);
}

void draw_window_chrome(QPainter& p, const TableScene& s) {
    const int W = s.width, H = s.height;
    QLinearGradient bg(0, 0, 0, H);
    bg.setColorAt(0, grey(38));
    bg.setColorAt(1, grey(20));
    p.fillRect(QRectF(0, 0, W, H), bg);

    const double tb = std::max(16.0, std::round(0.032 * H));
    p.fillRect(QRectF(0, 0, W, tb), grey(52));
    p.fillRect(QRectF(0, tb - 1, W, 1), grey(70));
    p.setFont(ui_font(0.5 * tb, false));
    p.setPen(grey(212));
    p.drawText(QRectF(0.01 * W, 0, 0.8 * W, tb), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Nemunas Poker \u2013 Trakai \u2013 \u20ac0.01/\u20ac0.02 "
                                 "No Limit Hold'em"));
    // Window buttons.
    p.setPen(QPen(grey(200), std::max(1.0, 0.06 * tb)));
    const double bx = W - 3.2 * tb, cy = tb / 2, a = 0.18 * tb;
    p.drawLine(QPointF(bx - a, cy + a), QPointF(bx + a, cy + a));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(bx + tb - a, cy - a, 2 * a, 2 * a));
    p.drawLine(QPointF(bx + 2 * tb - a, cy - a), QPointF(bx + 2 * tb + a, cy + a));
    p.drawLine(QPointF(bx + 2 * tb - a, cy + a), QPointF(bx + 2 * tb + a, cy - a));

    // Hand number, top left: "#N" in white bold condensed figures, as large as fits 0.14 of the
    // width. The reader thresholds this corner at 150 and enlarges it only twice, so on small
    // windows thin light-grey strokes vanish; without a "Hand" label the figures get about a
    // third more size.
    QFont hand_font = ui_font(0.034 * H, true, true);
    const QString hand = "#" + QString::fromStdString(s.hand_id);
    while (QFontMetricsF(hand_font).horizontalAdvance(hand) > 0.14 * W &&
           hand_font.pixelSize() > 7) {
        hand_font.setPixelSize(hand_font.pixelSize() - 1);
    }
    p.setFont(hand_font);
    p.setPen(grey(255));
    p.drawText(QRectF(0.005 * W, 0.045 * H, 0.145 * W, 0.05 * H), Qt::AlignLeft | Qt::AlignVCenter,
               hand);
    p.setFont(ui_font(0.022 * H, false));
    p.setPen(grey(150));
    p.drawText(QRectF(0.70 * W, 0.045 * H, 0.29 * W, 0.05 * H), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromUtf8("Lobby   \u2022   Cashier   \u2022   Settings"));
}

void draw_table(QPainter& p, const TableScene& s) {
    const int W = s.width, H = s.height;
    const FeltColours c = felt_colours(s.felt);
    const PixelRect o = table_outline(W, H);
    const QRectF outer(o.x, o.y, o.width, o.height);
    const double ry = 0.30 * o.height;
    const double rx = std::min(0.2 * o.width, 1.3 * ry);

    // Rail: brown leather with a lighter seam line.
    QLinearGradient rail(0, outer.top(), 0, outer.bottom());
    rail.setColorAt(0, c.rail_top);
    rail.setColorAt(1, c.rail_bottom);
    QPainterPath outer_path;
    outer_path.addRoundedRect(outer, rx, ry);
    p.fillPath(outer_path, rail);
    const double rt = 0.034 * H;
    p.setPen(QPen(c.rail_line, std::max(1.0, 0.003 * H)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.adjusted(rt * 0.45, rt * 0.45, -rt * 0.45, -rt * 0.45), rx - rt * 0.45,
                      ry - rt * 0.45);

    // Felt: lit from the middle.
    const QRectF inner = outer.adjusted(rt, rt, -rt, -rt);
    QRadialGradient felt(inner.center(), 0.55 * inner.width());
    felt.setColorAt(0, c.centre);
    felt.setColorAt(1, c.edge);
    QPainterPath inner_path;
    inner_path.addRoundedRect(inner, rx - rt, ry - rt);
    p.fillPath(inner_path, felt);
    p.setPen(QPen(QColor(0, 0, 0, 90), std::max(1.0, 0.004 * H)));
    p.drawPath(inner_path);

    // Betting line and the client's name printed on the felt, a shade lighter than the felt.
    const double bl = 0.055 * H;
    p.setPen(QPen(QColor(255, 255, 255, 34), std::max(1.0, 0.003 * H)));
    p.drawRoundedRect(inner.adjusted(bl, bl, -bl, -bl), std::max(1.0, rx - rt - bl),
                      std::max(1.0, ry - rt - bl));
    p.setPen(Qt::NoPen);
    const QPainterPath logo = fitted_path("NEMUNAS POKER", path_font(true),
                                          QRectF(0.39 * W, 0.585 * H, 0.22 * W, 0.032 * H));
    p.fillPath(logo, QColor(255, 255, 255, 30));
}

} // namespace

void ensure_painter() {
    if (!QGuiApplication::instance()) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // Qt's notes about the session (runtime folder and the like) mean nothing to a painter.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtCriticalMsg || type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
            }
        });
        static int argc = 1;
        static char name[] = "table_renderer";
        static char* argv[] = {name, nullptr};
        // Kept for the life of the process on purpose: destroying it from a static destructor
        // at exit crashes inside Qt's font cache.
        new QGuiApplication(argc, argv);
    }
    static bool fonts = false;
    if (!fonts) {
        for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed.ttf",
                                 "DejaVuSansCondensed-Bold.ttf"}) {
            if (QFontDatabase::addApplicationFont(QString(FONT_DIR) + file) < 0) {
                throw RuntimeError(std::string("Cannot load font: ") + FONT_DIR + file);
            }
        }
        fonts = true;
    }
}

PixelRect table_outline(int width, int height) {
    // Side margin: trunc(0.05 * felt width) must equal the felt's distance from the window's
    // edge; top: trunc(0.15 * felt height); bottom: trunc(0.10 * felt height). Some sizes have
    // no exact solution (the truncated margin skips a value); then the margins come out one
    // pixel short, so that the detected window lies inside the real one rather than one pixel
    // over the desktop. Errors are scored twice when the crop would reach outside.
    PixelRect r;
    int best = INT_MAX;
    for (int fx = width / 22 - 6; fx <= width / 22 + 6; ++fx) {
        const int fw = width - 2 * fx;
        const int over = static_cast<int>(0.05 * fw) - fx;
        const int err = over > 0 ? 2 * over : -over;
        if (fx > 0 && err < best) {
            best = err;
            r.x = fx;
            r.width = fw;
        }
    }
    best = INT_MAX;
    const int guess = static_cast<int>(0.8 * height);
    for (int fh = guess - 8; fh <= guess + 8; ++fh) {
        const int fy = static_cast<int>(0.15 * fh);
        const int over = fy + fh + static_cast<int>(0.10 * fh) - height;
        const int err = over > 0 ? 2 * over : -over;
        if (err < best) {
            best = err;
            r.y = fy;
            r.height = fh;
        }
    }
    return r;
}

QImage paint_table(const TableScene& s) {
    ensure_painter();
    const int W = s.width, H = s.height;
    QImage image(W, H, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                     QPainter::SmoothPixmapTransform);
    std::mt19937_64 rng(s.seed);

    draw_window_chrome(p, s);
    draw_table(p, s);

    // Seats 2 to 8, then the hero's plate.
    std::vector<const char*> names(std::begin(NAMES), std::end(NAMES));
    std::shuffle(names.begin(), names.end(), rng);
    for (int seat = 2; seat <= 8; ++seat) {
        const bool occupied = std::find(s.seats.begin(), s.seats.end(), seat) != s.seats.end();
        const double stack = 0.4 + static_cast<double>(rng() % 460) / 100.0;
        draw_seat(p, seat, occupied, names[static_cast<size_t>(seat)], stack, W, H, rng);
    }
    if (s.seat_cards) {
        for (const int seat : s.seats) {
            if (seat >= 2 && std::find(s.folded.begin(), s.folded.end(), seat) == s.folded.end()) {
                draw_seat_backs(p, seat, W, H);
            }
        }
    }
    draw_hero_plate(p, s.stack, W, H);
    if (!s.seats.empty()) {
        draw_dealer_button(p, s.seats[rng() % s.seats.size()], W, H);
    }
    draw_pot_banner(p, s.pot, W, H);

    // Board: five slots centred on the table, dealt from the left.
    const double bh = std::round(BOARD_CARD_HEIGHT * H);
    const double bw = std::round(CARD_ASPECT * bh);
    const double gap = std::round(0.022 * H);
    const double x0 = std::round(0.5 * W - (5 * bw + 4 * gap) / 2);
    const double y0 = std::round(0.372 * H);
    for (size_t i = 0; i < s.board.size(); ++i) {
        draw_card_at(p, s.board[i], x0 + static_cast<double>(i) * (bw + gap), y0, bw, bh);
    }

    // The hero's two cards, fanned, the right card over the left one. They overlap at the
    // bottom and leave a gap of felt between their tops.
    if (s.hero.size() == 2) {
        const double hh = HERO_CARD_HEIGHT * H;
        const double hw = CARD_ASPECT * hh;
        const double spread = HERO_CARD_SPREAD * hh;
        const QPointF pivot(0.495 * W, 0.802 * H);
        draw_leaning_card(p, s.hero[0], pivot - QPointF(spread / 2, 0), hw, hh, -HERO_LEFT_LEAN);
        draw_leaning_card(p, s.hero[1], pivot + QPointF(spread / 2, 0), hw, hh, HERO_RIGHT_LEAN);
    }

    // Bottom of the window: the dealer's chat, the best-hand text, the action buttons.
    const QRectF chat(0.006 * W, 0.934 * H, 0.30 * W, 0.058 * H);
    p.setPen(QPen(grey(64), 1));
    p.setBrush(grey(26));
    p.drawRect(chat);
    p.setFont(ui_font(0.019 * H, false));
    p.setPen(grey(150));
    p.drawText(chat.adjusted(0.006 * W, 0.004 * H, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               "Dealer: Hand #" + QString::fromStdString(s.hand_id) + " started");
    p.drawText(chat.adjusted(0.006 * W, 0, 0, -0.006 * H), Qt::AlignLeft | Qt::AlignBottom,
               QString::fromUtf8("Dealer: pot is ") + money(s.pot));
    std::vector<std::string> all = s.hero;
    all.insert(all.end(), s.board.begin(), s.board.end());
    if (s.board.size() >= 3) {
        p.setFont(ui_font(0.026 * H, true));
        p.setPen(grey(236));
        p.drawText(QRectF(0.67 * W, 0.885 * H, 0.32 * W, 0.05 * H),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(category_name(all)));
    }
    const char* const buttons[] = {"Fold", "Check", "Bet"};
    for (int i = 0; i < 3; ++i) {
        const QRectF b((0.67 + 0.108 * i) * W, 0.944 * H, 0.1 * W, 0.046 * H);
        p.setPen(QPen(grey(96), 1));
        p.setBrush(grey(58));
        p.drawRoundedRect(b, 0.2 * b.height(), 0.2 * b.height());
        p.setFont(ui_font(0.023 * H, true));
        p.setPen(grey(225));
        p.drawText(b, Qt::AlignCenter, buttons[i]);
    }
    p.end();
    return image;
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

QImage paint_desktop(const QImage& window, const DesktopScene& d) {
    ensure_painter();
    const int SW = d.width, SH = d.height;
    QImage image(SW, SH, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    std::mt19937_64 rng(d.seed);

    // Wallpaper: a pale, nearly grey gradient with soft light bands (saturation kept low, so
    // that no part of the desktop falls into the felt colour ranges).
    QLinearGradient wall(0, 0, SW * 0.3, SH);
    wall.setColorAt(0, QColor(214, 220, 230));
    wall.setColorAt(1, QColor(190, 196, 206));
    p.fillRect(QRectF(0, 0, SW, SH), wall);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const double cx = static_cast<double>(rng() % 1000) / 1000.0 * SW;
        const double rad = (0.25 + static_cast<double>(rng() % 300) / 1000.0) * SH;
        QRadialGradient g(QPointF(cx, SH * 0.9), rad);
        g.setColorAt(0, QColor(255, 255, 255, 60));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(g);
        p.drawEllipse(QPointF(cx, SH * 0.9), rad, rad);
    }

    const double u = SH / 1080.0; // desktop scale
    const double taskbar = std::round(44 * u);

    // Desktop icons down the left edge.
    const char* const icons[] = {"Recycle Bin", "Documents", "Browser", "Nemunas Poker"};
    const QColor icon_colours[] = {QColor(226, 230, 236), QColor(250, 214, 120),
                                   QColor(120, 180, 250), QColor(250, 150, 130)};
    for (int i = 0; i < 4; ++i) {
        const QRectF icon(32 * u, (20 + 100 * i) * u, 46 * u, 46 * u);
        p.setPen(QPen(grey(120), 1));
        p.setBrush(icon_colours[i]);
        p.drawRoundedRect(icon, 8 * u, 8 * u);
        p.setFont(ui_font(12 * u, false));
        p.setPen(grey(34));
        p.drawText(QRectF(icon.center().x() - 55 * u, icon.bottom() + 4 * u, 110 * u, 18 * u),
                   Qt::AlignCenter, icons[i]);
    }

    // Another window: a text editor, light theme, partly behind the table.
    const QRectF editor(SW * 0.56, SH * 0.07, SW * 0.36, SH * 0.46);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawRect(editor.translated(4 * u, 6 * u));
    p.setBrush(grey(250));
    p.drawRect(editor);
    p.setBrush(grey(232));
    p.drawRect(QRectF(editor.left(), editor.top(), editor.width(), 30 * u));
    p.setFont(ui_font(13 * u, false));
    p.setPen(grey(40));
    p.drawText(QRectF(editor.left() + 12 * u, editor.top(), editor.width(), 30 * u),
               Qt::AlignLeft | Qt::AlignVCenter, "session-notes.txt \u2013 Text Editor");
    const char* const lines[] = {"Session 14 Dec",
                                 "Buy-in: 2.00",
                                 "Tables: Trakai, Neris",
                                 "Notes:",
                                 "- fold more from early position",
                                 "- watch Rokas88, 3-bets light",
                                 "- stop-loss 6.00"};
    p.setFont(ui_font(14 * u, false));
    for (int i = 0; i < 7; ++i) {
        p.drawText(QPointF(editor.left() + 16 * u, editor.top() + (60 + 24 * i) * u), lines[i]);
    }

    // The other windows, then the table window, each with a soft shadow.
    const auto place_window = [&](const QImage& picture, int x, int y) {
        p.setPen(grey(40));
        p.setBrush(QColor(0, 0, 0, 60));
        for (int i = 1; i <= 3; ++i) {
            p.drawRect(QRectF(x - 2 * i + 6 * u, y - 2 * i + 8 * u, picture.width() + 4 * i,
                              picture.height() + 4 * i));
        }
        p.drawImage(QPointF(x, y), picture);
        p.setPen(QPen(grey(80), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(x - 0.5, y - 0.5, picture.width() + 1, picture.height() + 1));
    };
    for (const OtherWindow& other : d.others) {
        place_window(other.image, other.x, other.y);
    }
    place_window(window, d.x, d.y);

    // Taskbar.
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, SH - taskbar, SW, taskbar), grey(30));
    p.fillRect(QRectF(0, SH - taskbar, SW, 1), grey(64));
    for (int i = 0; i < 4; ++i) {
        const QRectF sq(14 * u + (i % 2) * 10 * u, SH - taskbar + 12 * u + (i / 2) * 10 * u, 9 * u,
                        9 * u);
        p.fillRect(sq, grey(230));
    }
    for (int i = 0; i < 4; ++i) {
        const QRectF app(70 * u + 52 * u * i, SH - taskbar + 8 * u, 36 * u, taskbar - 16 * u);
        p.setBrush(icon_colours[i]);
        p.drawRoundedRect(app, 5 * u, 5 * u);
        if (i == 3) {
            p.fillRect(QRectF(app.left(), SH - 4 * u, app.width(), 3 * u), grey(220));
        }
    }
    p.setFont(ui_font(13 * u, false));
    p.setPen(grey(230));
    p.drawText(QRectF(SW - 120 * u, SH - taskbar, 110 * u, taskbar), Qt::AlignCenter,
               "21:07\n15.12.2026");
    p.end();
    return image;
}

Felt parse_felt(const std::string& name) {
    static const std::map<std::string, Felt> names = {
        {"green", Felt::green}, {"blue", Felt::blue}, {"red", Felt::red}, {"brown", Felt::brown}};
    const auto it = names.find(name);
    if (it == names.end()) {
        throw InputError("Unknown felt: " + name + " (green, blue, red or brown)");
    }
    return it->second;
}

std::string felt_name(Felt felt) {
    switch (felt) {
    case Felt::blue:
        return "blue";
    case Felt::red:
        return "red";
    case Felt::brown:
        return "brown";
    case Felt::green:
    default:
        return "green";
    }
}

namespace {

// The name of the best five-card category among the cards, as the client prints it.
std::string category_name(const std::vector<std::string>& cards) {
    const std::string order = "23456789TJQKA";
    int ranks[13] = {};
    std::map<char, std::vector<int>> by_suit;
    for (const std::string& c : cards) {
        const int r = static_cast<int>(order.find(c[0]));
        ++ranks[r];
        by_suit[c[1]].push_back(r);
    }
    auto straight_in = [](const std::vector<bool>& has) {
        for (int top = 12; top >= 3; --top) {
            bool run = true;
            for (int k = 0; k < 5 && run; ++k) {
                const int r = top - k;
                run = r >= 0 ? has[static_cast<size_t>(r)] : has[12];
            }
            if (run) {
                return true;
            }
        }
        return false;
    };
    std::vector<bool> has(13);
    for (int r = 0; r < 13; ++r) {
        has[static_cast<size_t>(r)] = ranks[r] > 0;
    }
    for (const auto& [suit, rs] : by_suit) {
        if (rs.size() >= 5) {
            std::vector<bool> sh(13);
            for (int r : rs) {
                sh[static_cast<size_t>(r)] = true;
            }
            return straight_in(sh) ? "Straight Flush" : "Flush";
        }
    }
    int quads = 0, trips = 0, pairs = 0;
    for (int n : ranks) {
        quads += n == 4;
        trips += n == 3;
        pairs += n == 2;
    }
    if (quads)
        return "Four of a Kind";
    if (trips && (pairs || trips > 1))
        return "Full House";
    if (straight_in(has))
        return "Straight";
    if (trips)
        return "Three of a Kind";
    if (pairs >= 2)
        return "Two Pair";
    if (pairs)
        return "One Pair";
    return "High Card";
}

} // namespace

} // namespace feltwise::tools
