#pragma once
// Calibration of a client profile from screenshots of the client whose cards are known.
//
// Each screenshot comes with a small truth file:
//   {"image": "shot.png", "hero": "As 2d", "board": "7s 2c 6c", "players": 6, "layout": "default",
//    "players_in_hand": 3, "pot": 360, "hero_stack": 5380}
// ("image" relative to the truth file; "hero" and "board" null or absent when not known or not
// dealt; "layout" names one of the profile's index layouts, the first when absent). For every
// card region of the profile the slots holding a card face are matched in order with the true
// cards, and the rank and suit pieces are cut exactly as the reader cuts them
// (cut_index_pieces) and written into the profile's templates/ folder, unless a picture of the
// same rank or suit and layout already matches the piece closely. The report says which of the
// 52 cards, the 13 ranks and the 4 suits each layout has seen, and where a screenshot's card
// faces do not agree in number with its truth.

#include "Image2-Json/client_profile.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace feltwise::readers {

struct ShotTruth {
    std::filesystem::path truth_file;
    std::filesystem::path image;
    std::optional<std::vector<std::string>> hero;  // no value: not known
    std::optional<std::vector<std::string>> board; // no value: not known; empty: none dealt
    std::optional<int> players;
    std::string layout;
    std::optional<int> players_in_hand; // seats still holding cards, the hero's included
    std::optional<double> pot;          // as the client's pot line shows it
    std::optional<double> hero_stack;
};

// Reads a truth file; InputError naming the file and member at fault.
ShotTruth read_shot_truth(const std::filesystem::path& truth_file);

struct LayoutCoverage {
    std::set<std::string> cards;
    std::set<std::string> ranks;
    std::set<std::string> suits;
};

struct CalibrationReport {
    int shots = 0;
    int cards_cut = 0;                              // card faces matched with a true card
    int rank_written = 0;                           // new rank pictures
    int suit_written = 0;                           // new suit pictures
    std::vector<std::string> problems;              // one line per disagreement
    std::map<std::string, LayoutCoverage> coverage; // by layout
    // The seats' cards boxes on screenshots whose truth has players_in_hand: in each, the
    // players_in_hand boxes of the highest card share hold cards and the rest are empty; the
    // lowest share of a holding box and the highest of an empty one over all of them.
    int seat_shots = 0;
    double held_lowest = 1.0;
    double empty_highest = 0.0;
    std::string held_lowest_shot;
    std::string empty_highest_shot;
};

// Cuts the templates of `profile` (its folder's templates/ranks and templates/suits) from the
// screenshots. With `fresh`, the existing pictures are removed first.
CalibrationReport calibrate_client(const ClientProfile& profile,
                                   const std::vector<ShotTruth>& shots, bool fresh);

// The report as text: per layout, cards seen of 52, missing ranks and suits, missing cards;
// then how the seats' card shares separate holding from empty boxes, with a held_share
// halfway between them.
std::string format_calibration_report(const CalibrationReport& report,
                                      const ClientProfile& profile);

// How a profile reads a set of screenshots with truth.
struct ShotCheck {
    std::filesystem::path image;
    std::vector<std::string> failures; // empty when everything known was read right
};
struct MeasureReport {
    int shots = 0;
    int cards_true = 0;     // known true hero and board cards
    int cards_right = 0;    // read right, in place
    int cards_missed = 0;   // true card not read (no face found or "??")
    int cards_wrong = 0;    // a wrong card read in its place
    int cards_invented = 0; // a card read where the truth has none
    int players_known = 0;
    int players_right = 0;
    int in_hand_known = 0;
    int in_hand_right = 0;
    int pot_known = 0;
    int pot_right = 0;
    int stack_known = 0;
    int stack_right = 0;
    std::vector<ShotCheck> checks;
};

// Reads every screenshot (window-only: no table detection) with the profile, as local_analyzer
// does, and compares hero, board, player count, players in the hand, pot and hero stack with
// the truth (each where the truth has it; amounts to the cent).
MeasureReport measure_profile(const ClientProfile& profile, const std::vector<ShotTruth>& shots);
std::string format_measure_report(const MeasureReport& report);

// Card-face rectangles found in a screenshot (light areas of card shape), each printed as a
// slot place anchored to the centre and as fractions: a start for a new profile's regions.
std::string suggest_slots(const std::filesystem::path& image, int face_level = 200);

// The same areas of the first of two screenshots taken at two window sizes, each as a slot
// place whose anchor is chosen from how the area moved between them (fixed to the centre, an
// edge or a corner, or spread with the window as seats are): a box of the same size in the
// second shot whose corner moved by the anchor's share of the window's growth, within 3
// pixels. A fan of overlapping cards (the hero's) gives one slot per card. InputError when the
// two have the same size.
std::string suggest_slots(const std::filesystem::path& first, const std::filesystem::path& second,
                          int face_level = 200);

} // namespace feltwise::readers
