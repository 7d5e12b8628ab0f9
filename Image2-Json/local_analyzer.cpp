/*
 * Reads a poker-table screenshot locally. It checks for Tesseract, takes the caller's pixels or
 * decodes the file, crops to the first window find_tables gives, and enlarges small tables. The
 * card, player and amount recognizers then read the image, and local_reading packs their results.
 * The analyze_local overloads chain down to the five-argument one, filling in the machine's probe
 * and the built-in profile. analyze_local_all repeats crop, enlarge and recognize for every
 * window, and profile_that_reads tries each installed profile on one cropped image. Debug images
 * go through one opened directory descriptor, and every file is created relative to it.
 */
#include "Image2-Json/local_analyzer.hpp"

#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/profile_reader.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Image2-Json/table_finder.hpp"
#include "Image2-Json/table_regions.hpp"
#include "Image2-Json/text_recognizer.hpp"
#include "platform/errors.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feltwise::readers {

namespace fs = std::filesystem;

namespace {

// Joins cards with single spaces, e.g. {"As","Kd"} gives "As Kd"; an empty list gives an empty
// string.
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

// Each lambda checks one way Tesseract may be present, and check_tesseract accepts the machine
// when any of them answers true.
TesseractProbe default_tesseract_probe() {
    TesseractProbe probe;
    // Starting an engine may throw when the library cannot start; that counts as a no rather than
    // failing the whole check.
    probe.version_answers = [] {
        try {
            return !ocr_engine_version().empty() && ocr_engine_available();
        } catch (const std::exception&) {
            return false;
        }
    };
    probe.program_on_path = [] { return program_on_path("tesseract"); };
    // The error_code overload keeps a missing or unreadable path from throwing; it just yields
    // false.
    probe.configured_program = [] {
        std::error_code ec;
        return fs::is_regular_file(tesseract_program(), ec);
    };
    return probe;
}

void check_tesseract(const TesseractProbe& probe) {
    // The probes are asked in this order and stop at the first true, so the path searches run only
    // when the engine did not answer.
    if (probe.version_answers() || probe.program_on_path() || probe.configured_program()) {
        return;
    }
    throw RuntimeError(tesseract_missing_message());
}

void check_tesseract() {
    check_tesseract(default_tesseract_probe());
}

// Only the exact value "1" switches on; "true", "01" or an unset variable leave it off.
bool env_switch_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

LocalReadOptions local_read_options_from_environment() {
    LocalReadOptions options;
    options.skip_crop = env_switch_on(SKIP_CROP_VARIABLE);
    options.debug = env_switch_on(DEBUG_VARIABLE);
    // A set but empty variable stores an empty folder, which open_debug_folder treats like no
    // folder given.
    if (const char* folder = std::getenv(DEBUG_DIR_VARIABLE); folder != nullptr) {
        options.debug_folder = folder;
    }
    return options;
}

// ---------------------------------------------------------------------------------------------
// Table detection

std::optional<cv::Rect> detect_table_rect(const cv::Mat& bgr) {
    // The first table find_tables returns gives the window; an empty list means no crop.
    const auto tables = find_tables(bgr);
    if (tables.empty()) {
        return std::nullopt;
    }
    return tables.front().window;
}

cv::Mat detect_poker_table(const cv::Mat& image) {
    if (const auto rect = detect_table_rect(image)) {
        // The crop is a view sharing the caller's pixels, not a copy.
        return image(*rect);
    }
    return image;
}

// The bounds are exclusive: 799 pixels wide gives 3, 800 gives 2, 1199 gives 2 and 1200 gives 1.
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
    // Ranks are upper-case and suits lower-case, so "as", "AS" and "10h" are all rejected.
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

// Counts the list as given; local_reading passes only valid cards, so three valid cards out of
// four read gives flop.
std::string infer_street(const std::vector<std::string>& board_cards) {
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
                           const std::vector<std::string>& board_read, int players,
                           const TableExtras& extras) {
    // Invalid cards are dropped before the street is judged and before joining, so hero and board
    // stay unset when nothing valid was read.
    const auto hero = valid_cards(hero_read);
    const auto board = valid_cards(board_read);
    TableReadingValues values;
    values.players = players;
    values.street = infer_street(board);
    if (!hero.empty()) {
        values.hero = join_cards(hero);
    }
    if (!board.empty()) {
        values.board = join_cards(board);
    }
    // Pot and stack fall back to 0.0 when the extras lack them; players_in_hand is copied as is,
    // absent included.
    values.pot = extras.pot.value_or(0.0);
    values.hero_stack = extras.hero_stack.value_or(0.0);
    values.players_in_hand = extras.players_in_hand;
    return TableReading(values);
}

namespace {

// The debug folder of one reading, opened: the folder `given` names (it must be the user's own
// and closed to others, and not a symbolic link), else a new one made by mkdtemp beside the
// image. Either way nobody else can have put anything in it.
int open_debug_folder(const std::string& image_path, const std::string& given, fs::path& folder) {
    // A given folder is opened without following a link and must be a directory. The ownership
    // checks then run on that same descriptor, so the path cannot be swapped between check and
    // use.
    if (!given.empty()) {
        folder = given;
        const int fd = ::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            throw RuntimeError("Cannot open the debug folder " + folder.string() + ": " +
                               std::strerror(errno));
        }
        struct stat st {};
        // Refuses when the owner is not the effective user or any group or other bit is set; e.g.
        // mode 0750 fails, 0700 passes.
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            ::close(fd);
            throw RuntimeError("Refusing the debug folder " + folder.string() +
                               ": it must be your own folder with mode 0700.");
        }
        return fd;
    }
    const fs::path parent = fs::path(image_path).parent_path();
    // An image path with no directory part, like "shot.png", puts the new folder under the current
    // directory.
    std::string pattern =
        ((parent.empty() ? fs::path(".") : parent) / (std::string(DEBUG_FOLDER) + "-XXXXXX"))
            .string();
    // mkdtemp replaces the trailing XXXXXX inside the string itself, which is why the pattern is
    // mutable and is read back afterwards as the folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw RuntimeError("Cannot create the debug folder " + pattern + ": " +
                           std::strerror(errno));
    }
    folder = pattern;
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw RuntimeError("Cannot open the debug folder " + pattern + ": " + std::strerror(errno));
    }
    return fd;
}

