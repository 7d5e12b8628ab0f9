/*
 * Reads a table screenshot through a ClientProfile. cut_slots cuts a region's slots, read_slot
 * uses face_share to decide whether a card face is present, and then, for every index layout, it
 * cuts rank and suit pieces from the darkest-channel gray and scores them with match_index. The
 * layout with the highest summed score wins. recognize_cards, count_players, count_in_hand and
 * read_profile_amount build on these, and profile_text_report joins them into one report. A
 * builtin profile goes to the fixed readers instead. `scale` multiplies profile geometry and
 * template size alike.
 */
#include "Image2-Json/profile_reader.hpp"

#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/text_recognizer.hpp"

#include "platform/real_format.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace feltwise::readers {

namespace {

// `box` holds fractions of the card in the order left, top, right, bottom: entries 0 and 2 scale
// by cols, entries 1 and 3 by rows. Each edge is then pushed outward by `slack` pixels.
cv::Mat box_view(const cv::Mat& card, const double box[4], int slack) {
    return crop_view(card, fraction_of(card.rows, box[1]) - slack,
                     fraction_of(card.rows, box[3]) + slack, fraction_of(card.cols, box[0]) - slack,
                     fraction_of(card.cols, box[2]) + slack);
}

// Best correlation of `tmpl` anywhere inside `area` (both gray); -1 when it does not fit.
double best_placement(const cv::Mat& area, const cv::Mat& tmpl) {
    // A template larger than the area cannot be placed. -1 is the floor of TM_CCOEFF_NORMED, so an
    // unfit template never beats one that fits.
    if (tmpl.empty() || area.rows < tmpl.rows || area.cols < tmpl.cols) {
        return -1.0;
    }
    cv::Mat result;
    cv::matchTemplate(area, tmpl, result, cv::TM_CCOEFF_NORMED);
    double best = -1.0;
    cv::minMaxLoc(result, nullptr, &best);
    // A non-finite peak is mapped to -1 so that it loses every comparison in match_index.
    return std::isfinite(best) ? best : -1.0;
}

} // namespace

IndexPieces cut_index_pieces(const cv::Mat& card, const IndexLayout& layout, int slack) {
    return {box_view(card, layout.rank, slack), box_view(card, layout.suit, slack)};
}

cv::Mat index_gray(const cv::Mat& card) {
    // Cards that are not three-channel are grayed the ordinary way; only colour cards get the
    // per-pixel minimum.
    if (card.channels() != 3) {
        return to_gray(card);
    }
    std::vector<cv::Mat> channels;
    cv::split(card, channels);
    cv::Mat darkest;
    // Per-pixel minimum of B, G and R, taken in two steps: min(B,G), then that against R.
    cv::min(channels[0], channels[1], darkest);
    cv::min(darkest, channels[2], darkest);
    return darkest;
}

std::vector<cv::Mat> cut_slots(const cv::Mat& image, const ProfileRegion& region, double scale) {
    std::vector<cv::Mat> slots;
    slots.reserve(region.slots.size());
    for (const auto& place : region.slots) {
        const RegionBounds b = place_bounds(place, image.cols, image.rows, scale);
        // A fixed-size slot expects its scaled w and h. Example: w 60 at scale 0.5 wants 30, so
        // bounds clipped to 22 wide fail the check below. Other slots expect their own bounds, so
        // only an empty or inverted box fails.
        const int want_w = place.fixed_size ? static_cast<int>(place.w * scale) : b.right - b.left;
        const int want_h = place.fixed_size ? static_cast<int>(place.h * scale) : b.bottom - b.top;
        // A slot cut short by the image's edge is not the client's card slot: nothing to read.
        if (b.right - b.left != want_w || b.bottom - b.top != want_h || want_w <= 0 ||
            want_h <= 0) {
            // An empty Mat keeps the result index-aligned with region.slots. face_share gives it
            // 0, so it never counts as a face.
            slots.emplace_back();
            continue;
        }
        // An OpenCV ROI view: it shares the image's pixels and copies nothing.
        slots.push_back(image(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right)));
    }
    return slots;
}

