/*
 * Builds the record a reader of our own returns, writing the twelve members in the same sequence
 * as TABLE_READING_MEMBERS, with every absent optional value written as JSON null.
 */
#include "Image2-Json/table_reading.hpp"

namespace feltwise::readers {

namespace {

// An absent text becomes null rather than an empty string, so a consumer can tell a value that was
// not read from an empty one.
ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

} // namespace

ordered_json TableReading(const TableReadingValues& values) {
    ordered_json reading = ordered_json::object();
    reading["players"] = values.players;
    reading["street"] = values.street;
    reading["hero"] = text_or_null(values.hero);
    reading["board"] = text_or_null(values.board);
    reading["pot"] = values.pot;
    reading["hero_stack"] = values.hero_stack;
    reading["hero_action"] = text_or_null(values.hero_action);
    reading["position"] = text_or_null(values.position);
    reading["hand_id"] = text_or_null(values.hand_id);
    reading["stakes"] = text_or_null(values.stakes);
    reading["best_hand"] = text_or_null(values.best_hand);
    // This member is an optional int, so it cannot go through text_or_null; null means the seats
    // still holding cards could not be counted.
    reading["players_in_hand"] =
        values.players_in_hand ? ordered_json(*values.players_in_hand) : ordered_json(nullptr);
    return reading;
}

} // namespace feltwise::readers