// Writes `image` as PNG under `name` in the folder: whatever stands under that name is removed
// (never followed) and the file is created afresh, exclusively, with mode 0600.
void write_debug_image(int dir, const fs::path& folder, const std::string& name,
                       const cv::Mat& image) {
    // Encoding happens before anything is removed, so an empty or unencodable image leaves any
    // earlier file in place.
    const fs::path path = folder / name;
    if (image.empty()) {
        throw RuntimeError("Cannot write an empty image: " + path.string());
    }
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", image, png)) {
        throw RuntimeError("Cannot write image: " + path.string());
    }
    ::unlinkat(dir, name.c_str(), 0);
    // O_EXCL with O_NOFOLLOW fails rather than writing through an entry that appeared after the
    // unlink.
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw RuntimeError("Cannot write image: " + path.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    // A write may store fewer bytes than asked, so the loop continues from the count written until
    // the whole PNG is out.
    while (done < png.size()) {
        const ssize_t wrote = ::write(fd, png.data() + done, png.size() - done);
        // An interrupted write is retried; any other error, or a zero-byte write, closes the file
        // and fails.
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            ::close(fd);
            throw RuntimeError("Cannot write image: " + path.string());
        }
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

} // namespace

std::string write_debug_output(const std::string& image_path, const cv::Mat& table,
                               cv::Size original, cv::Size cropped, const std::string& debug_folder,
                               std::ostream& log) {
    fs::path folder;
    // Every image is created against this descriptor. The Close guard releases it on return and on
    // each exception.
    const int dir = open_debug_folder(image_path, debug_folder, folder);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_dir{dir};
    log << "[DEBUG] Images in: " << folder.string() << "\n";
    // Image write failures are logged and skipped, so only a folder that cannot be opened or made
    // reaches the caller.
    try {
        write_debug_image(dir, folder, "1_cropped_table.png", table);
    } catch (const std::exception& e) {
        log << "[DEBUG] " << e.what() << "\n";
    }
    log << "[DEBUG] Original: " << size_text(original) << ", Cropped: " << size_text(cropped)
        << "\n";
    // Each region is cut from the enlarged table; a region that cannot be taken is logged and the
    // next is still tried.
    for (const char* region_name : {"hero_cards", "board_cards"}) {
        try {
            const cv::Mat region = get_region_pixels(table, region_name);
            write_debug_image(dir, folder, "2_region_" + std::string(region_name) + ".png", region);
            log << "[DEBUG] Region '" << region_name << "': " << region.cols << "x" << region.rows
                << "\n";
        } catch (const std::exception& e) {
            log << "[DEBUG] Region '" << region_name << "' error: " << e.what() << "\n";
        }
    }
    log << std::flush;
    return folder.string();
}

ordered_json analyze_local(const std::string& image_path, const LocalReadOptions& options) {
    return analyze_local(image_path, options, default_tesseract_probe());
}

ordered_json analyze_local(const std::string& image_path, const LocalReadOptions& options,
                           const TesseractProbe& probe) {
    return analyze_local(image_path, options, probe, builtin_profile());
}