double face_share(const cv::Mat& card, const ClientProfile& profile) {
    if (card.empty() || card.channels() != 3 || profile.layouts.empty()) {
        return 0.0;
    }
    const IndexLayout& l = profile.layouts.front();
    // Union of the first layout's rank and suit boxes. Example: rank {0.05,0.02,0.2,0.18} and suit
    // {0.05,0.15,0.2,0.3} give {0.05,0.02,0.2,0.3}.
    const double box[4] = {std::min(l.rank[0], l.suit[0]), std::min(l.rank[1], l.suit[1]),
                           std::max(l.rank[2], l.suit[2]), std::max(l.rank[3], l.suit[3])};
    const cv::Mat area = box_view(card, box, 0);
    if (area.empty()) {
        return 0.0;
    }
    const int level = profile.thresholds.face_level;
    int light = 0;
    for (int r = 0; r < area.rows; ++r) {
        const auto* row = area.ptr<cv::Vec3b>(r);
        for (int c = 0; c < area.cols; ++c) {
            // A pixel is light only when all three channels are strictly above face_level.
            if (row[c][0] > level && row[c][1] > level && row[c][2] > level) {
                ++light;
            }
        }
    }
    // The area was checked non-empty above, so the divisor is positive.
    return static_cast<double>(light) / (static_cast<double>(area.rows) * area.cols);
}

IndexMatch match_index(const cv::Mat& gray_piece, const std::vector<IndexTemplate>& templates,
                       std::string_view layout, double scale) {
    IndexMatch best;
    std::vector<std::pair<std::string, double>> per_label;
    // Only templates whose layout name matches are scored. A label with several templates keeps
    // its best score.
    for (const auto& t : templates) {
        if (t.layout != layout) {
            continue;
        }
        double score = -1.0;
        // At scale 1 the template is used as stored, skipping a resize.
        if (scale == 1.0) {
            score = best_placement(gray_piece, t.image);
        } else {
            cv::Mat resized;
            // Each side is truncated and kept at least 1 pixel, so a tiny scale still yields a
            // matchable template.
            cv::resize(t.image, resized,
                       cv::Size(std::max(1, static_cast<int>(t.image.cols * scale)),
                                std::max(1, static_cast<int>(t.image.rows * scale))),
                       0, 0, cv::INTER_LINEAR);
            score = best_placement(gray_piece, resized);
        }
        auto slot = std::find_if(per_label.begin(), per_label.end(),
                                 [&](const auto& entry) { return entry.first == t.label; });
        if (slot == per_label.end()) {
            per_label.emplace_back(t.label, score);
        } else {
            slot->second = std::max(slot->second, score);
        }
    }
    // Example: per_label A 0.9, K 0.7, Q 0.95. A is taken first, K becomes runner_up 0.7, then Q
    // wins and A's 0.9 moves to runner_up. A tie keeps the earlier label, and the tied score goes
    // to runner_up. With a single label, runner_up stays -1.
    for (const auto& [label, score] : per_label) {
        if (best.label.empty() || score > best.score) {
            if (!best.label.empty()) {
                best.runner_up = std::max(best.runner_up, best.score);
            }
            best.label = label;
            best.score = score;
        } else {
            best.runner_up = std::max(best.runner_up, score);
        }
    }
    return best;
}

SlotReading read_slot(const cv::Mat& card, const ClientProfile& profile, double scale) {
    SlotReading reading;
    reading.face_share = face_share(card, profile);
    // The face threshold is inclusive.
    reading.face = reading.face_share >= profile.thresholds.face_share;
    // Without a face, card stays empty and rank and suit keep their defaults; recognize_cards then
    // drops the slot.
    if (!reading.face) {
        return reading;
    }
    const auto ranks = profile.rank_templates();
    const auto suits = profile.suit_templates();
    const cv::Mat gray = index_gray(card);
    // The slack is in profile pixels, scaled and truncated toward zero.
    const int slack = static_cast<int>(profile.thresholds.slack * scale);
    bool first = true;
    for (const auto& layout : profile.layouts) {
        const IndexPieces pieces = cut_index_pieces(gray, layout, slack);
        IndexMatch rank = match_index(pieces.rank, *ranks, layout.name, scale);
        IndexMatch suit = match_index(pieces.suit, *suits, layout.name, scale);
        // A layout with no rank or no suit template of its own name cannot read the card and is
        // skipped.
        if (rank.label.empty() || suit.label.empty()) {
            continue;
        }
        // The first usable layout is taken whatever its score. Later ones replace it only with a
        // strictly higher rank-plus-suit sum, so ties keep the earlier layout.
        if (first || rank.score + suit.score > reading.rank.score + reading.suit.score) {
            first = false;
            reading.rank = rank;
            reading.suit = suit;
            reading.layout = layout.name;
        }
    }
    // If `first` is still true, no layout produced both labels. Both accept thresholds are
    // inclusive.
    const bool sure = !first && reading.rank.score >= profile.thresholds.rank_accept &&
                      reading.suit.score >= profile.thresholds.suit_accept;
    reading.card = sure ? reading.rank.label + reading.suit.label : "??";
    return reading;
}

