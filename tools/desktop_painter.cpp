/*
 * Paints a full desktop screenshot around an already painted table window. The wallpaper comes
 * first, then icons and an editor, then the windows in `d.others` in list order, then the table
 * window, and the taskbar last. Painting order is stacking order, so each later element covers
 * earlier ones where they overlap, and the table window sits above every other window. Sizes scale
 * with the screen height relative to 1080, and `d.seed` alone decides where the wallpaper's light
 * bands fall.
 */
#include "tools/desktop_painter.hpp"

#include "tools/painting.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <random>

namespace feltwise::tools {

QImage paint_desktop(const QImage& window, const DesktopScene& d) {
    ensure_painter();
    const int SW = d.width, SH = d.height;
    // The image is not cleared first: the wallpaper fill below covers every pixel before anything
    // else is drawn.
    QImage image(SW, SH, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Used only by the four light bands, which take two numbers each, so the same seed gives the
    // same bands as long as that order of draws is kept.
    std::mt19937_64 rng(d.seed);

    // Wallpaper: a pale, nearly grey gradient with soft light bands (saturation kept low, so
    // that no part of the desktop falls into the felt colour ranges).
    QLinearGradient wall(0, 0, SW * 0.3, SH);
    wall.setColorAt(0, QColor(214, 220, 230));
    wall.setColorAt(1, QColor(190, 196, 206));
    p.fillRect(QRectF(0, 0, SW, SH), wall);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // The band centre can be anywhere across the width in steps of 1/1000, always at 90 % of
        // the height. The radius is 0.25 to 0.549 of the height, so bands overlap often.
        const double cx = static_cast<double>(rng() % 1000) / 1000.0 * SW;
        const double rad = (0.25 + static_cast<double>(rng() % 300) / 1000.0) * SH;
        QRadialGradient g(QPointF(cx, SH * 0.9), rad);
        g.setColorAt(0, QColor(255, 255, 255, 60));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(g);
        p.drawEllipse(QPointF(cx, SH * 0.9), rad, rad);
    }

    // For example a 1440-pixel-tall screen gives u = 1.333 and a 59-pixel taskbar, and a 720-pixel
    // one gives u = 0.667 and a 29-pixel taskbar.
    const double u = SH / 1080.0; // desktop scale
    const double taskbar = std::round(44 * u);

    // Desktop icons down the left edge.
    const char* const icons[] = {"Recycle Bin", "Documents", "Browser", "Nemunas Poker"};
    const QColor icon_colours[] = {QColor(226, 230, 236), QColor(250, 214, 120),
                                   QColor(120, 180, 250), QColor(250, 150, 130)};
    for (int i = 0; i < 4; ++i) {
        // Icons are 100u apart from 20u below the top, so the four take about the top 366u of the
        // left edge.
        const QRectF icon(32 * u, (20 + 100 * i) * u, 46 * u, 46 * u);
        p.setPen(QPen(grey(120), 1));
        p.setBrush(icon_colours[i]);
        p.drawRoundedRect(icon, 8 * u, 8 * u);
        p.setFont(ui_font(12 * u, false));
        p.setPen(grey(34));
        // The label box is 110u wide, centred under the 46u icon, so longer names overhang the
        // icon on both sides.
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
        // The half-pixel offset puts the 1-pixel antialiased frame on the pixel row and column
        // just outside the picture instead of smearing it over two.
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
        // Four squares in a 2 x 2 grid: i % 2 picks the column and i / 2 the row, 10u apart.
        const QRectF sq(14 * u + (i % 2) * 10 * u, SH - taskbar + 12 * u + (i / 2) * 10 * u, 9 * u,
                        9 * u);
        p.fillRect(sq, grey(230));
    }
    for (int i = 0; i < 4; ++i) {
        const QRectF app(70 * u + 52 * u * i, SH - taskbar + 8 * u, 36 * u, taskbar - 16 * u);
        p.setBrush(icon_colours[i]);
        p.drawRoundedRect(app, 5 * u, 5 * u);
        // Only the fourth button gets a light bar along the screen's bottom edge.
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

} // namespace feltwise::tools
