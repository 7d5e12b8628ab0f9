/*
 * Reads a card's suit in two stages. First it counts pure red and pure black pixels in the
 * rank-character area to pick a colour. Then it scores the symbol area against that colour's two
 * suit templates, at one vertical offset for board cards or two for hero-size cards. `choose_suit`
 * turns those per-offset verdicts into the suit and its confidence. The folder and built-in
 * overloads only supply the template store.
 */
#include "Image2-Json/suit_reader.hpp"

#include "Image2-Json/card_image.hpp"

#include <algorithm>
#include <array>

namespace feltwise::readers {

bool is_red(int red_pixels, int black_pixels) {
    return red_pixels > black_pixels && red_pixels > MIN_RED_PIXELS;
}

std::pair<int, int> count_red_black(const cv::Mat& bgr_area) {
    int red = 0;
    int black = 0;
    for (int r = 0; r < bgr_area.rows; ++r) {
        const auto* row = bgr_area.ptr<cv::Vec3b>(r);
        for (int c = 0; c < bgr_area.cols; ++c) {
            const cv::Vec3b& p = row[c];
            // The red test needs R above 180 and the black test R below 60, so no pixel lands in
            // both counts.
            if (p[2] > PURE_RED_MIN_RED && p[1] < PURE_RED_MAX_OTHER && p[0] < PURE_RED_MAX_OTHER) {
                ++red;
            }
            if (p[0] < PURE_BLACK_MAX && p[1] < PURE_BLACK_MAX && p[2] < PURE_BLACK_MAX) {
                ++black;
            }
        }
    }
    return {red, black};
}

namespace {

// A scored suit: 0.75 + 0.15 × its best template score, 0.75 to 0.9, above the colour alone.
constexpr double SUIT_TEMPLATE_BASE = 0.75;
constexpr double SUIT_TEMPLATE_WEIGHT = 0.15;

// Returns the first entry with that name, or null when none matches.
const cv::Mat* find_named(const NamedTemplates& store, const std::string& name) {
    for (const auto& [entry, image] : store) {
        if (entry == name) {
            return &image;
        }
    }
    return nullptr;
}

} // namespace

SuitResult choose_suit(bool red, const std::vector<SuitOffsetResult>& recorded) {
    if (recorded.empty()) {
        return {red ? "h" : "s", SUIT_COLOUR_ONLY_CONFIDENCE};
    }
    const SuitOffsetResult* chosen = &recorded[0];
    double overall = -1.0;
    for (const auto& result : recorded) {
        // The strict comparison keeps the earlier offset on equal margins. `overall` takes the
        // best score of any offset, not only the chosen one: margins 0.1 and 0.2 with scores 0.8
        // and 0.6 pick the second suit at 0.75 + 0.15 × 0.8 = 0.87.
        if (result.margin > chosen->margin) {
            chosen = &result;
        }
        overall = std::max(overall, result.score);
    }
    // Clamping at 0 keeps negative template scores from pulling confidence under 0.75.
    return {chosen->suit, SUIT_TEMPLATE_BASE + SUIT_TEMPLATE_WEIGHT * std::max(0.0, overall)};
}

SuitResult detect_suit_color(const cv::Mat& card_img, const NamedTemplates& suits) {
    if (card_img.channels() != 3 || card_img.empty()) {
        return {"?", 0.0};
    }
    const int h = card_img.rows;
    const int w = card_img.cols;
    // Colour area: for a 100-row card, rows 8 to 32.
    const auto [red_count, black_count] =
        count_red_black(crop_view(card_img, fraction_of(h, 0.08), fraction_of(h, 0.32),
                                  fraction_of(w, 0.10), fraction_of(w, 0.40)));
    const bool red = is_red(red_count, black_count);
    const bool hero_size = is_hero_size(card_img);
    const std::string suffix = hero_size ? "_hero" : "_board";
    const std::vector<double> offsets =
        hero_size ? std::vector<double>{0.28, 0.33} : std::vector<double>{0.28};
    const std::array<std::string, 2> candidates =
        red ? std::array<std::string, 2>{"h", "d"} : std::array<std::string, 2>{"s", "c"};

    std::vector<SuitOffsetResult> recorded;
    for (double offset : offsets) {
        const cv::Mat symbol = crop_view(card_img, fraction_of(h, offset), fraction_of(h, 0.55),
                                         fraction_of(w, 0.05), fraction_of(w, 0.38));
        // If every offset is skipped or unscored, `recorded` stays empty and the colour default is
        // returned.
        if (symbol.rows < 3 || symbol.cols < 3) {
            continue;
        }
        const cv::Mat gray = to_gray(symbol);
        std::vector<std::pair<double, std::string>> scored;
        for (const auto& suit : candidates) {
            // The size's own picture, else the plain one.
            const cv::Mat* tmpl = find_named(suits, suit + suffix);
            if (tmpl == nullptr) {
                tmpl = find_named(suits, suit);
            }
            if (tmpl == nullptr || tmpl->empty()) {
                continue;
            }
            scored.emplace_back(template_score(gray, *tmpl), suit);
        }
        if (scored.empty()) {
            continue;
        }
        // Stable sorting keeps candidate order (h before d, s before c) when scores are equal.
        std::stable_sort(scored.begin(), scored.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        // With only one template found, the margin equals its own score.
        const double second = scored.size() > 1 ? scored[1].first : 0.0;
        recorded.push_back({scored[0].second, scored[0].first - second, scored[0].first});
    }
    return choose_suit(red, recorded);
}

SuitResult detect_suit_color(const cv::Mat& card_img, const std::filesystem::path& suits_dir) {
    // The folder is read again on every call.
    return detect_suit_color(card_img, load_suit_templates(suits_dir));
}

SuitResult detect_suit_color(const cv::Mat& card_img) {
    return detect_suit_color(card_img, *load_suit_templates());
}

} // namespace feltwise::readers
