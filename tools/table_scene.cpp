/*
 * Checks the scene options and turns them into a TableScene. Cards that were not given are dealt
 * from a shuffled deck of the remaining cards; a street is picked when neither a board nor a
 * street was given; opponent seats and folded opponents are chosen. Every random choice comes from
 * one mt19937_64 seeded with o.seed, drawn in this order: deck shuffle, street, seats, folds.
 * Changing which draws happen shifts all the later ones. truth_json writes a finished scene back
 * out as the JSON truth record.
 */
#include "tools/table_scene.hpp"

#include "platform/errors.hpp"

#include <algorithm>
#include <random>
#include <sstream>

namespace feltwise::tools {

namespace {

const std::string RANK_CHARS = "23456789TJQKA";
const std::string SUIT_CHARS = "cdhs";

// Reads whitespace-separated tokens. Each must be one rank character followed by one suit
// character from the strings above, and the match is case-sensitive, so "as" is rejected. Empty
// text gives an empty list.
std::vector<std::string> parse_card_list(const std::string& text) {
    std::vector<std::string> cards;
    std::istringstream in(text);
    std::string card;
    while (in >> card) {
        if (card.size() != 2 || RANK_CHARS.find(card[0]) == std::string::npos ||
            SUIT_CHARS.find(card[1]) == std::string::npos) {
            throw InputError("Invalid card: " + card);
        }
        cards.push_back(card);
    }
    return cards;
}

std::string join(const std::vector<std::string>& cards) {
    std::string out;
    for (const std::string& c : cards) {
        out += (out.empty() ? "" : " ") + c;
    }
    return out;
}

// Any board size other than 0, 3 or 4 maps to "river"; build_scene only lets 0, 3, 4 or 5 cards
// through.
std::string street_of(size_t board) {
    switch (board) {
    case 0:
        return "preflop";
    case 3:
        return "flop";
    case 4:
        return "turn";
    default:
        return "river";
    }
}

} // namespace

TableScene build_scene(const SceneOptions& o) {
    if (o.players < 2 || o.players > 8) {
        throw InputError("Players must be 2 to 8 (the client has eight seats)");
    }
    // Folded counts opponents only, so at most players - 1: with 4 players, --folded accepts 0 to
    // 3.
    if (o.folded && (*o.folded < 0 || *o.folded > o.players - 1)) {
        throw InputError("Folded seats must be 0 to " + std::to_string(o.players - 1) + ": " +
                         std::to_string(*o.folded));
    }
    if (o.width < 320 || o.height < 200 || o.width > 4096 || o.height > 4096) {
        throw InputError("Window size must be between 320x200 and 4096x4096");
    }
    if (o.hand_id.empty() || !std::all_of(o.hand_id.begin(), o.hand_id.end(),
                                          [](char c) { return c >= '0' && c <= '9'; })) {
        throw InputError("Hand id must be digits: " + o.hand_id);
    }
    if (o.pot < 0 || o.stack < 0) {
        throw InputError("Pot and stack must not be negative");
    }
    std::mt19937_64 rng(o.seed);
    TableScene s;
    s.width = o.width;
    s.height = o.height;
    s.pot = o.pot;
    s.stack = o.stack;
    s.hand_id = o.hand_id;
    s.felt = o.felt;
    s.seed = o.seed;

    std::vector<std::string> used;
    if (o.hero) {
        s.hero = parse_card_list(*o.hero);
        if (s.hero.size() != 2) {
            throw InputError("Hero needs exactly two cards: " + *o.hero);
        }
    }
    if (o.board) {
        s.board = parse_card_list(*o.board);
        // An empty --board string parses to no cards and is accepted, which gives a preflop table
        // rather than a dealt board.
        if (s.board.size() == 1 || s.board.size() == 2 || s.board.size() > 5) {
            throw InputError("Board needs 0, 3, 4 or 5 cards: " + *o.board);
        }
    }
    used = s.hero;
    used.insert(used.end(), s.board.begin(), s.board.end());
    for (size_t i = 0; i < used.size(); ++i) {
        for (size_t j = i + 1; j < used.size(); ++j) {
            if (used[i] == used[j]) {
                throw InputError("Duplicate card: " + used[i]);
            }
        }
    }

    // Deal what was not given from the rest of the deck.
    std::vector<std::string> deck;
    // The deck is built from all 52 cards minus those given, so at least 45 remain and the seven
    // dealt below always fit.
    for (char r : RANK_CHARS) {
        for (char su : SUIT_CHARS) {
            const std::string c{r, su};
            if (std::find(used.begin(), used.end(), c) == used.end()) {
                deck.push_back(c);
            }
        }
    }
    std::shuffle(deck.begin(), deck.end(), rng);
    size_t next = 0;
    if (!o.hero) {
        s.hero = {deck[next], deck[next + 1]};
        next += 2;
    }
    if (!o.board) {
        size_t n = 0;
        // rng() % 4 is drawn only when no street was given. Giving --street therefore also changes
        // the seats and folds that the same seed produces.
        const std::string street =
            o.street ? *o.street
                     : std::vector<std::string>{"preflop", "flop", "turn", "river"}[rng() % 4];
        if (street == "flop") {
            n = 3;
        } else if (street == "turn") {
            n = 4;
        } else if (street == "river") {
            n = 5;
        } else if (street != "preflop") {
            throw InputError("Unknown street: " + street);
        }
        for (size_t i = 0; i < n; ++i) {
            s.board.push_back(deck[next++]);
        }
    }

    // The hero sits in seat 1; the others take seats 2 to 8 at random.
    std::vector<int> others = {2, 3, 4, 5, 6, 7, 8};
    std::shuffle(others.begin(), others.end(), rng);
    s.seats = {1};
    // The shuffled list's first players - 1 entries join seat 1. For example, 3 players might give
    // {1, 5, 7} after sorting. Because seat 1 always sorts first, begin() + 1 below skips the
    // hero.
    s.seats.insert(s.seats.end(), others.begin(), others.begin() + (o.players - 1));
    std::sort(s.seats.begin(), s.seats.end());
    if (o.folded) {
        // Drawn after the seats so that a table without folds keeps its seats and cards.
        std::vector<int> opponents(s.seats.begin() + 1, s.seats.end());
        std::shuffle(opponents.begin(), opponents.end(), rng);
        // seat_cards is set whenever --folded was given, even as 0, so --folded 0 draws card backs
        // for every opponent.
        s.seat_cards = true;
        s.folded.assign(opponents.begin(), opponents.begin() + *o.folded);
        std::sort(s.folded.begin(), s.folded.end());
    }
    return s;
}

ordered_json truth_json(const TableScene& s, int image_width, int image_height, int window_x,
                        int window_y) {
    ordered_json j;
    // "players" counts every occupied seat, hero included.
    j["players"] = static_cast<int>(s.seats.size());
    j["street"] = street_of(s.board.size());
    j["hero"] = join(s.hero);
    j["board"] = s.board.empty() ? ordered_json(nullptr) : ordered_json(join(s.board));
    j["pot"] = s.pot;
    j["hero_stack"] = s.stack;
    j["hand_id"] = "#" + s.hand_id;
    j["seats"] = s.seats;
    j["felt"] = felt_name(s.felt);
    j["image"] = {{"width", image_width}, {"height", image_height}};
    j["window"] = {{"x", window_x}, {"y", window_y}, {"width", s.width}, {"height", s.height}};
    j["seed"] = s.seed;
    if (s.seat_cards) {
        j["folded"] = s.folded;
        // Only written when seat cards are drawn. It counts the hero plus the opponents still in
        // the hand: 6 seats with 2 folded give 4.
        j["players_in_hand"] = static_cast<int>(s.seats.size() - s.folded.size());
    }
    return j;
}

} // namespace feltwise::tools
