/*
 * Builds the JSON record of a hand from its parsed fields, an echo of such a record with the hero
 * and board cards passed in separately, and a space-separated text of a card list. make_input_echo
 * reads the record only through record_member, so a record lacking any member still yields a
 * complete echo.
 */
#include "Learning/hand_input.hpp"

namespace feltwise::engine {
namespace {

// An empty optional becomes JSON null, so every optional key is still written to the record.
template <typename T> ordered_json or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

} // namespace

// A missing key reads as null instead of failing.
ordered_json record_member(const ordered_json& record, const char* key) {
    const auto found = record.find(key);
    return found == record.end() ? ordered_json(nullptr) : *found;
}

ordered_json make_hand_input(const HandFields& fields) {
    ordered_json record = ordered_json::object();
    record["players"] = fields.players;
    record["street"] = fields.street;
    record["hero"] = fields.hero;
    record["board"] = fields.board;
    record["pot"] = or_null(fields.pot);
    record["hero_stack"] = or_null(fields.hero_stack);
    record["hero_action"] = or_null(fields.hero_action);
    record["position"] = or_null(fields.position);
    record["variant"] = fields.variant;
    // Ranges are written only when there are some; the echo copies them only when present, so an
    // empty list never appears in either.
    if (!fields.ranges.empty()) {
        record["ranges"] = fields.ranges;
    }
    return record;
}

ordered_json make_input_echo(const ordered_json& hand_input,
                             const std::vector<std::string>& hero_cards,
                             const std::vector<std::string>& board_cards) {
    ordered_json echo = ordered_json::object();
    echo["variant"] = record_member(hand_input, "variant");
    echo["players"] = record_member(hand_input, "players");
    echo["street"] = record_member(hand_input, "street");
    echo["hero"] = ordered_json(hero_cards);
    // Starting from an empty array makes an empty board echo as [] rather than null.
    echo["board"] = ordered_json::array();
    for (const auto& card : board_cards) {
        echo["board"].push_back(card);
    }
    echo["pot"] = record_member(hand_input, "pot");
    echo["hero_stack"] = record_member(hand_input, "hero_stack");
    echo["hero_action"] = record_member(hand_input, "hero_action");
    echo["position"] = record_member(hand_input, "position");
    if (const auto ranges = hand_input.find("ranges"); ranges != hand_input.end()) {
        echo["ranges"] = *ranges;
    }
    return echo;
}

std::string card_list_text(const ordered_json& cards) {
    std::string text;
    // Anything but an array gives empty text; each card is rendered by value_text, with single
    // spaces between cards.
    if (!cards.is_array()) {
        return text;
    }
    for (const auto& card : cards) {
        if (!text.empty()) {
            text += ' ';
        }
        text += value_text(card);
    }
    return text;
}

} // namespace feltwise::engine
