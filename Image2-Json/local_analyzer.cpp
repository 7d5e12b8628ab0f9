#include "Image2-Json/local_analyzer.hpp"

#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/table_regions.hpp"
#include "Image2-Json/text_recognizer.hpp"
#include "platform/errors.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <tuple>

namespace feltwise::readers {

namespace fs = std::filesystem;

namespace {

std::string join_cards(const std::vector<std::string>& cards) {
    std::string text;
    for (const auto& card : cards) {
        if (!text.empty()) {
            text += ' ';
        }
        text += card;
    }
    return text;
}

std::string size_text(cv::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tesseract check

std::string tesseract_missing_message() {
    return "Tesseract OCR is not installed.\n"
           "Local CV model requires Tesseract to recognize cards.\n"
           "\n"
           "Download and install from:\n" +
           std::string(TESSERACT_INSTALL_PAGE) +
           "\n"
           "\n"
           "After installing, restart the application.";
}

TesseractProbe default_tesseract_probe() {
    TesseractProbe probe;
    probe.version_answers = [] {
        try {
            return !ocr_engine_version().empty() && ocr_engine_available();
        } catch (const std::exception&) {
            return false;
        }
    };
    probe.program_on_path = [] { return program_on_path("tesseract"); };
    probe.configured_program = [] {
        std::error_code ec;
        return fs::is_regular_file(tesseract_program(), ec);
    };
    return probe;
}

void check_tesseract(const TesseractProbe& probe) {
    if (probe.version_answers() || probe.program_on_path() || probe.configured_program()) {
        return;
    }
    throw RuntimeError(tesseract_missing_message());
}

void _check_tesseract() {
    check_tesseract(default_tesseract_probe());
}

bool env_switch_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

// ---------------------------------------------------------------------------------------------
// Table detection

cv::Mat felt_mask(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
    cv::Mat range;
    for (const HsvRange& r : FELT_RANGES) {
        cv::inRange(hsv, cv::Scalar(r.hue_low, r.sat_low, r.val_low),
                    cv::Scalar(r.hue_high, r.sat_high, r.val_high), range);
        cv::bitwise_or(mask, range, mask);
    }
    return mask;
}

std::optional<cv::Rect> detect_table_rect(const cv::Mat& bgr) {
    const int h = bgr.rows;
    const int w = bgr.cols;
    if (h == 0 || w == 0) {
        return std::nullopt;
    }
    cv::Mat mask = felt_mask(bgr);
    const double share = static_cast<double>(cv::countNonZero(mask)) / (static_cast<double>(h) * w);
    if (share > WINDOW_ONLY_FELT_SHARE) {
        return std::nullopt;
    }
    const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(FELT_KERNEL, FELT_KERNEL));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    const double min_area = MIN_FELT_AREA * h * w;
    bool found = false;
    double best_area = 0.0;
    cv::Rect best;
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour);
        if (area < min_area) {
            continue;
        }
        const cv::Rect box = cv::boundingRect(contour);
        if (!found || std::tie(area, box.x, box.y, box.width, box.height) >
                          std::tie(best_area, best.x, best.y, best.width, best.height)) {
            found = true;
            best_area = area;
            best = box;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    const int top = static_cast<int>(TOP_MARGIN * best.height);
    const int bottom = static_cast<int>(BOTTOM_MARGIN * best.height);
    const int side = static_cast<int>(SIDE_MARGIN * best.width);
    const int x1 = std::max(0, best.x - side);
    const int y1 = std::max(0, best.y - top);
    const int x2 = std::min(w, best.x + best.width + side);
    const int y2 = std::min(h, best.y + best.height + bottom);
    if (x2 - x1 < MIN_CROP_WIDTH || y2 - y1 < MIN_CROP_HEIGHT) {
        return std::nullopt;
    }
    return cv::Rect(x1, y1, x2 - x1, y2 - y1);
}

cv::Mat _detect_poker_table(const cv::Mat& image) {
    if (const auto rect = detect_table_rect(image)) {
        return image(*rect);
    }
    return image;
}

int enlargement_factor(int width) {
    if (width < 800) {
        return 3;
    }
    if (width < 1200) {
        return 2;
    }
    return 1;
}

cv::Mat enlarge_table(const cv::Mat& image) {
    const int factor = enlargement_factor(image.cols);
    if (factor == 1) {
        return image;
    }
    cv::Mat bigger;
    cv::resize(image, bigger, cv::Size(image.cols * factor, image.rows * factor), 0, 0,
               cv::INTER_CUBIC);
    return bigger;
}

// ---------------------------------------------------------------------------------------------
// The reading

bool is_valid_card(std::string_view card) {
    return card.size() == 2 &&
           std::string_view("AKQJT98765432").find(card[0]) != std::string_view::npos &&
           std::string_view("shdc").find(card[1]) != std::string_view::npos;
}

std::vector<std::string> valid_cards(const std::vector<std::string>& cards) {
    std::vector<std::string> kept;
    for (const auto& card : cards) {
        if (is_valid_card(card)) {
            kept.push_back(card);
        }
    }
    return kept;
}

std::string _infer_street(const std::vector<std::string>& board_cards) {
    const std::size_t n = board_cards.size();
    if (n <= 2) {
        return "preflop";
    }
    if (n == 3) {
        return "flop";
    }
    if (n == 4) {
        return "turn";
    }
    return "river";
}

ordered_json local_reading(const std::vector<std::string>& hero_read,
                           const std::vector<std::string>& board_read, int players) {
    const auto hero = valid_cards(hero_read);
    const auto board = valid_cards(board_read);
    TableReadingValues values;
    values.players = players;
    values.street = _infer_street(board);
    if (!hero.empty()) {
        values.hero = join_cards(hero);
    }
    if (!board.empty()) {
        values.board = join_cards(board);
    }
    values.pot = 0.0;
    values.hero_stack = 0.0;
    return TableReading(values);
}

void write_debug_output(const std::string& image_path, const cv::Mat& table, cv::Size original,
                        cv::Size cropped, std::ostream& log) {
    const fs::path parent = fs::path(image_path).parent_path();
    const fs::path folder = (parent.empty() ? fs::path(".") : parent) / DEBUG_FOLDER;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        throw RuntimeError("Cannot create the debug folder " + folder.string() +
                           (ec ? ": " + ec.message() : std::string()));
    }
    const auto write = [](const fs::path& path, const cv::Mat& image) {
        if (image.empty()) {
            throw RuntimeError("Cannot write an empty image: " + path.string());
        }
        if (!cv::imwrite(path.string(), image)) {
            throw RuntimeError("Cannot write image: " + path.string());
        }
    };
    const fs::path table_file = folder / "1_cropped_table.png";
    try {
        write(table_file, table);
    } catch (const std::exception& e) {
        log << "[DEBUG] " << e.what() << "\n";
    }
    log << "[DEBUG] Original: " << size_text(original) << ", Cropped: " << size_text(cropped)
        << "\n";
    for (const char* region_name : {"hero_cards", "board_cards"}) {
        try {
            const cv::Mat region = get_region_pixels(table, region_name);
            write(folder / ("2_region_" + std::string(region_name) + ".png"), region);
            log << "[DEBUG] Region '" << region_name << "': " << region.cols << "x" << region.rows
                << "\n";
        } catch (const std::exception& e) {
            log << "[DEBUG] Region '" << region_name << "' error: " << e.what() << "\n";
        }
    }
    log << std::flush;
}

ordered_json analyze_local(const std::string& image_path, bool debug) {
    return analyze_local(image_path, debug, default_tesseract_probe());
}

ordered_json analyze_local(const std::string& image_path, bool debug, const TesseractProbe& probe) {
    check_tesseract(probe);
    std::error_code ec;
    if (!fs::exists(image_path, ec)) {
        throw NotFoundError("Image not found: " + image_path);
    }
    cv::Mat image = cv::imread(image_path, cv::IMREAD_COLOR);
    if (image.empty()) {
        throw InputError("Cannot read image: " + image_path);
    }
    const cv::Size original = image.size();
    if (!env_switch_on(SKIP_CROP_VARIABLE)) {
        image = _detect_poker_table(image);
    }
    const cv::Size cropped = image.size();
    image = enlarge_table(image);
    if (debug || env_switch_on(DEBUG_VARIABLE)) {
        write_debug_output(image_path, image, original, cropped, std::cerr);
    }
    const auto hero = recognize_cards(image, "hero_cards");
    const auto board = recognize_cards(image, "board_cards");
    const int players = count_players_from_stacks(image);
    return local_reading(hero, board, players);
}

ordered_json analyze_with_local(const std::string& image_path) {
    return analyze_local(image_path);
}

} // namespace feltwise::readers
