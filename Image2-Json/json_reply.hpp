#pragma once
// Turning a vision model's reply text into a reading, and JSON text into a value with our own
// failure type.
//
// Reply handling: a reply that begins with a fence (three backticks) is cut at every fence and
// the second piece is kept (the text between the first two fences, or everything after a lone
// opening fence; text after the closing fence is dropped). A kept piece that begins with the
// lower-case letters "json" loses them, and surrounding white space is removed. Any other reply
// is parsed as a whole, so text before an opening fence makes the parse fail. The parsed value,
// whatever JSON it is (object, list, number), is the reading.

#include "platform/json_writer.hpp"

#include <string>
#include <string_view>

namespace feltwise::readers {

// Parses `text` as JSON; a syntax error fails with a JsonParseError carrying the parser's
// description of the failure and its position.
ordered_json parse_json_text(std::string_view text);

// The JSON text inside a reply (the fence rule above). `reply` is expected to be stripped of
// surrounding white space already.
std::string reply_json_text(std::string_view reply);

// parse_json_text(reply_json_text(reply)).
ordered_json parse_reply(std::string_view reply);

} // namespace feltwise::readers
