#pragma once
// The local table analyzer: reads a poker-table screenshot on this machine, without a network
// service, and returns the same TableReading record as the vision-model readers.
//
// A full-screen capture is cropped back to the poker client's window (the regions are fractions
// of the whole window): the felt is found by colour, and margins around it give the window.
// Small images are enlarged (x3 under 800 pixels wide, x2 under 1200) so that card sizes fall
// where the card recognizer expects them. Hero and board cards come from recognize_cards, the
// player count from the seats' light pixels; pot and stack are reported as 0.0 and the other
// texts as null.
//
// The caller steers each reading through LocalReadOptions: skip crop (the image is the window
// already) and debug (intermediate images into a private debug folder, sizes on standard error).
// The reader never looks at the environment for them, since other threads (Qt, libcurl,
// Tesseract) may read it while a reading runs; the command lines read LOCAL_CV_SKIP_CROP,
// LOCAL_CV_DEBUG and LOCAL_CV_DEBUG_DIR once at start (local_read_options_from_environment). The
// debug folder is the one the options name (the desktop makes one with mkdtemp), else a new
// "debug_cv-XXXXXX" that mkdtemp makes beside the image, mode 0700: a fixed name in a shared
// folder would let another user plant links where the images go. Its files are created
// exclusively (O_EXCL | O_NOFOLLOW) with mode 0600, as they hold the hole cards.

#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/local_read_options.hpp"
#include "Image2-Json/table_reading.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::readers {

inline constexpr const char* SKIP_CROP_VARIABLE = "LOCAL_CV_SKIP_CROP";
inline constexpr const char* DEBUG_VARIABLE = "LOCAL_CV_DEBUG";
inline constexpr const char* DEBUG_DIR_VARIABLE = "LOCAL_CV_DEBUG_DIR";
inline constexpr std::string_view DEBUG_FOLDER = "debug_cv";

// A felt colour range in HSV (OpenCV 8-bit: hue 0-180), all bounds inclusive.
struct HsvRange {
    int hue_low, hue_high;
    int sat_low, sat_high;
    int val_low, val_high;
};

// Brown, red, green and blue felt of medium darkness.
inline constexpr std::array<HsvRange, 6> FELT_RANGES{{
    {5, 25, 40, 220, 30, 200},
    {0, 15, 30, 200, 20, 180},
    {25, 85, 30, 255, 20, 180},
    {20, 90, 20, 255, 10, 120},
    {85, 130, 30, 255, 20, 180},
    {160, 180, 30, 255, 20, 180},
}};

inline constexpr double WINDOW_ONLY_FELT_SHARE = 0.4; // felt above this: the image is the window
inline constexpr int FELT_KERNEL = 15;                // closing and opening element, square
inline constexpr double MIN_FELT_AREA = 0.1;          // of the image
inline constexpr double TOP_MARGIN = 0.15;            // of the felt height
inline constexpr double BOTTOM_MARGIN = 0.10;         // of the felt height
inline constexpr double SIDE_MARGIN = 0.05;           // of the felt width, each side
inline constexpr int MIN_CROP_WIDTH = 200;
inline constexpr int MIN_CROP_HEIGHT = 150;

// The installer page named by the Tesseract message.
inline constexpr std::string_view TESSERACT_INSTALL_PAGE =
    "https://tesseract-ocr.github.io/tessdoc/Installation.html";

// The seven-line message of a missing Tesseract.
std::string tesseract_missing_message();

// What the Tesseract check looks at.
struct TesseractProbe {
    std::function<bool()> version_answers;    // the engine answers a version query
    std::function<bool()> program_on_path;    // a `tesseract` program is on the search path
    std::function<bool()> configured_program; // the configured program path names a file
};

// The machine's own probe.
TesseractProbe default_tesseract_probe();

// Returns when Tesseract is available by `probe`; otherwise throws RuntimeError with
// tesseract_missing_message().
void check_tesseract(const TesseractProbe& probe);
void check_tesseract();

// True when the variable is set to exactly "1".
bool env_switch_on(const char* name);

// The options the environment asks for, as the command lines read them once at start:
// LOCAL_CV_SKIP_CROP and LOCAL_CV_DEBUG switched on by exactly "1", the folder of
// LOCAL_CV_DEBUG_DIR when it is set and not empty.
LocalReadOptions local_read_options_from_environment();

// The union of the felt ranges over a BGR image: 255 for felt, 0 elsewhere.
cv::Mat felt_mask(const cv::Mat& bgr);

// The window rectangle that table detection finds in a BGR image, or no value when the image
// is to be used whole (felt share above 0.4, no felt area of at least 0.1 of the image, or a
// crop under 200 x 150 pixels).
std::optional<cv::Rect> detect_table_rect(const cv::Mat& bgr);

