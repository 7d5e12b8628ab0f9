// contact_sheet: renders the stand-in client at several window sizes and felt colours and
// lays the shots out on one sheet, captioned, for a person to look at.
#include "platform/command_line.hpp"
#include "tools/image_io.hpp"
#include "tools/table_scene.hpp"

#include <CLI/CLI.hpp>
#include <QFont>
#include <QPainter>

#include <iostream>

int main(int argc, char** argv) {
    using namespace feltwise::tools;
    CLI::App app{"Lays renders of the stand-in client out on one contact sheet."};
    std::string out;
    int thumb = 620;
    app.add_option("--out", out, "sheet to write (PNG)")->required();
    app.add_option("--thumb-width", thumb, "width of each shot on the sheet");
    if (const auto status = feltwise::parse_command_line(app, argc, argv, "contact_sheet")) {
        return *status;
    }
    struct Shot {
        int w, h;
        const char* felt;
        const char* street;
        int players;
    };
    // Nine shots fill three columns in three rows, and each felt appears at more than one window
    // size.
    const Shot shots[] = {{640, 360, "green", "flop", 3},   {800, 500, "blue", "turn", 5},
                          {1024, 576, "red", "river", 8},   {1199, 749, "brown", "preflop", 4},
                          {1280, 720, "green", "river", 6}, {1440, 900, "red", "flop", 7},
                          {1600, 900, "blue", "river", 2},  {1920, 1080, "brown", "turn", 6},
                          {1920, 1200, "green", "flop", 8}};
    try {
        // Called before any font or painter is made, and inside the try, so a font that fails to
        // load ends the program with status 1.
        ensure_painter();
        const int cols = 3;
        const int caption = 30;
        const int pad = 14;
        // Rounds up: (9 + 3 - 1) / 3 = 3 rows.
        const int rows = (static_cast<int>(std::size(shots)) + cols - 1) / cols;
        // Every cell is as tall as a 16:10 shot; 16:9 shots sit at its top.
        const int cell_h = thumb * 10 / 16 + caption;
        // With the default thumb of 620, a cell is 387 + 30 = 417 pixels tall, and the sheet is 14
        // + 3 * 634 = 1916 wide and 14 + 3 * 431 = 1307 tall.
        QImage sheet(pad + cols * (thumb + pad), pad + rows * (cell_h + pad), QImage::Format_RGB32);
        sheet.fill(QColor(236, 236, 236));
        QPainter p(&sheet);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
        QFont font("DejaVu Sans");
        font.setPixelSize(15);
        p.setFont(font);
        int i = 0;
        for (const Shot& s : shots) {
            SceneOptions o;
            o.width = s.w;
            o.height = s.h;
            o.felt = parse_felt(s.felt);
            o.street = s.street;
            o.players = s.players;
            // Seed and pot come from the shot's index, so the same list gives the same values on
            // every run; the pot runs from 0.04 at i = 0 to 3.00 at i = 8.
            o.seed = static_cast<std::uint64_t>(100 + i);
            o.pot = 0.04 + 0.37 * i;
            const QImage shot = paint_table(build_scene(o));
            const int x = pad + (i % cols) * (thumb + pad);
            const int y = pad + (i / cols) * (cell_h + pad);
            // Keeps the aspect ratio: 1280 x 720 becomes about 620 x 349, shorter than the cell's
            // 387-pixel image area.
            const QImage small = shot.scaledToWidth(thumb, Qt::SmoothTransformation);
            p.drawImage(QPoint(x, y), small);
            p.setPen(QColor(40, 40, 40));
            // The caption sits 4 pixels under the scaled image's own height, not at the cell's
            // bottom, so it rises under shorter shots.
            p.drawText(QRect(x, y + small.height() + 4, thumb, caption - 6),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QString("%1 x %2   %3 felt   %4   %5 players")
                           .arg(s.w)
                           .arg(s.h)
                           .arg(s.felt)
                           .arg(s.street)
                           .arg(s.players));
            ++i;
        }
        p.end();
        // With no JPEG quality given, this writes PNG whatever extension `--out` has.
        write_image(to_bgr(sheet), out);
    } catch (const std::exception& e) {
        // Painting and writing errors end with status 1, kept apart from 2 for bad options.
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
