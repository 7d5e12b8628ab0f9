#pragma once
// Turns the renderer's options into a TableScene: parses and checks the cards, deals the ones
// not given from the seed, picks the occupied seats, and writes the truth file.

#include "platform/json_writer.hpp"
#include "tools/table_painter.hpp"

#include <optional>
#include <string>

namespace feltwise::tools {

struct SceneOptions {
    std::optional<std::string> hero;   // "As Kd"
    std::optional<std::string> board;  // "Qs Jh 2c" or "" for none
    std::optional<std::string> street; // preflop, flop, turn, river: board size when dealt
    int players = 6;                   // 2 to 8, the hero included
    double pot = 0.04;
    double stack = 1.98;
    std::string hand_id = "123456789";
    int width = 1280;
    int height = 720;
    Felt felt = Felt::green;
    std::uint64_t seed = 1;
    // Seats that have folded, chosen among the opponents from the seed; with a value the other
    // opponents show their card backs (TableScene::seat_cards). 0 to players - 1.
    std::optional<int> folded;
};

// Fails with InputError for bad cards, repeated cards, a board of 1, 2 or more than 5 cards,
// a player count outside 2 to 8, a folded count outside 0 to players - 1, a window outside 320 x
// 200 to 4096 x 4096 or a hand number that is not digits.
TableScene build_scene(const SceneOptions& options);

// The truth about a rendered screenshot: what is on the table and where the window is.
ordered_json truth_json(const TableScene& scene, int image_width, int image_height, int window_x,
                        int window_y);

} // namespace feltwise::tools
