// template_generator: writes the delivered template set (Image2-Json/templates) from the table
// renderer's own paintings, cut the way the card recognizer cuts screenshots. Running it again
// writes the same files.
//
//   cards/<card>.png           a board card as found on the table (52 files)
//   ranks/<rank>.png           its rank corner, rows 0-38 % and columns 0-45 % (13 files)
//   ranks_hero/<rank>.png      the rank corner of the hero's right card, rows 0-35 %, columns
//                              0-45 % of the piece cut from the pair (13 files)
//   ranks_hero/<rank>_off.png  the same corner of the hero's left card, the one the right card
//                              lies over (13 files)
//   ranks_hero/6_v2.png, J_v2.png  the right card's corner once more, from a black card (the
//                              plain pictures show a red one)
//   ranks_hero/<rank>_<k>_<piece><t>.png  the corner of one piece ("left" or "right") as the
//                              reader crops it at offset t (rows from 0 or from 7 %), averaged
//                              over the windows of size class k (1 to 6) alone (312 files)
//   suits/<s>_board.png        suit area of a board card: rows 28-55 %, columns 5-38 %
//   suits/<s>_hero.png         suit area of the hero's cards in the full-HD window: the right
//                              piece at offset 0.28 and the left piece, which sits about one
//                              offset step lower, at 0.33
//   suits/<s>.png              suit area of a card painted alone, for any other card size
//
// The hero rank pictures are the mean of the crops from several window sizes (each resized to
// the first window's crop): where the seam falls and how wide the trimmed edge is change a
// little with the size, and a mean picture scores evenly against all of them. A hole card's rank
// is only 8 to 20 pixels tall, so how its glyph looks depends on the window's size (the
// analyzer's enlargement blurs it, an unenlarged small window leaves it jagged) and on the
// offset the reader crops at; one mean over every size matches none of them closely enough to
// make a clear winner. The size-class pictures are the closer matches: a rank group scores with
// its best picture, so each crop meets pictures of its own kind at both offsets. The suit picture
// averages only the two crops that show the symbol at the same place (a mean of both pieces at
// one offset would show two symbols, one above the other, and favours the wrong suit).
#include "platform/command_line.hpp"
#include "tools/card_cutter.hpp"
#include "tools/card_painter.hpp"
#include "tools/image_io.hpp"
#include "tools/table_painter.hpp"

#include "platform/errors.hpp"

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

using namespace feltwise::tools;

// Reference window: the full-HD client, which the analyzer does not enlarge.
constexpr int REF_W = 1920;
constexpr int REF_H = 1080;
// Windows whose hero crops are averaged, spread over the supported sizes and the analyzer's
// enlargement steps (after enlargement the pairs are 41 to 96 pixels tall).
const std::vector<std::pair<int, int>> HERO_WINDOWS = {
    {1920, 1080}, {1280, 720}, {1440, 900}, {1199, 749}, {960, 540},  {800, 450},  {1600, 1000},
    {640, 360},   {700, 437},  {880, 495},  {1100, 618}, {1366, 768}, {1024, 640}, {1760, 990}};

// Size classes of the hero's rank pictures: windows grouped by the analyzer's enlargement
// (none from 1200 pixels wide, x2 from 800, x3 below) and, unenlarged, by the hole card's pixel
// height; each class spans its range at 16:9 and 16:10.
const std::vector<std::pair<int, int>> HERO_SIZE_CLASSES[] = {
    {{1200, 675}, {1230, 691}, {1280, 720}, {1280, 800}, {1366, 768}, {1344, 840}},
    {{1440, 810}, {1440, 900}, {1536, 864}, {1600, 900}, {1600, 1000}, {1680, 1050}},
    {{1760, 990}, {1792, 1120}, {1920, 1080}, {1920, 1200}, {1856, 1044}, {1720, 1075}},
    {{800, 450}, {800, 500}, {880, 495}, {900, 562}, {960, 540}, {960, 600}},
    {{1024, 576}, {1024, 640}, {1100, 618}, {1120, 700}, {1199, 674}, {1199, 749}},
    {{640, 360}, {640, 400}, {700, 393}, {720, 450}, {768, 432}, {798, 498}}};

const std::string RANKS = "AKQJT98765432";
const std::string SUITS = "shdc";

