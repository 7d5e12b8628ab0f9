#pragma once
// What every painting of the stand-in client shares: the Qt set-up (an offscreen
// QGuiApplication and the DejaVu faces), the neutral greys of everything that is not the table,
// and text drawn as paths at exact pixel sizes.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace feltwise::tools {

// Makes sure a QGuiApplication exists (offscreen platform unless one is set) and the DejaVu
// faces are registered; safe to call more than once.
void ensure_painter();

// Everything around the table is neutral grey (saturation 0), so that only the table itself
// falls into the reader's felt colour ranges.
inline QColor grey(int v, int alpha = 255) {
    return QColor(v, v, v, alpha);
}

// DejaVu Sans (or Sans Condensed) for glyph outlines: large and unhinted, scaled by the path.
QFont path_font(bool bold, bool condensed = false);

// Interface text at a pixel size, hinted as a client draws its labels.
QFont ui_font(double pixels, bool bold, bool condensed = false);

// Text as a path with a cap height of `cap` pixels, left edge at x, baseline at `baseline`;
// squeezed horizontally when wider than max_width.
QPainterPath cap_text_path(const QString& text, const QFont& font, double x, double baseline,
                           double cap, double max_width);

// A glyph path fitted into a box and centred in it, its width `stretch` times what the aspect
// of the outline gives.
QPainterPath fitted_path(const QString& text, const QFont& font, const QRectF& target,
                         double stretch = 1.0);

} // namespace feltwise::tools
