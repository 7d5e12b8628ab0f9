/*
 * Reads a poker-table screenshot through a vision model and returns the parsed reading. analyze
 * loads the configuration, checks that the image exists and picks the vendor from the lower-cased
 * "provider" text. analyze_with_claude and analyze_with_openai each build a client from api_key,
 * encode the image, build a request from SYSTEM_PROMPT, the image block and the user text block,
 * send it, and turn the reply into a reading. Turning a reply into a reading takes the first text,
 * strips white space, parses it as JSON and sets players_in_hand to null on objects.
 * run_poker_analyzer wraps all this for the command line, writing each failure to err with exit
 * status 1; no state is kept between calls.
 */
#include "Image2-Json/poker_analyzer.hpp"
#include "platform/text.hpp"

#include "Image2-Json/config_loader.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/json_reply.hpp"
#include "Image2-Json/white_space.hpp"
#include "platform/anthropic_client.hpp"
#include "platform/errors.hpp"
#include "platform/openai_client.hpp"

#include <cctype>
#include <filesystem>
#include <ostream>

namespace feltwise::readers {

const std::string_view SYSTEM_PROMPT =
    "You are a poker table analyzer.\n"
    "Analyze the poker table screenshot and return ONLY a valid JSON object with NO additional "
    "text, markdown, or explanation.\n"
    "\n"
    "Required JSON format:\n"
    "{\n"
    "  \"players\": <number of players at table>,\n"
    "  \"street\": \"<preflop|flop|turn|river>\",\n"
    "  \"hero\": \"<hero hole cards, e.g. 'As Kd'>\",\n"
    "  \"board\": \"<community cards or null if preflop, e.g. 'Th 7c 2d'>\",\n"
    "  \"pot\": <pot size as float>,\n"
    "  \"hero_stack\": <hero stack as float>,\n"
    "  \"hero_action\": \"<fold|call|raise|check|null if pending>\",\n"
    "  \"position\": \"<BTN|SB|BB|UTG|MP|CO|null if unknown>\",\n"
    "  \"hand_id\": \"<hand ID string or null>\",\n"
    "  \"stakes\": \"<stakes string e.g. '\u20ac0.01/\u20ac0.02' or null>\",\n"
    "  \"best_hand\": \"<best hand description or null>\"\n"
    "}\n"
    "\n"
    "IMPORTANT - Reading community cards (board):\n"
    "- The board cards are the face-up cards dealt in the CENTER of the table.\n"
    "- On flop there are exactly 3 board cards, on turn 4, on river 5.\n"
    "- If you detect the street is flop/turn/river, you MUST also read the board cards - they "
    "are always visible in the center.\n"
    "- Do NOT confuse board cards with player hole cards or discarded cards.\n"
    "- If cards appear face-up in the middle of the table, those ARE the board cards.\n"
    "\n"
    "Card notation: rank + suit (A=Ace, K=King, Q=Queen, J=Jack, T=Ten, 9-2)\n"
    "Suits: s=spades, h=hearts, d=diamonds, c=clubs\n"
    "Example: As=Ace of spades, Kd=King of diamonds\n"
    "\n"
    "Return ONLY the JSON object, nothing else.";

namespace {

// Only a JSON string is accepted. A missing key, or a number in its place, gives InputError before
// any client is built or any file is read.
std::string api_key_of(const ordered_json& cfg) {
    const auto it = cfg.find("api_key");
    if (it == cfg.end() || !it->is_string()) {
        throw InputError("The vision call configuration has no api_key text.");
    }
    return it->get<std::string>();
}

// Any non-null value is returned, not only a string, so the model goes to the request builders
// unchecked. The reference stays valid as long as cfg lives.
const ordered_json& model_of(const ordered_json& cfg) {
    const auto it = cfg.find("model");
    if (it == cfg.end() || it->is_null()) {
        throw InputError("The vision call configuration has no model.");
    }
    return *it;
}

// The text of the first content block; a reply without content blocks is a failure of its own,
// not a reading that fails to parse.
std::string claude_reply_text(const ordered_json& reply) {
    const auto text = AnthropicClient::reply_text(reply);
    if (!text) {
        throw RuntimeError("Anthropic reply holds no content.");
    }
    return strip_white_space(*text);
}

// Unlike the Anthropic path, no empty-reply check is made here; what a reply without choices does
// is left to OpenAIClient::reply_text.
std::string openai_reply_text(const ordered_json& reply) {
    return strip_white_space(OpenAIClient::reply_text(reply));
}

// The text block or part that follows the image in both vendors' requests.
ordered_json user_text_block() {
    // Both request builders put this block second, after the image, in the content array.
    ordered_json text = ordered_json::object();
    text["type"] = "text";
    text["text"] = USER_TEXT;
    return text;
}

} // namespace

// The Base64 data sits under image.source with type "base64" and the caller's media type, next to
// the shared text block.
ordered_json claude_request(const ordered_json& model, const std::string& image_base64,
                            const std::string& media_type) {
    ordered_json source = ordered_json::object();
    source["type"] = "base64";
    source["media_type"] = media_type;
    source["data"] = image_base64;
    ordered_json image = ordered_json::object();
    image["type"] = "image";
    image["source"] = std::move(source);
    return AnthropicClient::message_request(
        model, MAX_TOKENS, SYSTEM_PROMPT,
        ordered_json::array({std::move(image), user_text_block()}));
}

// OpenAI takes the image as a data URL, so the media type and the Base64 text are joined into one
// string. For a PNG it begins "data:image/png;base64,".
ordered_json openai_request(const ordered_json& model, const std::string& image_base64,
                            const std::string& media_type) {
    ordered_json url = ordered_json::object();
    url["url"] = "data:" + media_type + ";base64," + image_base64;
    ordered_json image = ordered_json::object();
    image["type"] = "image_url";
    image["image_url"] = std::move(url);
    return OpenAIClient::chat_request(model, MAX_TOKENS, SYSTEM_PROMPT,
                                      ordered_json::array({std::move(image), user_text_block()}));
}

namespace {

// The prompt does not ask which seats still hold cards, so a model's reading never tells.
ordered_json without_hand_count(ordered_json reading) {
    // A non-object reading, such as a bare array, is returned unchanged so the caller can report
    // its type. On an object the key is overwritten if the model sent one; otherwise it is
    // appended last, since ordered_json keeps insertion order.
    if (reading.is_object()) {
        reading["players_in_hand"] = nullptr;
    }
    return reading;
}

} // namespace

// Text extraction can throw RuntimeError and parse_reply can throw JsonParseError;
// run_poker_analyzer reports the two differently.
ordered_json claude_reading(const ordered_json& reply) {
    return without_hand_count(parse_reply(claude_reply_text(reply)));
}

ordered_json openai_reading(const ordered_json& reply) {
    return without_hand_count(parse_reply(openai_reply_text(reply)));
}

// The key and the model are checked before encode_image runs, so a bad configuration fails before
// the image file is touched.
ordered_json analyze_with_claude(const std::string& image_path, const ordered_json& cfg) {
    const AnthropicClient client(api_key_of(cfg));
    const auto& model = model_of(cfg);
    const auto [data, media_type] = encode_image(image_path);
    return claude_reading(client.create_message(claude_request(model, data, media_type)));
}

ordered_json analyze_with_openai(const std::string& image_path, const ordered_json& cfg) {
    const OpenAIClient client(api_key_of(cfg));
    const auto& model = model_of(cfg);
    const auto [data, media_type] = encode_image(image_path);
    return openai_reading(client.create_chat_completion(openai_request(model, data, media_type)));
}

// The configuration is loaded before the image check, so a bad config is reported even when the
// image is missing. The error_code overload keeps exists from throwing, and a failed query counts
// as not found.
ordered_json analyze(const std::string& image_path) {
    const ordered_json config = config_loader::load();
    std::error_code ec;
    if (!std::filesystem::exists(image_path, ec)) {
        throw NotFoundError("Image not found: " + image_path);
    }
    // Only "claude", in any letter case, picks Anthropic. Every other provider text, a misspelling
    // included, goes to OpenAI.
    const std::string provider = ascii_lower(config["provider"].get<std::string>());
    return provider == "claude" ? analyze_with_claude(image_path, config)
                                : analyze_with_openai(image_path, config);
}

int run_poker_analyzer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // With no image argument the usage goes to out, not err, and the status is still 1.
    if (args.empty()) {
        out << "Usage: poker_analyzer <image_path>\n"
            << "Example: poker_analyzer screenshot.png\n";
        return 1;
    }
    try {
        const ordered_json reading = analyze(args.front());
        // Valid JSON that is not an object still fails. Its dump is cut to 200 characters plus
        // "..." so a long reply stays one short line.
        if (!reading.is_object()) {
            std::string shown = dump_line(reading);
            if (shown.size() > 200) {
                shown = shown.substr(0, 200) + "...";
            }
            err << "Error: The screenshot reader returned " << reading.type_name()
                << " instead of a JSON object: " << shown << '\n';
            return 1;
        }
        out << dump_pretty(reading) << '\n';
        return 0;
    } catch (const JsonParseError& error) {
        err << "Error: Could not parse JSON response: " << error.what() << '\n';
    } catch (const std::exception& error) {
        err << "Error: " << error.what() << '\n';
    }
    return 1;
}

} // namespace feltwise::readers
