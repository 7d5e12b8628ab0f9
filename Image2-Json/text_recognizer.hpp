#pragma once
// The text reader: pot, hero stack and hand number of a table screenshot by Tesseract OCR, and
// the number of players from light pixels at the eight seats (no OCR).
//
// Only the player count feeds a reading (the local analyzer); the three OCR readers serve the
// text_recognizer command. Readers of single values return no value rather than failing: an
// empty region, a text without a usable number, or OCR that is not available. A failure of an
// OCR call itself passes through.
//
// OCR availability is one flag for the process, settled on the first request and never changed
// afterwards. OCR runs in-process through ocr_engine (one engine per thread); running the
// `tesseract` program once per call is kept as a second backend for comparison.

#include "Image2-Json/ocr_engine.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace feltwise::readers {

// A seat rectangle of the player count, as fractions of the image (x of the width, y of the
// height); the corner (x2, y2) lies just outside.
struct SeatRect {
    double x1;
    double y1;
    double x2;
    double y2;
};

// Seats in table order: bottom centre (the hero, same rectangle as `hero_stack`), top centre,
// top left, top right, left, right, lower left, lower right.
inline constexpr std::array<SeatRect, 8> SEAT_RECTS{{
    {0.38, 0.82, 0.62, 0.92},
    {0.40, 0.06, 0.60, 0.14},
    {0.12, 0.12, 0.32, 0.22},
    {0.68, 0.12, 0.88, 0.22},
    {0.05, 0.40, 0.25, 0.55},
    {0.75, 0.40, 0.95, 0.55},
    {0.15, 0.62, 0.35, 0.72},
    {0.65, 0.62, 0.85, 0.72},
}};

// Where the stand-in client draws the two card backs of seats 2 to 8, same fractions; the
// hero's cards are the hero_cards region's.
inline constexpr std::array<SeatRect, 7> SEAT_BACK_RECTS{{
    {0.47, 0.150, 0.53, 0.215},
    {0.19, 0.230, 0.25, 0.295},
    {0.75, 0.230, 0.81, 0.295},
    {0.12, 0.330, 0.18, 0.395},
    {0.82, 0.330, 0.88, 0.395},
    {0.22, 0.550, 0.28, 0.615},
    {0.72, 0.550, 0.78, 0.615},
}};
inline constexpr double BACK_SHARE = 0.4; // violet share of a back rectangle for cards held

inline constexpr int OCR_BINARY_THRESHOLD = 150; // grey above this is text
inline constexpr int MIN_OCR_HEIGHT = 50;        // stack and hand-number crops
inline constexpr int MIN_POT_OCR_HEIGHT = 60;    // pot mask
inline constexpr int POT_PLATE_VALUE = 70;       // HSV value under this is the banner's plate
inline constexpr int BRIGHT_LEVEL = 180;         // grey above this is a bright pixel
inline constexpr double LIT_SEAT_RATIO = 0.03;   // bright share above this lights a seat

inline constexpr std::string_view POT_WHITELIST = "0123456789.,\u20acBankas:";
inline constexpr std::string_view STACK_WHITELIST = "0123456789.,\u20ac";
inline constexpr std::string_view AMOUNT_WHITELIST = "0123456789.,$\u20acTotal:";

// ---------------------------------------------------------------------------------------------
// Tesseract program and OCR availability

// The Tesseract program for OCR run as a separate program, settled once: on Windows the first
// existing file of the three usual install paths, otherwise (and when none exists) "tesseract"
// from the search path.
const std::string& tesseract_program();

// The Windows search, with the environment and the file test given: the first existing of
// "C:\Program Files\Tesseract-OCR\tesseract.exe", "C:\Program Files (x86)\..." and
// "%LOCALAPPDATA%\Tesseract-OCR\tesseract.exe" (left unexpanded when the variable is unset);
// no value when none exists.
std::optional<std::string>
search_windows_tesseract(const std::function<std::optional<std::string>(const char*)>& getenv_fn,
                         const std::function<bool(const std::string&)>& is_file);

