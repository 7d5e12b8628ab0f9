/*
 * Reads the pot, the hero's stack and the hand number from a table screenshot with Tesseract, and
 * estimates seat counts from pixel brightness and colour. Each text reader cuts its region with
 * get_region_pixels and prepares a binary image: a threshold with enlargement, or, for the pot, a
 * colour mask limited to the banner's dark plate. It then passes that image to a TextOcr's
 * recognise function and parses the reply with extract_amount or extract_hand_id. The overloads
 * that take a TextOcr let callers supply their own OCR; the one-argument forms use
 * default_text_ocr, whose availability is probed once per process. ocr_image_by_program runs the
 * tesseract executable on a temporary PNG and returns what it prints.
 */
#include "Image2-Json/text_recognizer.hpp"
#include "platform/text.hpp"

#include "Image2-Json/table_regions.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Declared for posix_spawnp, which hands the current environment to the Tesseract process.
extern char** environ;
#endif

namespace feltwise::readers {

namespace fs = std::filesystem;

namespace {

// Tests ASCII digits only, with no locale and no need for an unsigned char cast as std::isdigit
// has.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns the length of the run of digits starting at `from`; it is 0 when `from` is at or past
// the end, or not at a digit.
std::size_t digit_run(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return end - from;
}

// Commas become points, so "12,50" parses as 12.5. If from_chars fails, value keeps its 0.0.
double to_real(std::string amount) {
    std::replace(amount.begin(), amount.end(), ',', '.');
    double value = 0.0;
    std::from_chars(amount.data(), amount.data() + amount.size(), value);
    return value;
}

// A one-channel image is returned as it is, sharing its pixels; any other image is converted as
// BGR.
cv::Mat to_grey(const cv::Mat& image) {
    if (image.channels() == 1) {
        return image;
    }
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Enlarges by the whole factor that ocr_scale picks. For example, a 12-row crop with min_height 40
// gets factor 3 and becomes 36 rows high.
cv::Mat enlarge_for_ocr(const cv::Mat& image, int min_height) {
    const int scale = ocr_scale(image.rows, min_height);
    if (scale == 1) {
        return image;
    }
    cv::Mat bigger;
    cv::resize(image, bigger, cv::Size(image.cols * scale, image.rows * scale), 0, 0,
               cv::INTER_CUBIC);
    return bigger;
}

// The banner's dark plate in an HSV crop: the largest connected area of value under
// POT_PLATE_VALUE that touches neither side of the crop, with its holes (the glyphs) filled and
// shrunk by a little over the ring's width, as 255 on 0; empty when there is no such area of
// at least a twentieth of the crop.
cv::Mat banner_plate(const cv::Mat& hsv) {
    cv::Mat dark;
    // Hue and saturation may take any value; only a value channel below POT_PLATE_VALUE makes a
    // pixel dark.
    cv::inRange(hsv, cv::Scalar(0, 0, 0), cv::Scalar(180, 255, POT_PLATE_VALUE - 1), dark);
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    // 8-connectivity joins diagonal neighbours into one area. Label 0 is everything that is not
    // dark, so the search starts at label 1.
    const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8);
    int best = 0;
    int best_area = 0;
    for (int i = 1; i < count; ++i) {
        const int left = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int width = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        // An area that reaches the left or right border belongs to the surroundings, not the
        // plate. Touching the top or bottom is allowed.
        if (left > 0 && left + width < hsv.cols && area > best_area) {
            best = i;
            best_area = area;
        }
    }
    // An integer form of area < rows x cols / 20. For example, a 40 x 200 crop needs at least 400
    // dark pixels in the chosen area.
    if (best == 0 || best_area * 20 < hsv.rows * hsv.cols) {
        return {};
    }
    const cv::Mat area = labels == best;
    std::vector<std::vector<cv::Point>> contours;
    // Only outer contours are drawn, filled, so the glyph holes inside the dark area become part
    // of the plate.
    cv::findContours(area, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat plate = cv::Mat::zeros(hsv.size(), CV_8UC1);
    cv::drawContours(plate, contours, -1, cv::Scalar(255), cv::FILLED);
    // For example, a 90-row crop gives margin 1 + 3 = 4 and a 9 x 9 ellipse, which pulls the
    // plate's edge in by 4 pixels.
    const int margin = 1 + hsv.rows / 30;
    cv::erode(
        plate, plate,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * margin + 1, 2 * margin + 1)));
    return plate;
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tesseract program and OCR availability

std::optional<std::string>
search_windows_tesseract(const std::function<std::optional<std::string>(const char*)>& getenv_fn,
                         const std::function<bool(const std::string&)>& exists) {
    // getenv_fn and exists are passed in, so the search can be run with any environment and file
    // test. If LOCALAPPDATA is unset, the literal placeholder text is kept in the third path.
    const auto local = getenv_fn("LOCALAPPDATA");
    const std::string local_path =
        (local ? *local : std::string("%LOCALAPPDATA%")) + "\\Tesseract-OCR\\tesseract.exe";
    for (const std::string& path :
         {std::string("C:\\Program Files\\Tesseract-OCR\\tesseract.exe"),
          std::string("C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe"), local_path}) {
        if (exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// Resolved once per process. On Windows it is the first install path found; otherwise, or when
// none is found, it is the bare name "tesseract", which the process starter looks up on PATH.
const std::string& tesseract_program() {
    static const std::string program = [] {
#ifdef _WIN32
        const auto found = search_windows_tesseract(
            [](const char* name) -> std::optional<std::string> {
                const char* value = std::getenv(name);
                return value ? std::optional<std::string>(value) : std::nullopt;
            },
            is_file);
        if (found) {
            return *found;
        }
#endif
        return std::string("tesseract");
    }();
    return program;
}

// An empty PATH entry stands for the current folder. On POSIX a candidate must be a regular file
// with execute permission; on Windows a file with or without ".exe" is enough.
bool program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) {
        return false;
    }
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
#ifdef _WIN32
        if (is_file(candidate.string()) || is_file(candidate.string() + ".exe")) {
            return true;
        }
#else
        if (is_file(candidate.string()) && ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
#endif
    }
    return false;
}

// Probed once, even when calls arrive together. An exception from either probe counts as
// unavailable, and the answer never changes afterwards.
bool ocr_available() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        try {
            available = !ocr_engine_version().empty() && ocr_engine_available();
        } catch (const std::exception&) {
            available = false;
        }
    });
    return available;
}

