#pragma once
// The stand-in poker client: paints a table window the way the
// client that the local reader is calibrated on shows it. The template generator cuts its
// pictures out of the same paintings, so templates and screenshots share one drawing code. The
// cards are card_painter's, a desktop around the window desktop_painter's.
//
// Everything on the table is placed as a fraction of the window, as the client scales its
// table with the window: board cards are BOARD_CARD_HEIGHT of the window height, the hero's
// fanned pair HERO_CARD_HEIGHT. Those two fractions are chosen so that, after the local
// analyzer's enlargement (x3 below 800 pixels of width, x2 below 1200), every hero card is
// below 100 pixels and every board card at least 100 pixels tall for every supported window
// (widths 640 to 1920 at 16:9 and 16:10); tools/README.md gives the numbers.

#include "tools/painting.hpp" // ensure_painter, for the programs that paint tables

#include "Image2-Json/text_recognizer.hpp"

#include <QImage>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace feltwise::tools {

enum class Felt { green, blue, red, brown };

// Card heights as fractions of the window height (see tools/README.md for the band).
inline constexpr double BOARD_CARD_HEIGHT = 0.153;
inline constexpr double HERO_CARD_HEIGHT = 0.0565;
inline constexpr double CARD_ASPECT = 0.72; // width / height of an upright card
// The hole cards are fanned: the left one leans left a little, the right one, lying over it,
// leans right more, both about their bottom centres, HERO_CARD_SPREAD card heights apart.
// Their tops part (the gap the reader's seam search finds), their bottoms overlap, and the
// left card's corner sits about 6 % of the pair's height below the right card's.
inline constexpr double HERO_LEFT_LEAN = 3;
inline constexpr double HERO_RIGHT_LEAN = 12;
inline constexpr double HERO_CARD_SPREAD = 0.64;

// The seats, where the client draws each player's plate (seat 1 is the hero's), and where an
// opponent's two face-down cards lie beside seats 2 to 8, toward the table's centre and clear of
// the reader's regions (violet backs, a colour no felt has): the reader's own rectangles, so
// that the client draws exactly where the player count looks.
using readers::SEAT_BACK_RECTS;
using readers::SEAT_RECTS;

// What one table shows. Cards are two-character strings ("As", "Td").
struct TableScene {
    int width = 1280;
    int height = 720;
    std::vector<std::string> hero;  // two cards
    std::vector<std::string> board; // 0, 3, 4 or 5 cards
    std::vector<int> seats;         // occupied seats, 1 to 8; seat 1 (the hero) always
    // Seat cards: when drawn, every occupied seat but the hero's and the folded ones shows two
    // card backs; a folded seat keeps its name and stack. Not drawn by default.
    bool seat_cards = false;
    std::vector<int> folded;
    double pot = 0.04;
    double stack = 1.98;
    std::string hand_id = "123456789"; // digits
    Felt felt = Felt::green;
    std::uint64_t seed = 1; // names, other stacks, dealer seat
};

// The felt rectangle (table outline including its rail) inside a window of the given size:
// the table detection of the reader adds 5 % of its width on each side, 15 % of its height
// above and 10 % below, which gives back the whole window.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
PixelRect table_outline(int width, int height);

// Paints the client window.
QImage paint_table(const TableScene& scene);

// Felt names as the command line spells them.
Felt parse_felt(const std::string& name);
std::string felt_name(Felt felt);

} // namespace feltwise::tools
