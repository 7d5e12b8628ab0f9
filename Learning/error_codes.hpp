#pragma once
// Error codes of ERROR results. A failure of ours carries its code (feltwise::Error::code);
// for the others (texts of libraries, the machine, peers) the code comes from the wording.
//
// For a message, it is lower-cased and the rows of ERROR_CODE_TABLE are tried in order; the first
// row whose text occurs anywhere in it gives the code, and no match gives "UNKNOWN_ERROR". Message
// texts are therefore part of the interface: a changed wording changes the code.

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace feltwise::engine {

inline constexpr std::string_view UNKNOWN_ERROR_CODE = "UNKNOWN_ERROR";

// Text sought (lower case) and the code it gives, in the order tried.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 24> ERROR_CODE_TABLE{{
    {"manual confirmation failed or missing", "MANUAL_CONFIRMATION_FAILED"},
    {"missing required fields", "MISSING_REQUIRED_FIELDS"},
    {"field 'hero' cannot be null", "HERO_NULL"},
    {"invalid --input-json", "INVALID_INPUT_JSON"},
    {"input file not found", "INPUT_FILE_NOT_FOUND"},
    {"could not decode input file", "INPUT_FILE_DECODE_ERROR"},
    {"invalid json in file", "INPUT_FILE_INVALID_JSON"},
    {"invalid street", "INVALID_STREET"},
    {"invalid hero_action", "INVALID_HERO_ACTION"},
    {"invalid position", "INVALID_POSITION"},
    {"invalid variant", "INVALID_VARIANT"},
    // The word, a space and an apostrophe: "Street 'flop' expects ...", not "Field 'street' ...".
    {"street '", "INVALID_BOARD_COUNT"},
    {"invalid card format", "INVALID_CARD_FORMAT"},
    {"invalid card in hand/board", "INVALID_CARD"},
    {"invalid card:", "INVALID_CARD"},
    {"duplicate cards in input", "DUPLICATE_CARDS"},
    {"duplicate card between hero and board", "DUPLICATE_CARDS"},
    {"players must be between 2 and 10", "INVALID_PLAYERS"},
    {"players must be at least 2", "INVALID_PLAYERS"},
    {"texas hold'em requires exactly 2 hero cards", "INVALID_HERO_CARDS_COUNT"},
    {"omaha requires exactly 4 hero cards", "INVALID_HERO_CARDS_COUNT"},
    {"field 'pot' must be", "INVALID_POT"},
    {"field 'hero_stack' must be", "INVALID_HERO_STACK"},
    {"not enough cards for the requested simulation", "NOT_ENOUGH_CARDS"},
}};

std::string infer_error_code(std::string_view message);

// The code a caught failure carries, else the code of its message.
std::string error_code_of(const std::exception& failure);

} // namespace feltwise::engine