std::string ocr_image_by_program(const cv::Mat& gray, PageSegMode mode,
                                 const std::string& whitelist) {
    // The type is checked before emptiness. A default-constructed Mat has type CV_8UC1, so it
    // passes the check and gives empty text.
    if (gray.type() != CV_8UC1) {
        throw RuntimeError("OCR needs an 8-bit one-channel image");
    }
    if (gray.empty()) {
        return {};
    }
#ifdef _WIN32
    (void)mode;
    (void)whitelist;
    throw RuntimeError("Running the Tesseract program is not supported on this system");
#else
    // mkstemps fills in the six X's, keeps the 4-character ".png" suffix and creates the file. The
    // descriptor is closed because imwrite opens the file again by name.
    std::string file = (fs::temp_directory_path() / "feltwise-ocr-XXXXXX.png").string();
    const int fd = ::mkstemps(file.data(), 4);
    if (fd < 0) {
        throw RuntimeError("Cannot create a temporary file for OCR");
    }
    ::close(fd);
    // Deletes the temporary file on every exit from this point on, including each throw below.
    // Errors from remove are ignored.
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } remove_file{file};
    if (!cv::imwrite(file, gray)) {
        throw RuntimeError("Cannot write the OCR image " + file);
    }

    // "stdout" as the output base makes Tesseract print its text instead of writing a file. --psm
    // takes the numeric value of the PageSegMode.
    std::vector<std::string> args{tesseract_program(),
                                  file,
                                  "stdout",
                                  "--psm",
                                  std::to_string(static_cast<int>(mode)),
                                  "--dpi",
                                  "70"};
    // An empty whitelist adds no -c option, so every character stays allowed.
    if (!whitelist.empty()) {
        args.push_back("-c");
        args.push_back("tessedit_char_whitelist=" + whitelist);
    }
    // argv points into the strings of args, so args must outlive the spawn call.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) {
        throw RuntimeError("Cannot start Tesseract: no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end, both original pipe descriptors are
    // closed, and stderr goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw RuntimeError("Cannot start Tesseract: " + tesseract_program());
    }
    std::string text;
    char buffer[4096];
    // Reads until end of file and retries a read interrupted by a signal. Any other error ends the
    // loop with whatever text has been read.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    // waitpid is retried after EINTR. A nonzero exit, or an end by signal, throws instead of
    // returning the collected text.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw RuntimeError("Tesseract OCR failed to recognise the image");
    }
    return text;