// True when a program of that name is an executable file in a folder of PATH.
bool program_on_path(const std::string& name);

// Whether the text reader may use OCR: the engine answered once, on the first request.
bool ocr_available();

// One OCR call by running the Tesseract program: the image goes to a temporary PNG file, the
// program reads it with the same page segmentation mode and whitelist (at 70 dpi, as the
// in-process engine is told) and prints the text. Throws RuntimeError when the program cannot
// be started or ends with an error.
std::string ocr_image_by_program(const cv::Mat& gray, PageSegMode mode,
                                 const std::string& whitelist = {});

// How the OCR readers reach Tesseract; tests and the benchmark pass their own.
struct TextOcr {
    bool available = true;
    std::function<std::string(const cv::Mat&, PageSegMode, const std::string&)> recognise;
};

// The process's OCR: in-process engine, availability by ocr_available().
TextOcr default_text_ocr();

// ---------------------------------------------------------------------------------------------
// Preparation and text rules

// Enlargement of a crop h rows high for OCR: max(2, min_height div h) when h < min_height,
// otherwise 1.
int ocr_scale(int height, int min_height);

// Grey, two-valued (above 150 -> 255, else 0), enlarged bicubic when under 50 rows.
cv::Mat preprocess_for_ocr(const cv::Mat& region);

// The hand-number corner for OCR: grey, enlarged bicubic when under 50 rows, then two-valued
// (above 150 -> 255, else 0), framed by a black border of a quarter of its height (at least 2).
cv::Mat hand_number_image(const cv::Mat& region);

// The pot banner's orange (hue 10-25, sat 100-255, val 150-255) or white (sat 0-60, val
// 180-255) pixels as 255 on 0, inclusive bounds, of the colour crop enlarged bicubic when under
// 60 rows; where the crop holds the banner's dark plate (value under 70, clear of the crop's
// sides), only the pixels well inside it.
cv::Mat pot_mask(const cv::Mat& bgr_region);

// Amount in an OCR text. Spaces and line feeds are removed first. An amount is a run of digits,
// then any groups of "." or "," and exactly three digits (thousands, dropped as separators),
// then possibly "." or "," and exactly two digits (the decimal point): "$4,960" is 4960,
// "Pot: 2,500.00" 2500, "1.234,56" 1234.56. The first amount with decimals wins; only when
// there is none, the first amount. No digits: no value.
std::optional<double> extract_amount(std::string_view text);

// Hand number in an OCR text: after trimming, the first optional "#" followed by eight or more
// digits, returned with a leading "#". No value when there is none.
std::optional<std::string> extract_hand_id(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Readers

std::optional<double> read_pot(const cv::Mat& image);
std::optional<double> read_pot(const cv::Mat& image, const TextOcr& ocr);
std::optional<double> read_hero_stack(const cv::Mat& image);
std::optional<double> read_hero_stack(const cv::Mat& image, const TextOcr& ocr);
std::optional<std::string> read_hand_id(const cv::Mat& image);
std::optional<std::string> read_hand_id(const cv::Mat& image, const TextOcr& ocr);

// Lit seats of the eight seat rectangles (bright pixels above 0.03 of a rectangle), at least 2.
// `image` is BGR or grey.
int count_players_from_stacks(const cv::Mat& image);

// Players still in the hand on the stand-in client: the seats whose back rectangle is at least
// BACK_SHARE violet (its card backs; no felt is violet), plus the hero. No value when no seat
// shows backs: the stand-in then draws no seat cards and the count cannot be told.
std::optional<int> count_in_hand_from_backs(const cv::Mat& image);

// The text_recognizer command's four lines for an image ("Pot: ...", "Hero stack: ...",
// "Hand ID: ...", "Players (estimated): ..."), each ending in a line feed; a value not read
// prints as NOT_READ.
inline constexpr std::string_view NOT_READ = "None";
std::string text_report(const cv::Mat& image, const TextOcr& ocr);

} // namespace feltwise::readers