// The window crop of a full-screen capture (a view of `image`), or `image` itself.
cv::Mat detect_poker_table(const cv::Mat& image);

// Enlargement factor for a table image `width` pixels wide: 3 under 800, 2 under 1200, else 1.
int enlargement_factor(int width);

// The image enlarged by its factor (bicubic), or itself.
cv::Mat enlarge_table(const cv::Mat& image);

// Exactly two characters, a rank of "AKQJT98765432" and a suit of "shdc".
bool is_valid_card(std::string_view card);

// The valid cards of a list, in their order.
std::vector<std::string> valid_cards(const std::vector<std::string>& cards);

// Street from the number of valid board cards: 0-2 preflop, 3 flop, 4 turn, 5 or more river.
std::string infer_street(const std::vector<std::string>& board_cards);

// What a profile reads beyond the cards; absent values keep the reading's defaults.
struct TableExtras {
    std::optional<double> pot;
    std::optional<double> hero_stack;
    std::optional<int> players_in_hand;
};

// The TableReading of what the recognizers returned: invalid cards dropped, street from the
// valid board cards, hero and board null when empty, pot and stack 0.0 unless `extras` read
// them, players_in_hand as `extras` tells it (null when not known), the rest null.
ordered_json local_reading(const std::vector<std::string>& hero_read,
                           const std::vector<std::string>& board_read, int players,
                           const TableExtras& extras = {});

// Writes the debug images of one reading into its debug folder (above: `debug_folder`, else a
// new one beside the image) and the "[DEBUG]" lines on `log`, the first naming the folder
// ("[DEBUG] Images in: FOLDER"): the table image after detection and enlargement, then each
// card region. Returns the folder. Throws when the folder cannot be made, or when the folder
// given is not the user's own with mode 0700 (or is a symbolic link).
std::string write_debug_output(const std::string& image_path, const cv::Mat& table,
                               cv::Size original, cv::Size cropped, const std::string& debug_folder,
                               std::ostream& log);

// Reads the screenshot at image_path as `options` say. Throws RuntimeError with the Tesseract
// message when OCR is missing, NotFoundError "Image not found: {path}" when nothing is there,
// InputError "Cannot read image: {path}" when the file does not decode; recognizer failures
// pass through.
ordered_json analyze_local(const std::string& image_path, const LocalReadOptions& options = {});
// The same with the Tesseract check made through `probe`.
ordered_json analyze_local(const std::string& image_path, const LocalReadOptions& options,
                           const TesseractProbe& probe);
// The same through a client profile (the built-in one reads as above; a profile that asks for
// no enlargement is read at the window's own size). `decoded`, when it holds 8-bit BGR pixels,
// is the file's image already decoded by the caller (the desktop hands over its capture): the
// reading then skips decoding, reads those pixels as they are and leaves them unchanged; the
// file must still exist and every message stays the same.
ordered_json analyze_local(const std::string& image_path, const LocalReadOptions& options,
                           const TesseractProbe& probe, const ClientProfile& profile,
                           const cv::Mat& decoded = cv::Mat());

// Every table of the screenshot at image_path, largest felt first, as a list of objects
// {"rectangle": {"x", "y", "width", "height"}, "reading": TableReading}; the first is the table
// that analyze_local reads. A screenshot without a table found (or read with skip_crop) is one
// table, the whole image. Fails as analyze_local does; no debug output.
ordered_json analyze_local_all(const std::string& image_path, const LocalReadOptions& options = {});

// The pipeline's entry for the model "local": analyze_local(image_path, options), unchanged,
// with the caller's `decoded` pixels when it has them.
ordered_json analyze_with_local(const std::string& image_path, const cv::Mat& decoded = cv::Mat(),
                                const LocalReadOptions& options = {});

// The first installed profile (in name order) that reads the hero's cards from the screenshot
// at image_path, or none: what to suggest when the built-in profile found no hero cards. Each
// profile reads only the hero region of the same decoded, cropped image; no debug output.
// `decoded` and `skip_crop` as for analyze_local. Never throws (a profile that fails to load is
// passed over).
std::optional<std::string> profile_that_reads(const std::string& image_path,
                                              const cv::Mat& decoded = cv::Mat(),
                                              bool skip_crop = false);

// Readies on this thread what a first reading through `profile` would otherwise load: its
// template stores and an OCR engine (left on the idle list for the next reading thread when
// this thread ends). Never throws: a failure shows again when a reading meets it.
void warm_up_local_reader(const ClientProfile& profile = builtin_profile());

} // namespace feltwise::readers