cv::Mat gray_table(const TableScene& scene) {
    cv::Mat gray;
    cv::cvtColor(enlarge(to_bgr(paint_table(scene))), gray, cv::COLOR_BGR2GRAY);
    return gray;
}

TableScene scene(int w, int h, std::vector<std::string> hero, std::vector<std::string> board) {
    TableScene s;
    s.width = w;
    s.height = h;
    s.hero = std::move(hero);
    s.board = std::move(board);
    s.seats = {1, 2, 5};
    return s;
}

// A card that differs from the given ones, for filling a board.
std::string filler(const std::vector<std::string>& taken, int n) {
    for (char r : std::string("2345")) {
        for (char s : SUITS) {
            const std::string c{r, s};
            if (std::find(taken.begin(), taken.end(), c) == taken.end() && n-- == 0) {
                return c;
            }
        }
    }
    return "5c";
}

cv::Mat board_card(const std::string& card) {
    const std::vector<std::string> board = {card, filler({card}, 0), filler({card}, 1)};
    const cv::Mat gray = gray_table(scene(REF_W, REF_H, {"Ac", "Kd"}, board));
    const cv::Mat region = gray(region_rect("board_cards", gray.size()));
    const auto boxes = board_card_boxes(region);
    if (boxes.size() != 3) {
        throw feltwise::RuntimeError("board of " + card + ": found " +
                                     std::to_string(boxes.size()) + " cards, expected 3");
    }
    return region(boxes[0]).clone();
}

// The two hero pieces of a pair, left then right.
std::vector<cv::Mat> hero_pieces(int w, int h, const std::string& left, const std::string& right) {
    const cv::Mat gray = gray_table(scene(w, h, {left, right}, {}));
    const cv::Mat region = gray(region_rect("hero_cards", gray.size()));
    const HeroSplit split = hero_card_boxes(region);
    if (split.cards.size() != 2 || split.halves) {
        throw feltwise::RuntimeError("hero pair " + left + " " + right +
                                     ": the seam was not found");
    }
    return {region(split.cards[0]).clone(), region(split.cards[1]).clone()};
}

cv::Mat crop(const cv::Mat& card, double r0, double r1, double c0, double c1) {
    return card(card_crop(card.size(), r0, r1, c0, c1)).clone();
}

// Mean of images, each resized (bilinear) to the size of the first.
cv::Mat mean_picture(const std::vector<cv::Mat>& pictures) {
    const cv::Size size = pictures.at(0).size();
    cv::Mat sum = cv::Mat::zeros(size, CV_64F);
    for (const cv::Mat& p : pictures) {
        cv::Mat resized;
        cv::resize(p, resized, size, 0, 0, cv::INTER_LINEAR);
        cv::Mat f;
        resized.convertTo(f, CV_64F);
        sum += f;
    }
    cv::Mat out;
    sum.convertTo(out, CV_8U, 1.0 / static_cast<double>(pictures.size()));
    return out;
}

// One hero rank corner to average: the piece (0 left, 1 right) and the first row as a fraction
// of the piece (the reader's template offset); the corner ends at 35 % of the rows and 45 % of
// the columns.
struct Corner {
    size_t side;
    double top;
    const char* suffix = ""; // file-name part of a size-class picture
};

// The corners pictured for every size class: both pieces at both template offsets.
const std::vector<Corner> CLASS_CORNERS = {
    {0, 0.0, "left0"}, {0, 0.07, "left7"}, {1, 0.0, "right0"}, {1, 0.07, "right7"}};

// The given corners of the hero pieces, each averaged over `windows` (every window painted
// once), in the order of `corners`.
std::vector<cv::Mat> hero_corner_means(const std::string& left, const std::string& right,
                                       const std::vector<std::pair<int, int>>& windows,
                                       const std::vector<Corner>& corners) {
    std::vector<std::vector<cv::Mat>> crops(corners.size());
    for (const auto& [w, h] : windows) {
        const auto pieces = hero_pieces(w, h, left, right);
        for (size_t i = 0; i < corners.size(); ++i) {
            crops[i].push_back(crop(pieces.at(corners[i].side), corners[i].top, 0.35, 0.0, 0.45));
        }
    }
    std::vector<cv::Mat> means;
    for (const auto& c : crops) {
        means.push_back(mean_picture(c));
    }
    return means;
}

