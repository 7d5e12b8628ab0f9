// table_renderer: paints a screenshot of the stand-in poker client and, beside it, FILE.json
// with the truth (cards, players, pot, stack, hand number, the window's place in the image).
#include "platform/command_line.hpp"
#include "tools/desktop_painter.hpp"
#include "tools/image_io.hpp"
#include "tools/table_scene.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

// Splits the text at the first sep and parses each half with parse_plain_int; a and b are written
// only when both halves parse, so on false they keep their earlier values. For example,
// "1920x1080" with 'x' gives 1920 and 1080, while "1920" gives false because there is no
// separator.
bool parse_pair(const std::string& text, char sep, int& a, int& b) {
    const auto pos = text.find(sep);
    if (pos == std::string::npos) {
        return false;
    }
    const auto first = feltwise::parse_plain_int(std::string_view(text).substr(0, pos));
    const auto second = feltwise::parse_plain_int(std::string_view(text).substr(pos + 1));
    if (!first || !second) {
        return false;
    }
    a = *first;
    b = *second;
    return true;
}

} // namespace

// Reads the options into a SceneOptions and builds one scene. It paints the window and, with
// --screen, places it on a painted desktop, optionally with a second window. It then writes the
// image and, next to it, the truth JSON. Any exception is printed and ends the program with status
// 1.
int main(int argc, char** argv) {
    using namespace feltwise;
    using namespace feltwise::tools;
    CLI::App app{"Paints a screenshot of the stand-in poker client with its truth file."};
    std::string out;
    std::string hero, board, street, felt = "green", screen, at;
    std::string second_at, second_size, second_felt;
    SceneOptions o;
    int jpeg = 0;
    app.add_option("--out", out, "screenshot to write (PNG, or JPEG with --jpeg)")->required();
    auto* hero_opt = app.add_option("--hero", hero, "hero cards, e.g. \"As Kd\" (default: dealt)");
    auto* board_opt = app.add_option("--board", board, "board cards, e.g. \"Qs Jh 2c\"");
    auto* street_opt = app.add_option("--street", street, "street to deal when --board is absent")
                           ->check(CLI::IsMember({"preflop", "flop", "turn", "river"}));
    app.add_option("--players", o.players, "occupied seats, hero included (2 to 8)");
    int folded = 0;
    auto* folded_opt = app.add_option(
        "--folded", folded,
        "opponents that have folded (their seats keep name and stack but no cards); the others "
        "show card backs");
    app.add_option("--pot", o.pot, "pot shown on the banner");
    app.add_option("--stack", o.stack, "hero's stack");
    app.add_option("--hand-id", o.hand_id, "hand number (digits)");
    app.add_option("--width", o.width, "window width");
    app.add_option("--height", o.height, "window height");
    app.add_option("--screen", screen, "desktop size SWxSH: draw the window on a desktop");
    app.add_option("--at", at, "window position X,Y on the desktop");
    app.add_option("--second-at", second_at,
                   "a second table window (cards dealt from seed + 1) at X,Y on the desktop");
    app.add_option("--second-size", second_size, "the second window's size WxH (default: same)");
    app.add_option("--second-felt", second_felt, "the second window's felt (default: same)")
        ->check(CLI::IsMember({"green", "blue", "red", "brown"}));
    app.add_option("--felt", felt, "felt colour")
        ->check(CLI::IsMember({"green", "blue", "red", "brown"}));
    app.add_option("--jpeg", jpeg, "write JPEG with this quality (1 to 100)")
        ->check(CLI::Range(1, 100));
    app.add_option("--seed", o.seed, "seed for dealt cards, seats and names");
    // When parse_command_line yields a status, main returns it at once, so nothing is painted or
    // written.
    if (const auto status = feltwise::parse_command_line(app, argc, argv, "table_renderer")) {
        return *status;
    }
    try {
        // Only options actually given are copied, so the optionals in SceneOptions stay empty
        // otherwise and build_scene deals the cards, picks the street or leaves folding off.
        if (*hero_opt)
            o.hero = hero;
        if (*board_opt)
            o.board = board;
        if (*street_opt)
            o.street = street;
        if (*folded_opt)
            o.folded = folded;
        o.felt = parse_felt(felt);
        // The truth file is JSON, which has no NaN or infinity.
        if (!std::isfinite(o.pot) || !std::isfinite(o.stack)) {
            throw InputError("--pot and --stack must be finite numbers");
        }
        // The screen size is checked against the same limit below; build_scene then applies its
        // own narrower window range.
        constexpr int MAX_SIDE = 8192; // the largest image the readers take
        if (o.width > MAX_SIDE || o.height > MAX_SIDE) {
            throw InputError("--width and --height must be at most " + std::to_string(MAX_SIDE));
        }
        const TableScene scene = build_scene(o);
        QImage window = paint_table(scene);
        // Without --screen the window alone is the image, and wx and wy stay 0 in the truth.
        QImage image = window;
        int wx = 0, wy = 0;
        ordered_json second; // the second window's truth, when there is one
        if (!screen.empty()) {
            int sw = 0, sh = 0;
            if (!parse_pair(screen, 'x', sw, sh) || sw <= 0 || sh <= 0) {
                throw InputError("Bad --screen, expected WxH: " + screen);
            }
            if (sw > MAX_SIDE || sh > MAX_SIDE) {
                throw InputError("--screen must be at most " + std::to_string(MAX_SIDE) + "x" +
                                 std::to_string(MAX_SIDE) + ": " + screen);
            }
            if (!at.empty() && !parse_pair(at, ',', wx, wy)) {
                throw InputError("Bad --at, expected X,Y: " + at);
            }
            // With no --at, the window is centred horizontally and sits a third of the spare
            // height from the top. For example, a 1920x1080 screen and a 1280x720 window give wx =
            // 320 and wy = 120.
            if (at.empty()) {
                wx = (sw - scene.width) / 2;
                wy = (sh - scene.height) / 3;
            }
            // An explicit --at is checked here too, so a window partly off the desktop is rejected
            // rather than clipped.
            if (wx < 0 || wy < 0 || wx + scene.width > sw || wy + scene.height > sh) {
                throw InputError("The window does not fit on the screen");
            }
            DesktopScene d{sw, sh, wx, wy, o.seed, {}};
            if (!second_at.empty()) {
                // The second window keeps pot, stack, players, street, folds and felt, but drops
                // any given cards and uses seed + 1, so build_scene deals its cards, seats and
                // names from a different random stream.
                SceneOptions o2 = o;
                o2.hero.reset();
                o2.board.reset();
                o2.seed = o.seed + 1;
                if (!second_felt.empty()) {
                    o2.felt = parse_felt(second_felt);
                }
                // Without --second-size, o2 keeps the first window's width and height, since
                // parse_pair is not called.
                if (!second_size.empty() && !parse_pair(second_size, 'x', o2.width, o2.height)) {
                    throw InputError("Bad --second-size, expected WxH: " + second_size);
                }
                int x2 = 0, y2 = 0;
                if (!parse_pair(second_at, ',', x2, y2)) {
                    throw InputError("Bad --second-at, expected X,Y: " + second_at);
                }
                const TableScene scene2 = build_scene(o2);
                // The fit is checked against scene2's size, which build_scene has already limited
                // to 320x200 to 4096x4096.
                if (x2 < 0 || y2 < 0 || x2 + scene2.width > sw || y2 + scene2.height > sh) {
                    throw InputError("The second window does not fit on the screen");
                }
                d.others.push_back({paint_table(scene2), x2, y2});
                // The second truth records the desktop size and the second window's own place on
                // it.
                second = truth_json(scene2, sw, sh, x2, y2);
            }
            image = paint_desktop(window, d);
        } else if (!at.empty()) {
            throw InputError("--at needs --screen");
        } else if (!second_at.empty()) {
            throw InputError("--second-at needs --screen");
        }
        const cv::Mat bgr = to_bgr(image);
        write_image(bgr, out, jpeg);
        const std::string json_path = truth_path(out);
        std::ofstream f(json_path);
        // The image size in the truth is taken from the converted image that was written, so it is
        // the desktop size with --screen and the window size without it.
        ordered_json truth = truth_json(scene, bgr.cols, bgr.rows, wx, wy);
        // The "second" key is added only when a second window was painted.
        if (!second.is_null()) {
            truth["second"] = second;
        }
        f << dump_pretty(truth) << "\n";
        // The stream state is tested after the write, so a file that could not be opened also ends
        // here with an error.
        if (!f) {
            throw RuntimeError("Cannot write " + json_path);
        }
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
