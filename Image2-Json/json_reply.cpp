/*
 * Takes the JSON out of a model reply and parses it. For example, a fenced reply
 * "```json\n{"a":1}\n```" is cut down to {"a":1} before parsing, while an unfenced reply goes to
 * the parser unchanged.
 */
#include "Image2-Json/json_reply.hpp"

#include "Image2-Json/white_space.hpp"
#include "platform/errors.hpp"
#include "platform/json_reader.hpp"

namespace feltwise::readers {

namespace {

constexpr std::string_view FENCE = "```";

} // namespace

ordered_json parse_json_text(std::string_view text) {
    return json::parse(text);
}

std::string reply_json_text(std::string_view reply) {
    if (reply.substr(0, FENCE.size()) != FENCE) {
        return std::string(reply);
    }
    std::string_view kept = reply.substr(FENCE.size());
    const auto closing = kept.find(FENCE);
    if (closing != std::string_view::npos) {
        kept = kept.substr(0, closing);
    }
    // Only the exact lower-case prefix is removed, so a piece starting "JSON" keeps it and the
    // parse then fails.
    if (kept.substr(0, 4) == "json") {
        kept.remove_prefix(4);
    }
    return strip_white_space(kept);
}

ordered_json parse_reply(std::string_view reply) {
    return parse_json_text(reply_json_text(reply));
}

} // namespace feltwise::readers
