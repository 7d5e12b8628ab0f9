/*
 * Draws a profile's boxes over a copy of a screenshot so they can be checked by eye; the input
 * image is left unchanged. In OpenCV's blue-green-red order, masks are red, seats are white with a
 * numbered label, and seat card boxes are yellow. Regions are drawn in their own colour with a
 * name label, and inside each region slot go the rank and suit boxes of every layout. Every box is
 * sized through place_bounds for the image's width and height.
 */
#include "Image2-Json/profile_overlay.hpp"

#include <opencv2/imgproc.hpp>

namespace feltwise::readers {

namespace {

// Casts toward zero, so 0.25 * 37 = 9.25 becomes 9 pixels; a non-negative product always rounds
// down.
int truncated(double value) {
    return static_cast<int>(value);
}

} // namespace

cv::Mat draw_profile_overlay(const cv::Mat& image, const ClientProfile& profile) {
    cv::Mat overlay = image.clone();
    // Draws on the copy and returns the bounds, so callers can place labels from them.
    const auto rect = [&](const Placement& place, const cv::Scalar& colour, int thickness) {
        const RegionBounds b = place_bounds(place, image.cols, image.rows);
        cv::rectangle(overlay, cv::Point(b.left, b.top), cv::Point(b.right, b.bottom), colour,
                      thickness);
        return b;
    };
    for (const auto& mask : profile.masks) {
        rect(mask, cv::Scalar(0, 0, 255), 1);
    }
    for (std::size_t i = 0; i < profile.seats.size(); ++i) {
        const RegionBounds b = rect(profile.seats[i], cv::Scalar(255, 255, 255), 1);
        // Seats are numbered from 1 in list order. The label sits inside the seat box, near its
        // bottom-left corner.
        cv::putText(overlay, "seat " + std::to_string(i + 1), cv::Point(b.left + 2, b.bottom - 3),
                    cv::FONT_HERSHEY_SIMPLEX, 0.35, cv::Scalar(255, 255, 255), 1);
        if (i < profile.seat_cards.size() && profile.seat_cards[i]) {
            rect(*profile.seat_cards[i], cv::Scalar(0, 255, 255), 1);
        }
    }
    for (const auto& r : profile.regions) {
        const cv::Scalar colour(r.colour.blue, r.colour.green, r.colour.red);
        const RegionBounds b = rect(r.place, colour, 2);
        // The name goes above the region, or below it, where it covers no card slot: the
        // slots' index corners are what the overlay asks to be checked.
        int base_line = 0;
        const cv::Size text =
            cv::getTextSize(r.name, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &base_line);
        // Tests the band a label with baseline y would cover against every slot of every region,
        // this region's own included. The label must also not start above the image's top edge.
        const auto clear_of_slots = [&](int y) {
            const cv::Rect band(b.left, y - text.height - 1, text.width,
                                text.height + base_line + 2);
            for (const auto& other : profile.regions) {
                for (const auto& slot : other.slots) {
                    const RegionBounds s = place_bounds(slot, image.cols, image.rows);
                    if ((band & cv::Rect(s.left, s.top, s.right - s.left, s.bottom - s.top))
                            .area() > 0) {
                        return false;
                    }
                }
            }
            return y - text.height >= 0;
        };
        const int above = b.top - base_line - 2;
        const int below = b.bottom + text.height + 2;
        const int name_y = clear_of_slots(above) ? above : below;
        cv::putText(overlay, r.name, cv::Point(b.left, name_y), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                    colour, 1);
        for (const auto& slot : r.slots) {
            const RegionBounds s = rect(slot, colour, 1);
            // Index boxes: the first layout in red, the others in magenta.
            for (std::size_t k = 0; k < profile.layouts.size(); ++k) {
                const IndexLayout& l = profile.layouts[k];
                // Layout fractions scale by the slot's pixel size: in a slot 40 wide, a rank x1 of
                // 0.1 starts the box 4 pixels right of the slot's left edge.
                const int sw = s.right - s.left;
                const int sh = s.bottom - s.top;
                for (const double* box : {l.rank, l.suit}) {
                    cv::rectangle(
                        overlay,
                        cv::Point(s.left + truncated(box[0] * sw), s.top + truncated(box[1] * sh)),
                        cv::Point(s.left + truncated(box[2] * sw), s.top + truncated(box[3] * sh)),
                        k == 0 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 255), 1);
                }
            }
        }
    }
    return overlay;
}

} // namespace feltwise::readers