// The hero's suit area as the reader is meant to see it: the right card at offset 0.28 and the
// left card, which sits about one offset step lower, at 0.33; the mean of both, from the full-HD
// window alone. The symbol sits a pixel or two elsewhere in the crop from one window size to the
// next (the seam's trim moves it), so a mean over sizes smears it; the sharp picture scores the
// right suit higher at every size (over 600 tables of random sizes, 1 suit read as the other of
// its colour in 1,200 hole cards, against 3 with the mean over HERO_WINDOWS).
cv::Mat hero_suit_mean(const std::string& left, const std::string& right) {
    const auto pieces = hero_pieces(REF_W, REF_H, left, right);
    return mean_picture(
        {crop(pieces[1], 0.28, 0.55, 0.05, 0.38), crop(pieces[0], 0.33, 0.55, 0.05, 0.38)});
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes the card recognizer's template images from the table renderer."};
    std::string out;
    app.add_option("--out", out, "templates folder (default: Image2-Json/templates of the tree)");
    if (const auto status = feltwise::parse_command_line(app, argc, argv, "template_generator")) {
        return *status;
    }
    try {
        namespace fs = std::filesystem;
        const fs::path root = out.empty()
                                  ? fs::path(FELTWISE_SOURCE_DIR) / "Image2-Json" / "templates"
                                  : fs::path(out);
        for (const char* dir : {"cards", "ranks", "ranks_hero", "suits"}) {
            fs::create_directories(root / dir);
        }
        int written = 0;
        auto save = [&](const cv::Mat& m, const fs::path& p) {
            write_image(m, p.string());
            ++written;
        };
        for (char r : RANKS) {
            for (char s : SUITS) {
                const std::string card{r, s};
                const cv::Mat c = board_card(card);
                save(c, root / "cards" / (card + ".png"));
                if (s == 's') {
                    save(crop(c, 0.0, 0.38, 0.0, 0.45), root / "ranks" / (std::string{r} + ".png"));
                }
                if (r == 'A') {
                    save(crop(c, 0.28, 0.55, 0.05, 0.38),
                         root / "suits" / (std::string{s} + "_board.png"));
                }
            }
            // Hero pair: a black card on the left, a red one on the right.
            const std::string black{r, 'c'}, red{r, 'h'};
            const auto plain = hero_corner_means(black, red, HERO_WINDOWS, {{1, 0.0}, {0, 0.0}});
            save(plain[0], root / "ranks_hero" / (std::string{r} + ".png"));
            save(plain[1], root / "ranks_hero" / (std::string{r} + "_off.png"));
            if (r == '6' || r == 'J') {
                save(hero_corner_means(std::string{r, 'd'}, std::string{r, 's'}, HERO_WINDOWS,
                                       {{1, 0.0}})
                         .at(0),
                     root / "ranks_hero" / (std::string{r} + "_v2.png"));
            }
            for (size_t k = 0; k < std::size(HERO_SIZE_CLASSES); ++k) {
                const auto means =
                    hero_corner_means(black, red, HERO_SIZE_CLASSES[k], CLASS_CORNERS);
                for (size_t i = 0; i < means.size(); ++i) {
                    save(means[i], root / "ranks_hero" /
                                       (std::string{r} + "_" + std::to_string(k + 1) + "_" +
                                        CLASS_CORNERS[i].suffix + ".png"));
                }
            }
        }
        // Suit areas of the hero's cards (right piece at 0.28, left at 0.33, full-HD window), and
        // of a card painted alone.
        for (char s : SUITS) {
            const std::string other = std::string{'K', s};
            save(hero_suit_mean(other, std::string{'A', s}),
                 root / "suits" / (std::string{s} + "_hero.png"));
            cv::Mat alone;
            cv::cvtColor(to_bgr(paint_card(std::string{'A', s}, 100, 139)), alone,
                         cv::COLOR_BGR2GRAY);
            save(crop(alone, 0.28, 0.55, 0.05, 0.38), root / "suits" / (std::string{s} + ".png"));
        }
        std::cout << "Wrote " << written << " templates to " << root.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