ordered_json analyze_local(const std::string& image_path, const LocalReadOptions& options,
                           const TesseractProbe& probe, const ClientProfile& profile,
                           const cv::Mat& decoded) {
    // The Tesseract check runs before the file is looked at, so a missing engine is reported even
    // for a missing image.
    check_tesseract(probe);
    std::error_code ec;
    // Existence is checked even when decoded pixels are handed over, so the messages stay the
    // same.
    if (!fs::exists(image_path, ec)) {
        throw NotFoundError("Image not found: " + image_path);
    }
    // Caller pixels are used only when non-empty and 8-bit three-channel; anything else is decoded
    // from the file.
    cv::Mat image =
        !decoded.empty() && decoded.type() == CV_8UC3 ? decoded : read_bgr_image(image_path);
    if (image.empty()) {
        throw InputError("Cannot read image: " + image_path);
    }
    const cv::Size original = image.size();
    if (!options.skip_crop) {
        image = detect_poker_table(image);
    }
    const cv::Size cropped = image.size();
    // The scale comes from the cropped width before enlarging, the same factor enlarge_table
    // applies. For example, a 700-wide crop gives scale 3 and a 2100-wide image.
    const double scale = profile.enlarge ? enlargement_factor(image.cols) : 1;
    if (profile.enlarge) {
        image = enlarge_table(image);
    }
    // Debug output gets the image after cropping and enlargement, plus both sizes taken before
    // enlargement.
    if (options.debug) {
        write_debug_output(image_path, image, original, cropped, options.debug_folder, std::cerr);
    }
    const auto hero = recognize_cards(image, profile, "hero_cards", scale);
    const auto board = recognize_cards(image, profile, "board_cards", scale);
    const int players = count_players(image, profile, scale);
    TableExtras extras;
    // Only non-built-in profiles read pot, stack and players in hand from their own regions. The
    // built-in path leaves pot and stack unset, so they come out 0.0.
    if (!profile.builtin) {
        const TextOcr ocr = default_text_ocr();
        extras.pot = read_profile_amount(image, profile, "pot_text", ocr, scale);
        extras.hero_stack = read_profile_amount(image, profile, "hero_stack", ocr, scale);
        extras.players_in_hand = count_in_hand(image, profile, scale);
    } else {
        extras.players_in_hand = count_in_hand_from_backs(image);
    }
    return local_reading(hero, board, players, extras);
}

// Unlike analyze_local, it calls the recognizers without a profile and counts players from stacks.
ordered_json analyze_local_all(const std::string& image_path, const LocalReadOptions& options) {
    check_tesseract(default_tesseract_probe());
    std::error_code ec;
    if (!fs::exists(image_path, ec)) {
        throw NotFoundError("Image not found: " + image_path);
    }
    const cv::Mat image = read_bgr_image(image_path);
    if (image.empty()) {
        throw InputError("Cannot read image: " + image_path);
    }
    std::vector<cv::Rect> windows;
    if (!options.skip_crop) {
        for (const FoundTable& t : find_tables(image)) {
            windows.push_back(t.window);
        }
    }
    if (windows.empty()) {
        windows.emplace_back(0, 0, image.cols, image.rows);
    }
    ordered_json all = ordered_json::array();
    for (const cv::Rect& window : windows) {
        // Each window is enlarged by its own width's factor. The reported rectangle stays in the
        // original image's pixels.
        const cv::Mat table = enlarge_table(image(window));
        const auto hero = recognize_cards(table, "hero_cards");
        const auto board = recognize_cards(table, "board_cards");
        ordered_json entry;
        entry["rectangle"] = {
            {"x", window.x}, {"y", window.y}, {"width", window.width}, {"height", window.height}};
        TableExtras extras;
        extras.players_in_hand = count_in_hand_from_backs(table);
        entry["reading"] = local_reading(hero, board, count_players_from_stacks(table), extras);
        all.push_back(std::move(entry));
    }
    return all;
}

ordered_json analyze_with_local(const std::string& image_path, const cv::Mat& decoded,
                                const LocalReadOptions& options) {
    return analyze_local(image_path, options, default_tesseract_probe(), builtin_profile(),
                         decoded);
}

// The outer try covers decoding and cropping, and any failure there gives no suggestion. The
// file's existence is not checked here.
std::optional<std::string> profile_that_reads(const std::string& image_path, const cv::Mat& decoded,
                                              bool skip_crop) {
    try {
        cv::Mat image =
            !decoded.empty() && decoded.type() == CV_8UC3 ? decoded : read_bgr_image(image_path);
        if (image.empty()) {
            return std::nullopt;
        }
        if (!skip_crop) {
            image = detect_poker_table(image);
        }
        for (const std::string& name : installed_profile_names()) {
            try {
                const auto profile = installed_profile(name);
                // Each profile decides for itself whether to enlarge the shared cropped image, so
                // one profile's choice does not affect the next.
                const double scale = profile->enlarge ? enlargement_factor(image.cols) : 1;
                const cv::Mat table = profile->enlarge ? enlarge_table(image) : image;
                // A profile qualifies only when at least two valid hero cards come back; one valid
                // card plus a misread one does not.
                if (valid_cards(recognize_cards(table, *profile, "hero_cards", scale)).size() >=
                    2) {
                    return name;
                }
            } catch (const std::exception&) {
                // A profile that cannot load or read says nothing about this table.
            }
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Each loader is called only to load its store; the return values are discarded.
void warm_up_local_reader(const ClientProfile& profile) {
    try {
        if (profile.builtin) {
            (void)load_templates();
            (void)load_rank_templates();
            (void)load_hero_rank_templates();
            (void)load_suit_templates();
        } else {
            (void)profile.rank_templates();
            (void)profile.suit_templates();
        }
        (void)ocr_engine_available();
    } catch (const std::exception&) {
        // The reading that follows meets the same failure and reports it.
    }
}

} // namespace feltwise::readers
