/*
 * Sets up Qt to paint without a display and turns text into vector paths sized in pixels.
 * `ensure_painter` must run before any font from `path_font` or `ui_font` is used, since it
 * creates the application object and registers the four DejaVu files. `cap_text_path` and
 * `fitted_path` then place outlines taken from the large, unhinted `path_font`.
 */
#include "tools/painting.hpp"

#include "platform/errors.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace feltwise::tools {

namespace {

const char* const FONT_DIR = "/usr/share/fonts/truetype/dejavu/";

} // namespace

void ensure_painter() {
    if (!QGuiApplication::instance()) {
        // An existing platform setting is left alone, so a caller can still choose a real display.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // Qt's notes about the session (runtime folder and the like) mean nothing to a painter.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtCriticalMsg || type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
            }
        });
        // Static, because QGuiApplication keeps the argc reference and argv for its whole life.
        static int argc = 1;
        static char name[] = "table_renderer";
        static char* argv[] = {name, nullptr};
        // Kept for the life of the process on purpose: destroying it from a static destructor
        // at exit crashes inside Qt's font cache.
        new QGuiApplication(argc, argv);
    }
    // Set only after all four files load; a failed load throws and leaves it false, so the next
    // call tries every file again.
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

QFont path_font(bool bold, bool condensed) {
    QFont font(condensed ? "DejaVu Sans Condensed" : "DejaVu Sans");
    font.setBold(bold);
    // The size only sets how finely the outline is traced; callers rescale the path, and without
    // hinting the outline does not snap to this size's pixel grid.
    font.setPixelSize(200);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont ui_font(double pixels, bool bold, bool condensed) {
    QFont font(condensed ? "DejaVu Sans Condensed" : "DejaVu Sans");
    font.setBold(bold);
    // Rounded to whole pixels with a floor of 7: for example 12u at u = 0.5 gives 6, which becomes
    // 7.
    font.setPixelSize(std::max(7, static_cast<int>(std::lround(pixels))));
    return font;
}

QPainterPath cap_text_path(const QString& text, const QFont& font, double x, double baseline,
                           double cap, double max_width) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    const double scale = cap / QFontMetricsF(font).capHeight();
    // For example, with cap 21 and max_width 30, a "10" whose outline becomes 37.5 pixels wide
    // after scaling is squeezed by 0.8. Empty text gives an infinite ratio, so the squeeze stays
    // 1.
    const double squeeze = std::min(1.0, max_width / (box.width() * scale));
    QTransform t;
    t.translate(x, baseline);
    t.scale(scale * squeeze, scale);
    // Applied in reverse order to each point: the ink's left edge is shifted to 0, the path is
    // scaled, then it is moved to (x, baseline). Path y = 0 is the baseline, so scaling keeps the
    // baseline in place.
    t.translate(-box.left(), 0);
    return t.map(path);
}

QPainterPath fitted_path(const QString& text, const QFont& font, const QRectF& target,
                         double stretch) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    // The tighter of the two limits wins. For example, a 100 x 100 outline with stretch 1.2 fitted
    // into 46 x 37 gets scale 0.37 and ends 44.4 wide and 37 tall, centred on its bounding box,
    // not on its baseline.
    const double scale =
        std::min(target.width() / (box.width() * stretch), target.height() / box.height());
    QTransform t;
    t.translate(target.center().x(), target.center().y());
    t.scale(scale * stretch, scale);
    t.translate(-box.center().x(), -box.center().y());
    return t.map(path);
}

} // namespace feltwise::tools
