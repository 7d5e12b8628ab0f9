#pragma once
// The stand-in client's card faces: white cards with the rank and suit index at the top left (the
// corner the reader's crops look at) and a large suit at the lower right, drawn upright with a
// soft shadow on the table, fanned for the hero's pair, or alone on a transparent image.

#include <QImage>
#include <QPainter>
#include <QPointF>

#include <string>

namespace feltwise::tools {

// Draws a board card with its shadow, upright with its top-left corner at (x, y).
void draw_card_at(QPainter& p, const std::string& card, double x, double y, double w, double h);

// Draws a hole card (with the larger index of the hero's cards) leaning by `degrees` (positive:
// top to the right) about its bottom centre `pivot`.
void draw_leaning_card(QPainter& p, const std::string& card, QPointF pivot, double w, double h,
                       double degrees);

// Paints one upright card of the given pixel size on a transparent image (the template
// generator's whole-card pictures use the board cards of a table instead).
QImage paint_card(const std::string& card, int width, int height);

} // namespace feltwise::tools
