#pragma once
// The vision-model analyzer: reads a poker-table screenshot by sending it, with SYSTEM_PROMPT
// and USER_TEXT, to Anthropic's or OpenAI's vision model and returns the parsed reply as the
// TableReading (see table_reading.hpp and json_reply.hpp).
//
// Each call builds its own vendor client from the key it is given; nothing survives from one
// call to the next. One request per reading, no retry; the vendor client's failures pass
// through with their own messages.

#include "platform/json_writer.hpp"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::readers {

// The fixed instruction: 30 lines joined by line feeds, no line feed after the last.
extern const std::string_view SYSTEM_PROMPT;

// The text sent beside the image in every request.
inline constexpr std::string_view USER_TEXT =
    "Analyze this poker table screenshot and return JSON.";

// Upper bound of the reply in tokens.
inline constexpr int MAX_TOKENS = 1024;

// The Messages request body for a prepared image (Base64 PNG) and a model.
ordered_json claude_request(const ordered_json& model, const std::string& image_base64,
                            const std::string& media_type);

// The Chat Completions request body for a prepared image and a model.
ordered_json openai_request(const ordered_json& model, const std::string& image_base64,
                            const std::string& media_type);

// The reading inside a vendor's parsed reply: the text of its first content block (Anthropic)
// or of its first choice's message (OpenAI), parsed as JSON. Throws RuntimeError for a reply
// without such text and JsonParseError for text that is not JSON. An object reading gets
// "players_in_hand": null (set, or appended): the prompt does not ask for it.
ordered_json claude_reading(const ordered_json& reply);
ordered_json openai_reading(const ordered_json& reply);

// Reads the screenshot with Anthropic's Messages API. `cfg` holds "api_key" and "model"
// (further members are ignored). The image is not looked for first: a missing or undecodable
// file fails in the decoder, before any request.
ordered_json analyze_with_claude(const std::string& image_path, const ordered_json& cfg);

// Reads the screenshot with OpenAI's Chat Completions API; `cfg` as above.
ordered_json analyze_with_openai(const std::string& image_path, const ordered_json& cfg);

// Loads config.json (config_loader::load), checks that the image exists ("Image not found: "
// + path) and calls the reader its provider names.
ordered_json analyze(const std::string& image_path);

// The poker_analyzer command line: arguments after the program name; the reading on `out`,
// usage on `out`, failures on `err`. Returns the exit status (0 or 1).
int run_poker_analyzer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace feltwise::readers
