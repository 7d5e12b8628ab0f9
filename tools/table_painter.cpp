#include "tools/table_painter.hpp"

#include "tools/card_painter.hpp"
#include "tools/painting.hpp"

#include "Learning/hand_category.hpp"
#include "platform/errors.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>

namespace feltwise::tools {

namespace {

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

QString money(double amount) {
    return QString::asprintf("\u20ac%.2f", amount);
}

// Names and stacks of the other players come from the scene's seed.
const char* const NAMES[] = {"Rokas88", "GretaV",  "Tomukas", "Lina_77",  "MantasLT",  "jurgis",
                             "Aiste.K", "Paulius", "Egle",    "DonatasB", "vytas_22",  "Ruta",
                             "Karolis", "Ieva.M",  "Sarunas", "Benas",    "NidaPoker", "Arnas"};

// Where each seat's dealer button sits: in front of the seat, clear of every reader region
// and every seat rectangle.
const double DEALER_SPOTS[8][2] = {{0.36, 0.79}, {0.56, 0.19}, {0.30, 0.27}, {0.70, 0.27},
                                   {0.26, 0.58}, {0.74, 0.58}, {0.37, 0.64}, {0.63, 0.64}};

void draw_seat(QPainter& p, int seat, bool occupied, const QString& name, double stack, int W,
               int H, std::mt19937_64& rng) {
    const auto& r = SEAT_RECTS.at(static_cast<size_t>(seat - 1));
    const double rx = r.x1 * W, ry = r.y1 * H, rw = (r.x2 - r.x1) * W, rh = (r.y2 - r.y1) * H;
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
    const double x = r.x1 * W, y = r.y1 * H, w = (r.x2 - r.x1) * W, h = (r.y2 - r.y1) * H;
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
    if (s.board.size() >= 3 && all.size() >= 5) {
        p.setFont(ui_font(0.026 * H, true));
        p.setPen(grey(236));
        p.drawText(QRectF(0.67 * W, 0.885 * H, 0.32 * W, 0.05 * H),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(std::string(engine::best_category_name(all))));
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

} // namespace feltwise::tools
