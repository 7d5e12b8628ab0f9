#pragma once
// The local card recognizer: finds the cards in a table region and reads each one.
//
// The work is done by its parts, each with a header of its own, all included here:
// `template_stores` (the template folders and process-wide stores, the template score),
// `card_segmentation` (light card blobs, the hero split), `rank_reader` (the rank character:
// hero rank templates, Tesseract OCR, board rank templates) and `suit_reader` (colour of the rank
// character, then the suit symbol against two suit templates); `card_image` holds the crops and
// the size rule they share. This file joins rank and suit into a card and, when that reading is
// weak, matches the card against the 52 whole-card templates instead.
//
// A card image under HERO_CARD_MAX_ROWS pixels tall counts as a hero card, any other as a board
// card, whatever region it came from. Pixel sizes apply to the image as the recognizer receives
// it.

#include "Image2-Json/card_image.hpp"
#include "Image2-Json/card_segmentation.hpp"
#include "Image2-Json/rank_reader.hpp"
#include "Image2-Json/suit_reader.hpp"
#include "Image2-Json/template_stores.hpp"

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::readers {

// A rank-and-suit reading is taken when its confidence (the average of the rank's and the
// suit's) reaches FALLBACK_THRESHOLD. The value lies between what a card whose rank was not read
// can reach (0.45, with the surest suit) and what any read rank reaches with the colour alone
// (above 0.7): a card is taken as read exactly when its rank was read and its suit has a colour.
inline constexpr double FALLBACK_THRESHOLD = 0.65;
// A whole-card match this good is taken over a rank-and-suit reading under FALLBACK_THRESHOLD;
// below it, the match is taken only when it scores above that reading's confidence.
inline constexpr double FULL_MATCH_THRESHOLD = 0.8;

struct CardMatch {
    std::string name;
    double score = 0.0;
};

// Best whole-card template for a card image; ("??", 0.0) when nothing scores above 0.
CardMatch match_card(const cv::Mat& card_img, const NamedTemplates& templates);

struct RankSuitReading {
    std::string card; // rank then suit, "?" for an unread part
    double confidence = 0.0;
    RankStage rank_stage = RankStage::none;
};

// Confidence of a card read by rank and suit: the plain average of the two.
double rank_suit_confidence(const RankResult& rank, const SuitResult& suit);

RankSuitReading match_rank_suit(const cv::Mat& card_img);

// The entry for one card: the rank-and-suit string when its confidence reaches
// FALLBACK_THRESHOLD; otherwise, with whole-card templates, the better-founded of that string and
// `match()` (called only then); without them, the rank-and-suit string.
std::string choose_card_entry(const std::string& rank_suit, double confidence,
                              bool have_card_templates, const std::function<CardMatch()>& match,
                              bool* used_whole_card = nullptr);

// One card as recognized, with how it was settled.
struct CardReading {
    std::string card;
    std::string rank_suit;
    double confidence = 0.0;
    RankStage rank_stage = RankStage::none;
    bool whole_card = false; // the entry came from the whole-card templates
};

std::vector<CardReading> recognize_cards_detailed(const cv::Mat& image,
                                                  std::string_view region_name);

// Card strings of a region of a table screenshot, left to right; for "hero_cards" none or two.
// Unknown region names fail as get_region_pixels does; OCR engine failures pass through.
std::vector<std::string> recognize_cards(const cv::Mat& image, std::string_view region_name);

// Decodes the file as BGR and recognizes it; NotFoundError "Cannot read image: {path}".
std::vector<std::string> recognize_from_file(const std::string& image_path,
                                             std::string_view region_name);

} // namespace feltwise::readers
