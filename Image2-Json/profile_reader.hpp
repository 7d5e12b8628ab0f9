#pragma once
// Reading a table through a client profile's slot model (see client_profile.hpp): cards slot by
// slot from their rank and suit index, players from the profile's seats.
//
// calibrate_client cuts its templates with cut_index_pieces, the same cut the reader makes, so
// that a template and the piece it is compared with come from the same pixels of the card.

#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/text_recognizer.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::readers {

// The rank and suit pieces of one card slot for one layout (views of the card); with `slack`,
// each box is widened by that many pixels on every side (clamped to the card).
struct IndexPieces {
    cv::Mat rank;
    cv::Mat suit;
};
IndexPieces cut_index_pieces(const cv::Mat& card, const IndexLayout& layout, int slack = 0);

// The one-channel picture the index is read from: the darkest channel of each pixel, so that
// an index printed in red, blue, green or black ink shows as the same dark shape on the light
// card (decks that colour their suits differently then share their rank pictures' shapes).
cv::Mat index_gray(const cv::Mat& card);

// The card slots of a region, as views of `image`, in slot order; a slot reaching outside the
// image gives an empty view.
std::vector<cv::Mat> cut_slots(const cv::Mat& image, const ProfileRegion& region,
                               double scale = 1.0);

// Share of a slot's index area (the first layout's rank and suit boxes together) whose pixels
// are light in every channel (card face).
double face_share(const cv::Mat& card, const ClientProfile& profile);

// Best template of one layout for a piece: the template slides over the piece widened by the
// slack (normalised correlation coefficient, the template at the reader's scale).
struct IndexMatch {
    std::string label; // empty when no template of the layout fits
    double score = -1.0;
    double runner_up = -1.0; // best score of another label
};
IndexMatch match_index(const cv::Mat& gray_piece, const std::vector<IndexTemplate>& templates,
                       std::string_view layout, double scale = 1.0);

// One slot as read.
struct SlotReading {
    bool face = false; // a card face is in the slot
    double face_share = 0.0;
    std::string card;   // rank and suit, or "??" when the index matched too weakly
    std::string layout; // the layout that read it
    IndexMatch rank;
    IndexMatch suit;
};
SlotReading read_slot(const cv::Mat& card, const ClientProfile& profile, double scale = 1.0);

// Readings of every slot of a region.
std::vector<SlotReading> read_region_slots(const cv::Mat& image, const ClientProfile& profile,
                                           std::string_view region_name, double scale = 1.0);

// Card strings of a region, left to right: one per slot holding a card face ("??" for a face
// whose index matched too weakly); slots without a face give nothing.
std::vector<std::string> recognize_cards(const cv::Mat& image, const ClientProfile& profile,
                                         std::string_view region_name, double scale = 1.0);

// Players: seats whose light share (grey above the bright level) exceeds the lit-seat ratio,
// at least 2. The built-in profile counts exactly as count_players_from_stacks.
int count_players(const cv::Mat& image, const ClientProfile& profile, double scale = 1.0);

// Players still in the hand: the seats whose cards box shows cards (face down or up), the
// hero's included. A card pixel is one whose blue channel exceeds thresholds.held_blue (card
// backs and faces are bluish or white; felt, chips' yellow amounts and the dark ink of action
// labels drawn over the backs are not), and a box holds cards when their share reaches
// thresholds.held_share, so a label over the lower part of the backs leaves the count alone.
// No value when the profile gives no seat a cards box, and for the built-in profile (whose
// count is count_in_hand_from_backs).
std::optional<int> count_in_hand(const cv::Mat& image, const ClientProfile& profile,
                                 double scale = 1.0);

// Per seat, the share of card pixels in its cards box (no value for a seat without one).
std::vector<std::optional<double>>
seat_card_shares(const cv::Mat& image, const ClientProfile& profile, double scale = 1.0);

// A profile's amount text (the pot_text or hero_stack region): the text lighter than the felt
// in the red channel (PokerTH's dim green pot line and yellow stacks both carry red, its felt
// hardly any), dark on light and enlarged for OCR, then read as extract_amount reads it. No
// value when the region is missing, OCR is not available or no amount shows.
std::optional<double> read_profile_amount(const cv::Mat& image, const ClientProfile& profile,
                                          std::string_view region_name, const TextOcr& ocr,
                                          double scale = 1.0);

// The text_recognizer report through a profile: its pot_text, hero_stack and hand_id regions
// (a region the profile lacks reads as not read) and its seats.
std::string profile_text_report(const cv::Mat& image, const ClientProfile& profile,
                                const TextOcr& ocr);

} // namespace feltwise::readers