#endif
}

// Availability is taken once, when the TextOcr is made; recognise forwards to ocr_image.
TextOcr default_text_ocr() {
    return TextOcr{ocr_available(),
                   [](const cv::Mat& image, PageSegMode mode, const std::string& whitelist) {
                       return ocr_image(image, mode, whitelist);
                   }};
}

// ---------------------------------------------------------------------------------------------
// Preparation and text rules

int ocr_scale(int height, int min_height) {
    // Returns a whole factor: 1 when the height is already enough, otherwise min_height / height
    // but at least 2. With min_height 40, height 15 gives 2, leaving 30 rows, which is still
    // short; height 8 gives 5; a height of 0 or less gives 2.
    if (height >= min_height) {
        return 1;
    }
    return std::max(2, height > 0 ? min_height / height : 2);
}

cv::Mat preprocess_for_ocr(const cv::Mat& region) {
    cv::Mat binary;
    // Pixels brighter than OCR_BINARY_THRESHOLD become 255 and the rest become 0; the binary image
    // is enlarged afterwards.
    cv::threshold(to_grey(region), binary, OCR_BINARY_THRESHOLD, 255, cv::THRESH_BINARY);
    return enlarge_for_ocr(binary, MIN_OCR_HEIGHT);
}

cv::Mat hand_number_image(const cv::Mat& region) {
    // Enlarged before the threshold, so that small figures keep their shapes, and framed in
    // black: the "#" sits at the crop's left edge, where Tesseract reads a glyph badly.
    cv::Mat binary;
    cv::threshold(enlarge_for_ocr(to_grey(region), MIN_OCR_HEIGHT), binary, OCR_BINARY_THRESHOLD,
                  255, cv::THRESH_BINARY);
    // The border is a quarter of the enlarged height and at least 2 pixels: a 40-row image gets 10
    // pixels on every side.
    const int pad = std::max(2, binary.rows / 4);
    cv::copyMakeBorder(binary, binary, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
    return binary;
}

cv::Mat pot_mask(const cv::Mat& bgr_region) {
    // The colour crop is enlarged before the colour test: a mask enlarged afterwards keeps the
    // blocky edges of small glyphs, and the decimal point of a small banner is then a square
    // Tesseract takes for a digit or drops.
    const cv::Mat colour = enlarge_for_ocr(bgr_region, MIN_POT_OCR_HEIGHT);
    cv::Mat hsv;
    cv::cvtColor(colour, hsv, cv::COLOR_BGR2HSV);
    cv::Mat orange;
    cv::Mat white;
    // OpenCV's hue runs from 0 to 180, so 10 .. 25 takes orange. The white range allows any hue
    // with low saturation and high value.
    cv::inRange(hsv, cv::Scalar(10, 100, 150), cv::Scalar(25, 255, 255), orange);
    cv::inRange(hsv, cv::Scalar(0, 0, 180), cv::Scalar(180, 60, 255), white);
    cv::Mat mask;
    cv::bitwise_or(orange, white, mask);
    const cv::Mat plate = banner_plate(hsv);
    // When no plate is found, the whole orange-or-white mask is kept.
    if (!plate.empty()) {
        // Only the text on the plate: the orange ring around it reads as a "(" or a "3".
        cv::bitwise_and(mask, plate, mask);
    }
    return mask;
}

std::optional<double> extract_amount(std::string_view raw) {
    std::string text;
    // Spaces and newlines are dropped first, so "1 234" reads as 1234 and a trailing newline from
    // Tesseract has no effect.
    for (char c : raw) {
        if (c != ' ' && c != '\n') {
            text.push_back(c);
        }
    }
    const auto is_separator = [](char c) { return c == '.' || c == ','; };
    // Exactly `count` digits at `at`, and no digit after them.
    const auto digits_exactly = [&](std::size_t at, std::size_t count) {
        return digit_run(text, at) == count;
    };
    // The amount starting at a digit run: groups of three digits after a separator are
    // thousands ("4,960", "1.234,56"); a separator with exactly two digits after it is the
    // decimal point and ends the amount; anything else ends it without decimals.
    struct Amount {
        std::string digits;
        bool has_decimals = false;
        std::size_t end = 0;
    };
    const auto amount_at = [&](std::size_t from) {
        Amount amount;
        std::size_t at = from + digit_run(text, from);
        amount.digits = text.substr(from, at - from);
        while (at < text.size() && is_separator(text[at])) {
            // Exactly three digits after a separator continue the whole part and the separator is
            // dropped. A fourth digit makes digits_exactly fail, which ends the amount.
            if (digits_exactly(at + 1, 3)) {
                amount.digits.append(text, at + 1, 3);
                at += 4;
            } else if (digits_exactly(at + 1, 2)) {
                amount.digits += '.';
                amount.digits.append(text, at + 1, 2);
                amount.has_decimals = true;
                at += 3;
                break;
            } else {
                break;
            }
        }
        amount.end = at;
        return amount;
    };
    // An amount with decimals first, scanning from the left; only when there is none, the first
    // amount.
    std::optional<Amount> first;
    // For example, "Pot 4,960 Bet 12.50" becomes "Pot4,960Bet12.50". 4,960 has no decimals and is
    // kept as the first amount; then 12.50 has decimals and is returned as 12.5.
    for (std::size_t i = 0; i < text.size();) {
        if (digit_run(text, i) == 0) {
            ++i;
            continue;
        }
        Amount amount = amount_at(i);
        if (amount.has_decimals) {
            return to_real(amount.digits);
        }
        if (!first) {
            first = amount;
        }
        // amount.end lies past the digit run, so the scan resumes after the whole amount, not
        // inside it.
        i = std::max(amount.end, i + 1);
    }
    if (first) {
        return to_real(first->digits);
    }
    return std::nullopt;
}

// Takes the leftmost position where at least eight digits follow, after an optional '#'. The id
// keeps all the digits and always starts with '#'. For example, "Hand 12345678901" gives
// "#12345678901"; a run of seven digits gives nothing.
std::optional<std::string> extract_hand_id(std::string_view raw) {
    const std::string_view text = trim_space(raw);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t digits_from = text[i] == '#' ? i + 1 : i;
        const std::size_t run = digit_run(text, digits_from);
        if (run >= 8) {
            std::string id(text.substr(i, digits_from + run - i));
            return id.front() == '#' ? id : "#" + id;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Readers

std::optional<double> read_pot(const cv::Mat& image, const TextOcr& ocr) {
    // When OCR is unavailable, nothing is read and the image is not touched.
    if (!ocr.available) {
        return std::nullopt;
    }
    const cv::Mat region = get_region_pixels(image, "pot_text");
    if (region.empty()) {
        return std::nullopt;
    }
    // The pot mask needs colour, so a gray image is an input error here, while the stack and hand
    // readers accept either kind of image.
    if (region.channels() != 3) {
        throw InputError("The pot reader needs a colour (BGR) image");
    }
    return extract_amount(
        ocr.recognise(pot_mask(region), PageSegMode::single_line, std::string(POT_WHITELIST)));
}

std::optional<double> read_hero_stack(const cv::Mat& image, const TextOcr& ocr) {
    if (!ocr.available) {
        return std::nullopt;
    }
    const cv::Mat region = get_region_pixels(image, "hero_stack");
    if (region.empty()) {
        return std::nullopt;
    }
    // The stack is read from the thresholded, enlarged region rather than a colour mask, limited
    // to STACK_WHITELIST.
    return extract_amount(ocr.recognise(preprocess_for_ocr(region), PageSegMode::single_line,
                                        std::string(STACK_WHITELIST)));
}

std::optional<std::string> read_hand_id(const cv::Mat& image, const TextOcr& ocr) {
    if (!ocr.available) {
        return std::nullopt;
    }
    const cv::Mat region = get_region_pixels(image, "hand_id");
    if (region.empty()) {
        return std::nullopt;
    }
    // No whitelist is set for the hand number, so '#' and letters may come back; extract_hand_id
    // picks out the digits.
    return extract_hand_id(
        ocr.recognise(hand_number_image(region), PageSegMode::single_line, std::string()));
}

std::optional<double> read_pot(const cv::Mat& image) {
    // Returns early when Tesseract is unavailable, without building a default TextOcr.
    if (!ocr_available()) {
        return std::nullopt;
    }
    return read_pot(image, default_text_ocr());
}

std::optional<double> read_hero_stack(const cv::Mat& image) {
    if (!ocr_available()) {
        return std::nullopt;
    }
    return read_hero_stack(image, default_text_ocr());
}

std::optional<std::string> read_hand_id(const cv::Mat& image) {
    if (!ocr_available()) {
        return std::nullopt;
    }
    return read_hand_id(image, default_text_ocr());
}

// Counts seats whose rectangle has more than LIT_SEAT_RATIO of its pixels brighter than
// BRIGHT_LEVEL. Fractions truncate as in region_bounds, and a rectangle that truncates to nothing
// is skipped. The result is at least 2, even when fewer seats are lit.
int count_players_from_stacks(const cv::Mat& image) {
    const cv::Mat grey = to_grey(image);
    const int w = grey.cols;
    const int h = grey.rows;
    int lit = 0;
    for (const SeatRect& seat : SEAT_RECTS) {
        const int x1 = static_cast<int>(w * seat.x1);
        const int y1 = static_cast<int>(h * seat.y1);
        const int x2 = static_cast<int>(w * seat.x2);
        const int y2 = static_cast<int>(h * seat.y2);
        if (x2 <= x1 || y2 <= y1) {
            continue;
        }
        const cv::Mat rect = grey(cv::Range(y1, y2), cv::Range(x1, x2));
        const int area = rect.rows * rect.cols;
        // Comparing a Mat with a number gives a 255-or-0 mask, which countNonZero counts.
        const int bright = cv::countNonZero(rect > BRIGHT_LEVEL);
        if (static_cast<double>(bright) / area > LIT_SEAT_RATIO) {
            ++lit;
        }
    }
    return std::max(2, lit);
}

std::optional<int> count_in_hand_from_backs(const cv::Mat& image) {
    if (image.empty() || image.channels() != 3) {
        return std::nullopt;
    }
    // held counts seats showing card backs; the +1 at the return adds the hero, so backs at two
    // seats give 3.
    int held = 0;
    for (const SeatRect& seat : SEAT_BACK_RECTS) {
        const int x1 = static_cast<int>(image.cols * seat.x1);
        const int y1 = static_cast<int>(image.rows * seat.y1);
        const int x2 = static_cast<int>(image.cols * seat.x2);
        const int y2 = static_cast<int>(image.rows * seat.y2);
        if (x2 <= x1 || y2 <= y1) {
            continue;
        }
        const cv::Mat rect = image(cv::Range(y1, y2), cv::Range(x1, x2));
        int violet = 0;
        for (int r = 0; r < rect.rows; ++r) {
            const auto* row = rect.ptr<cv::Vec3b>(r);
            for (int c = 0; c < rect.cols; ++c) {
                const int b = row[c][0], g = row[c][1], red = row[c][2];
                // A pixel counts as violet when blue and red are strong and both well above green.
                // For example, B 200, G 60, R 130 counts: 200 > 150, 130 > 90, 200 > 120 and 130 >
                // 80.
                violet += b > 150 && red > 90 && b > g + 60 && red > g + 20 ? 1 : 0;
            }
        }
        // A seat holds cards when its violet pixels reach BACK_SHARE of its rectangle.
        if (static_cast<double>(violet) >= BACK_SHARE * rect.rows * rect.cols) {
            ++held;
        }
    }
    // No backs anywhere: a table drawn without seat cards, which cannot tell.
    return held > 0 ? std::optional<int>(held + 1) : std::nullopt;
}

// Runs all three readers with the same OCR and prints one line for each value. A missing value
// prints NOT_READ, and amounts go through format_real.
std::string text_report(const cv::Mat& image, const TextOcr& ocr) {
    const auto real = [](const std::optional<double>& value) {
        return value ? format_real(*value) : std::string(NOT_READ);
    };
    const auto pot = read_pot(image, ocr);
    const auto stack = read_hero_stack(image, ocr);
    const auto hand = read_hand_id(image, ocr);
    const int players = count_players_from_stacks(image);
    std::string out;
    out += "Pot: " + real(pot) + "\n";
    out += "Hero stack: " + real(stack) + "\n";
    out += "Hand ID: " + (hand ? *hand : std::string(NOT_READ)) + "\n";
    out += "Players (estimated): " + std::to_string(players) + "\n";
    return out;
}

} // namespace feltwise::readers
