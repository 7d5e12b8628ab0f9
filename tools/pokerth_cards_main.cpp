// pokerth_cards: the face-up cards of a PokerTH table window, found by exact pixel match
// against PokerTH's own card pictures (the pokerth-data package's gfx/cards folders). This is
// the truth of the hero's cards where PokerTH's hand history does not show them, and it shares
// no code with the local reader it checks.
//
// PokerTH draws its 48 x 76 card pictures unscaled at every window size: the board near the
// window's centre, the hero's two cards above the bottom edge, the second covering the right
// part of the first. So a card is where every opaque pixel of one picture equals the window's
// pixel there (for the hero's first card: every such pixel left of the second card). Pixels
// are compared in an order that puts a picture's ink first, so a wrong place or picture fails
// within a few pixels.
//
// Prints one JSON line per image:
//   {"image": "shot.png", "hero": "5s 9s", "board": "4h 6h Jh 6s", "deck": "default_800x480"}
// "hero" is null unless both cards are found; "board" is "" before the flop.
#include "platform/command_line.hpp"
#include "platform/json_writer.hpp"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int CARD_W = 48;
constexpr int CARD_H = 76;

struct Picture {
    std::string card; // "As"
    std::string deck; // the folder's name
    // Opaque pixels as (column, row, b, g, r), ink first.
    struct Pixel {
        int x, y;
        cv::Vec3b bgr;
    };
    std::vector<Pixel> pixels;
};

std::string card_name(int index) {
    static const char* RANK = "23456789TJQKA";
    static const char* SUIT = "dhsc";
    return std::string(1, RANK[index % 13]) + SUIT[index / 13];
}

std::vector<Picture> load_deck(const fs::path& dir) {
    std::vector<Picture> deck;
    for (int i = 0; i < 52; ++i) {
        const cv::Mat image =
            cv::imread((dir / (std::to_string(i) + ".png")).string(), cv::IMREAD_UNCHANGED);
        if (image.empty() || image.cols != CARD_W || image.rows != CARD_H ||
            image.channels() != 4) {
            return {};
        }
        Picture picture{card_name(i), dir.filename().string(), {}};
        std::vector<Picture::Pixel> paper;
        for (int y = 0; y < CARD_H; ++y) {
            for (int x = 0; x < CARD_W; ++x) {
                const auto p = image.at<cv::Vec4b>(y, x);
                if (p[3] != 255) {
                    continue; // rounded corners and edges blend with what lies beneath
                }
                const Picture::Pixel pixel{x, y, {p[0], p[1], p[2]}};
                const bool white = p[0] > 235 && p[1] > 235 && p[2] > 235;
                (white ? paper : picture.pixels).push_back(pixel);
            }
        }
        picture.pixels.insert(picture.pixels.end(), paper.begin(), paper.end());
        deck.push_back(std::move(picture));
    }
    return deck;
}

// Whether `picture` lies at (x0, y0) of `image`, comparing only its columns below `columns`.
bool lies_at(const cv::Mat& image, const Picture& picture, int x0, int y0, int columns) {
    if (x0 < 0 || y0 < 0 || x0 + CARD_W > image.cols || y0 + CARD_H > image.rows) {
        return false;
    }
    int compared = 0;
    for (const auto& p : picture.pixels) {
        if (p.x >= columns) {
            continue;
        }
        if (image.at<cv::Vec3b>(y0 + p.y, x0 + p.x) != p.bgr) {
            return false;
        }
        ++compared;
    }
    return compared > 0;
}

struct Found {
    const Picture* picture;
    int x, y;
};

// Every whole picture whose top-left corner lies in the band [x0, x1) x [y0, y1).
std::vector<Found> find_whole(const cv::Mat& image, const std::vector<Picture>& pictures, int x0,
                              int x1, int y0, int y1) {
    std::vector<Found> found;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            for (const auto& picture : pictures) {
                if (lies_at(image, picture, x, y, CARD_W)) {
                    found.push_back({&picture, x, y});
                    break;
                }
            }
        }
    }
    return found;
}

std::string joined(const std::vector<Found>& cards) {
    std::string text;
    for (const auto& card : cards) {
        text += (text.empty() ? "" : " ") + card.picture->card;
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"The face-up cards of PokerTH table windows, by exact match against PokerTH's "
                 "card pictures."};
    std::string gfx = "/usr/share/games/pokerth/gfx/cards";
    std::vector<std::string> images;
    app.add_option("--gfx", gfx, "PokerTH's card folders (default, default4c, ...)");
    app.add_option("images", images, "table window screenshots")->required();
    if (const auto status = feltwise::parse_command_line(app, argc, argv, "pokerth_cards")) {
        return *status;
    }
    std::vector<Picture> pictures;
    std::error_code ec;
    for (fs::directory_iterator it(gfx, ec), end; !ec && it != end; it.increment(ec)) {
        auto deck = load_deck(it->path());
        pictures.insert(pictures.end(), std::make_move_iterator(deck.begin()),
                        std::make_move_iterator(deck.end()));
    }
    if (pictures.empty()) {
        std::cerr << "pokerth_cards: no card pictures under " << gfx << "\n";
        return 1;
    }
    int status = 0;
    for (const auto& path : images) {
        const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
        if (image.empty()) {
            std::cerr << "pokerth_cards: cannot read " << path << "\n";
            status = 1;
            continue;
        }
        const int cx = image.cols / 2;
        const int cy = image.rows / 2;
        const int h = image.rows;
        // The board: five places in a row above the centre.
        std::vector<Found> board =
            find_whole(image, pictures, cx - 200, cx + 200, cy - 160, cy - 90);
        std::sort(board.begin(), board.end(),
                  [](const Found& a, const Found& b) { return a.x < b.x; });
        // The hero: the second card whole, then the first by the part left of the second.
        std::optional<std::string> hero;
        std::string deck;
        const auto second = find_whole(image, pictures, cx - 100, cx + 100, h - 340, h - 270);
        if (second.size() == 1) {
            const Found& right = second.front();
            for (int x = right.x - CARD_W + 1; x <= right.x - 8 && !hero; ++x) {
                for (int y = right.y - 6; y <= right.y + 6 && !hero; ++y) {
                    for (const auto& picture : pictures) {
                        if (lies_at(image, picture, x, y, right.x - x)) {
                            hero = picture.card + " " + right.picture->card;
                            deck = right.picture->deck;
                            break;
                        }
                    }
                }
            }
        }
        if (deck.empty() && !board.empty()) {
            deck = board.front().picture->deck;
        }
        std::cout << "{\"image\": " << feltwise::json_quote(path)
                  << ", \"hero\": " << (hero ? feltwise::json_quote(*hero) : std::string("null"))
                  << ", \"board\": " << feltwise::json_quote(joined(board)) << ", \"deck\": "
                  << (deck.empty() ? std::string("null") : feltwise::json_quote(deck)) << "}\n";
    }
    return status;
}
