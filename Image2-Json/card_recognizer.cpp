/*
 * Reads each card in a region by rank and suit first and, when that reading is weak and whole-card
 * templates exist, weighs it against the best whole-card template. recognize_cards_detailed loads
 * the templates, cuts the region, segments it into card images and settles each one through
 * choose_card_entry. recognize_cards keeps only the entries, and recognize_from_file adds the
 * image decoding.
 */
#include "Image2-Json/card_recognizer.hpp"

#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/table_regions.hpp"
#include "platform/errors.hpp"

namespace feltwise::readers {

CardMatch match_card(const cv::Mat& card_img, const NamedTemplates& templates) {
    CardMatch best{"??", 0.0};
    if (card_img.empty()) {
        return best;
    }
    const cv::Mat gray = to_gray(card_img);
    for (const auto& [name, tmpl] : templates) {
        const double score = template_score(gray, tmpl);
        if (score > best.score) {
            best = {name, score};
        }
    }
    return best;
}

double rank_suit_confidence(const RankResult& rank, const SuitResult& suit) {
    return (rank.confidence + suit.confidence) / 2;
}

RankSuitReading match_rank_suit(const cv::Mat& card_img) {
    const RankResult rank = ocr_rank(card_img);
    const SuitResult suit = detect_suit_color(card_img);
    return {rank.rank + suit.suit, rank_suit_confidence(rank, suit), rank.stage};
}

std::string choose_card_entry(const std::string& rank_suit, double confidence,
                              bool have_card_templates, const std::function<CardMatch()>& match,
                              bool* used_whole_card) {
    // Sets the out flag, when one is given, on every return path.
    const auto settle = [&](const std::string& entry, bool whole) {
        if (used_whole_card != nullptr) {
            *used_whole_card = whole;
        }
        return entry;
    };
    // For example, a confidence of 0.7 reaches 0.65 and takes the rank-and-suit string without
    // calling match.
    if (confidence >= FALLBACK_THRESHOLD || !have_card_templates) {
        return settle(rank_suit, false);
    }
    // match runs only here, so confident readings never pay for whole-card scoring.
    const CardMatch best = match();
    if (best.score >= FULL_MATCH_THRESHOLD) {
        return settle(best.name, true);
    }
    if (confidence > best.score && rank_suit != "??") {
        return settle(rank_suit, false);
    }
    if (best.score > 0) {
        return settle(best.name, true);
    }
    return settle("??", false);
}

std::vector<CardReading> recognize_cards_detailed(const cv::Mat& image,
                                                  std::string_view region_name) {
    const auto templates = load_templates();
    const cv::Mat region = get_region_pixels(image, region_name);
    if (region.empty()) {
        return {};
    }
    const std::vector<cv::Mat> cards =
        find_card_contours(region, region_name == "hero_cards" ? 2 : 0);
    std::vector<CardReading> readings;
    readings.reserve(cards.size());
    for (const auto& card : cards) {
        const RankSuitReading rs = match_rank_suit(card);
        CardReading reading;
        reading.rank_suit = rs.card;
        reading.confidence = rs.confidence;
        reading.rank_stage = rs.rank_stage;
        // The lambda captures `card` by reference, which holds because choose_card_entry calls it
        // before returning.
        reading.card = choose_card_entry(
            rs.card, rs.confidence, !templates->empty(),
            [&] { return match_card(card, *templates); }, &reading.whole_card);
        readings.push_back(std::move(reading));
    }
    return readings;
}

std::vector<std::string> recognize_cards(const cv::Mat& image, std::string_view region_name) {
    std::vector<std::string> cards;
    for (auto& reading : recognize_cards_detailed(image, region_name)) {
        cards.push_back(std::move(reading.card));
    }
    return cards;
}

std::vector<std::string> recognize_from_file(const std::string& image_path,
                                             std::string_view region_name) {
    const cv::Mat image = read_bgr_image(image_path);
    if (image.empty()) {
        throw NotFoundError("Cannot read image: " + image_path);
    }
    return recognize_cards(image, region_name);
}

} // namespace feltwise::readers