std::vector<SlotReading> read_region_slots(const cv::Mat& image, const ClientProfile& profile,
                                           std::string_view region_name, double scale) {
    const ProfileRegion& region = profile.region_or_throw(region_name);
    std::vector<SlotReading> readings;
    for (const cv::Mat& card : cut_slots(image, region, scale)) {
        readings.push_back(read_slot(card, profile, scale));
    }
    return readings;
}

std::vector<std::string> recognize_cards(const cv::Mat& image, const ClientProfile& profile,
                                         std::string_view region_name, double scale) {
    // The built-in profile uses the fixed recognizer, which takes no scale.
    if (profile.builtin) {
        return recognize_cards(image, region_name);
    }
    std::vector<std::string> cards;
    for (auto& reading : read_region_slots(image, profile, region_name, scale)) {
        // Slots without a face, including the empty views from cut_slots, add nothing, so the
        // result can be shorter than the slot count.
        if (reading.face) {
            cards.push_back(std::move(reading.card));
        }
    }
    return cards;
}

int count_players(const cv::Mat& image, const ClientProfile& profile, double scale) {
    if (profile.builtin) {
        return count_players_from_stacks(image);
    }
    cv::Mat grey = to_gray(image);
    if (!profile.masks.empty()) {
        // Masked areas draw things that are not seats; their pixels never light one.
        grey = grey.clone();
        for (const auto& mask : profile.masks) {
            const RegionBounds b = place_bounds(mask, grey.cols, grey.rows, scale);
            if (b.right > b.left && b.bottom > b.top) {
                // Zeroed pixels are at the bottom of the gray range, so a mask overlapping a seat
                // lowers that seat's bright share.
                grey(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right)).setTo(0);
            }
        }
    }
    int lit = 0;
    for (const auto& seat : profile.seats) {
        const RegionBounds b = place_bounds(seat, grey.cols, grey.rows, scale);
        // A seat whose box is empty after bounding counts as unlit.
        if (b.right <= b.left || b.bottom <= b.top) {
            continue;
        }
        const cv::Mat rect = grey(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right));
        // Both tests are strict. Example: 130 bright pixels out of 400 gives 0.325, which lights
        // the seat only if lit_seat_ratio is below 0.325.
        const int bright = cv::countNonZero(rect > profile.thresholds.bright_level);
        if (static_cast<double>(bright) / (static_cast<double>(rect.rows) * rect.cols) >
            profile.thresholds.lit_seat_ratio) {
            ++lit;
        }
    }
    // The result is at least 2 even when no seat is lit.
    return std::max(2, lit);
}

std::vector<std::optional<double>> seat_card_shares(const cv::Mat& image,
                                                    const ClientProfile& profile, double scale) {
    std::vector<std::optional<double>> shares;
    // One entry per seat_cards entry, in order. A seat without a box, or every seat when the image
    // is not colour, gets no value.
    for (const auto& box : profile.seat_cards) {
        if (!box || image.empty() || image.channels() != 3) {
            shares.emplace_back();
            continue;
        }
        const RegionBounds b = place_bounds(*box, image.cols, image.rows, scale);
        if (b.right <= b.left || b.bottom <= b.top) {
            // A box with no area gives 0.0 rather than no value, so it counts as known but not
            // holding cards.
            shares.emplace_back(0.0);
            continue;
        }
        const cv::Mat area = image(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right));
        int card = 0;
        for (int r = 0; r < area.rows; ++r) {
            const auto* row = area.ptr<cv::Vec3b>(r);
            for (int c = 0; c < area.cols; ++c) {
                // Channel 0 is blue in OpenCV's BGR order; the test is strict.
                card += row[c][0] > profile.thresholds.held_blue ? 1 : 0;
            }
        }
        shares.emplace_back(static_cast<double>(card) /
                            (static_cast<double>(area.rows) * area.cols));
    }
    return shares;
}

