#pragma once
// The stand-in poker client: paints a table window (and, around it, a desktop) the way the
// client that the local reader is calibrated on shows it. The template generator cuts its
// pictures out of the same paintings, so templates and screenshots share one drawing code.
//
// Everything on the table is placed as a fraction of the window, as the client scales its
// table with the window: board cards are BOARD_CARD_HEIGHT of the window height, the hero's
// fanned pair HERO_CARD_HEIGHT. Those two fractions are chosen so that, after the local
// analyzer's enlargement (x3 below 800 pixels of width, x2 below 1200), every hero card is
// below 100 pixels and every board card at least 100 pixels tall for every supported window
// (widths 640 to 1920 at 16:9 and 16:10); tools/README.md gives the numbers.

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

// Seat rectangles of the client (x1, y1, x2, y2 as fractions of the window); seat 1 is the
// hero's. The player count of the reader looks for light pixels in these.
inline constexpr std::array<std::array<double, 4>, 8> SEAT_RECTS = {{
    {0.38, 0.82, 0.62, 0.92},
    {0.40, 0.06, 0.60, 0.14},
    {0.12, 0.12, 0.32, 0.22},
    {0.68, 0.12, 0.88, 0.22},
    {0.05, 0.40, 0.25, 0.55},
    {0.75, 0.40, 0.95, 0.55},
    {0.15, 0.62, 0.35, 0.72},
    {0.65, 0.62, 0.85, 0.72},
}};

// Where an opponent's two face-down cards lie beside seats 2 to 8 (x1, y1, x2, y2 as fractions
// of the window), toward the table's centre and clear of the reader's regions. The backs are
// violet, a colour no felt has; the reader looks for them in the same places.
inline constexpr std::array<std::array<double, 4>, 7> SEAT_BACK_RECTS = {{
    {0.47, 0.150, 0.53, 0.215},
    {0.19, 0.230, 0.25, 0.295},
    {0.75, 0.230, 0.81, 0.295},
    {0.12, 0.330, 0.18, 0.395},
    {0.82, 0.330, 0.88, 0.395},
    {0.22, 0.550, 0.28, 0.615},
    {0.72, 0.550, 0.78, 0.615},
}};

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

// Another window on the desktop, drawn behind the table window: its picture and top-left corner.
struct OtherWindow {
    QImage image;
    int x = 0;
    int y = 0;
};

// A desktop around the window: screen size and the window's top-left corner on it.
struct DesktopScene {
    int width = 1920;
    int height = 1080;
    int x = 0;
    int y = 0;
    std::uint64_t seed = 1;
    std::vector<OtherWindow> others; // e.g. a second table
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

// Paints a desktop with `window` at (desktop.x, desktop.y).
QImage paint_desktop(const QImage& window, const DesktopScene& desktop);

// Paints one upright card of the given pixel size on a transparent image (the template
// generator's whole-card pictures use the board cards of a table instead).
QImage paint_card(const std::string& card, int width, int height);

// Felt names as the command line spells them.
Felt parse_felt(const std::string& name);
std::string felt_name(Felt felt);

// Makes sure a QGuiApplication exists (offscreen platform unless one is set) and the DejaVu
// faces are registered; safe to call more than once.
void ensure_painter();

} // namespace feltwise::tools