std::optional<int> count_in_hand(const cv::Mat& image, const ClientProfile& profile, double scale) {
    // Also no value for empty or non-colour images, where every share would be missing anyway.
    if (profile.builtin || image.empty() || image.channels() != 3) {
        return std::nullopt;
    }
    bool known = false;
    int held = 0;
    for (const auto& share : seat_card_shares(image, profile, scale)) {
        if (share) {
            known = true;
            // held_share is inclusive. Example: shares {none, 0.6, 0.1} with held_share 0.5 give a
            // count of 1.
            held += *share >= profile.thresholds.held_share ? 1 : 0;
        }
    }
    // When every seat lacks a box, there is no value rather than 0.
    return known ? std::optional<int>(held) : std::nullopt;
}

std::optional<double> read_profile_amount(const cv::Mat& image, const ClientProfile& profile,
                                          std::string_view region_name, const TextOcr& ocr,
                                          double scale) {
    // A missing region gives no value instead of reaching profile_region_pixels.
    if (!ocr.available || profile.region(region_name) == nullptr) {
        return std::nullopt;
    }
    const cv::Mat region = profile_region_pixels(image, profile, region_name, scale);
    if (region.empty() || region.channels() != 3) {
        return std::nullopt;
    }
    cv::Mat red;
    // Index 2 is the red channel in BGR.
    cv::extractChannel(region, red, 2);
    // Text lighter than the felt in red, written dark on light, with Otsu's level between them.
    cv::Mat ink;
    // With THRESH_BINARY_INV, pixels above Otsu's level (the lighter text) become 0 and the rest
    // 255, giving dark text on white.
    cv::threshold(red, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int factor = ocr_scale(ink.rows, MIN_OCR_HEIGHT);
    // The image is enlarged only by a whole factor above 1, and it stays binary-ish after cubic
    // interpolation.
    if (factor > 1) {
        cv::resize(ink, ink, cv::Size(), factor, factor, cv::INTER_CUBIC);
    }
    // An 8-pixel white margin on every side, the same value as the background.
    cv::copyMakeBorder(ink, ink, 8, 8, 8, 8, cv::BORDER_CONSTANT, cv::Scalar(255));
    return extract_amount(
        ocr.recognise(ink, PageSegMode::single_line, std::string(AMOUNT_WHITELIST)));
}

} // namespace feltwise::readers

namespace feltwise::readers {

std::string profile_text_report(const cv::Mat& image, const ClientProfile& profile,
                                const TextOcr& ocr) {
    if (profile.builtin) {
        return text_report(image, ocr);
    }
    // A region the profile lacks becomes an empty Mat. These reads use the default scale.
    const auto region = [&](std::string_view name) {
        return profile.region(name) != nullptr ? profile_region_pixels(image, profile, name)
                                               : cv::Mat();
    };
    std::optional<double> pot;
    std::optional<double> stack;
    std::optional<std::string> hand;
    // Without OCR, the three text values stay unset and print as NOT_READ; the player counts are
    // still computed.
    if (ocr.available) {
        pot = read_profile_amount(image, profile, "pot_text", ocr);
        stack = read_profile_amount(image, profile, "hero_stack", ocr);
        if (const cv::Mat r = region("hand_id"); !r.empty()) {
            hand = extract_hand_id(
                ocr.recognise(preprocess_for_ocr(r), PageSegMode::single_line, std::string()));
        }
    }
    const auto real = [](const std::optional<double>& value) {
        return value ? format_real(*value) : std::string(NOT_READ);
    };
    std::string out;
    out += "Pot: " + real(pot) + "\n";
    out += "Hero stack: " + real(stack) + "\n";
    out += "Hand ID: " + (hand ? *hand : std::string(NOT_READ)) + "\n";
    out += "Players (estimated): " + std::to_string(count_players(image, profile)) + "\n";
    // This line appears only when count_in_hand gives a value.
    if (const auto in_hand = count_in_hand(image, profile)) {
        out += "Players in the hand: " + std::to_string(*in_hand) + "\n";
    }
    return out;
}

} // namespace feltwise::readers
