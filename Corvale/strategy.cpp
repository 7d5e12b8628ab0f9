#include "Corvale/strategy.hpp"

#include "Image2-Json/white_space.hpp"
#include "platform/anthropic_client.hpp"
#include "platform/errors.hpp"
#include "platform/openai_client.hpp"
#include "platform/real_format.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace feltwise::pipeline {

const std::string_view ULTRATHINK_SYSTEM =
    "You are an expert poker strategy advisor. Analyze the hand data and equity simulation "
    "results provided. Consider pot odds, implied odds, position, stack depth, and opponent "
    "tendencies. Provide a clear, actionable recommendation with concise reasoning. Focus on "
    "EV-optimal play.";

namespace {

constexpr std::string_view CLOSING_REQUEST =
    "Provide concise strategic advice: evaluate equity vs pot odds, consider position and stack "
    "depth, and recommend an action with reasoning.";

// A member's value as the prompt writes it, or `fallback` when it is absent or null (and, with
// `empty_too`, when it is the empty text).
std::string field(const ordered_json& hand, const char* key, const std::string& fallback,
                  bool empty_too = false) {
    if (!hand.is_object()) {
        return fallback;
    }
    const auto found = hand.find(key);
    if (found == hand.end() || found->is_null()) {
        return fallback;
    }
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        return empty_too && text.empty() ? fallback : text;
    }
    if (found->is_number_float()) {
        return format_real(found->get<double>());
    }
    return dump_line(*found);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string setting(const ordered_json& section, const char* key, const std::string& fallback) {
    const auto found = section.find(key);
    return found != section.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The other vendor's key from the environment is never sent: the settings' fill-in may hand
// the advice the vision key, which can be an OpenAI key while the advice goes to Anthropic.
std::string unless_other_vendors(const std::string& key, const char* other_variable) {
    const char* other = std::getenv(other_variable);
    return other != nullptr && *other != '\0' && key == other ? std::string() : key;
}

std::string claude_advice(const ordered_json& reply) {
    const auto content = reply.find("content");
    if (content == reply.end() || !content->is_array() || content->empty()) {
        return "";
    }
    const auto& block = content->front();
    if (!block.is_object() || !block.contains("text") || !block["text"].is_string()) {
        throw RuntimeError("Anthropic reply's first content block holds no text.");
    }
    return readers::strip_white_space(block["text"].get<std::string>());
}

std::string openai_advice(const ordered_json& reply) {
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty() &&
        choices->front().is_object()) {
        const auto& choice = choices->front();
        const auto message = choice.find("message");
        if (message != choice.end() && message->is_object()) {
            const auto content = message->find("content");
            if (content != message->end() && content->is_string()) {
                return readers::strip_white_space(content->get<std::string>());
            }
        }
    }
    throw RuntimeError("OpenAI reply carries no message content.");
}

} // namespace

std::string build_strategy_prompt(const ordered_json& hand_data,
                                  const engine::SimulationResult& equity) {
    const std::vector<std::string> lines = {
        "Analyze this poker hand and provide strategic advice.",
        "",
        "## Hand Data",
        "- Hero cards: " + field(hand_data, "hero", "?"),
        "- Board: " + field(hand_data, "board", "-", true),
        "- Street: " + field(hand_data, "street", "?"),
        "- Players: " + field(hand_data, "players", "?"),
        "- Position: " + field(hand_data, "position", "unknown", true),
        "- Pot: " + field(hand_data, "pot", "unknown"),
        "- Hero stack: " + field(hand_data, "hero_stack", "unknown"),
        "- Hero action: " + field(hand_data, "hero_action", "pending", true),
        "- Variant: " + field(hand_data, "variant", "texas_holdem"),
        "",
        "## Equity Simulation Results",
        "- Win%: " + format_real(equity.win_pct),
        "- Tie%: " + format_real(equity.tie_pct),
        "- Loss%: " + format_real(equity.loss_pct),
        "- Equity%: " + format_real(equity.equity_pct),
        "- Iterations: " + std::to_string(equity.iterations),
        "",
        std::string(CLOSING_REQUEST),
    };
    std::string prompt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            prompt += '\n';
        }
        prompt += lines[i];
    }
    return prompt;
}

std::string ultrathink(const ordered_json& hand_data, const engine::SimulationResult& equity,
                       const ordered_json& settings) {
    static const ordered_json empty = ordered_json::object();
    const ordered_json* section = &empty;
    if (settings.is_object() && settings.contains("ultrathink") &&
        settings["ultrathink"].is_object()) {
        section = &settings["ultrathink"];
    }
    const std::string provider = lower(setting(*section, "provider", "claude"));
    const std::string model = setting(*section, "model", DEFAULT_ADVICE_MODEL);
    std::string api_key = setting(*section, "api_key", "");
    if (provider == "claude") {
        api_key = unless_other_vendors(api_key, "OPENAI_API_KEY");
    } else if (provider == "openai") {
        api_key = unless_other_vendors(api_key, "ANTHROPIC_API_KEY");
    }
    if (api_key.empty()) {
        return "[Ultrathink skipped: no API key configured]";
    }
    const std::string prompt = build_strategy_prompt(hand_data, equity);
    if (provider == "claude") {
        ordered_json request = ordered_json::object();
        request["model"] = model;
        request["max_tokens"] = ADVICE_MAX_TOKENS;
        request["system"] = ULTRATHINK_SYSTEM;
        ordered_json message = ordered_json::object();
        message["role"] = "user";
        message["content"] = prompt;
        request["messages"] = ordered_json::array({message});
        const AnthropicClient client(api_key);
        return claude_advice(client.create_message(request));
    }
    if (provider == "openai") {
        ordered_json request = ordered_json::object();
        request["model"] = model;
        request["max_tokens"] = ADVICE_MAX_TOKENS;
        ordered_json system = ordered_json::object();
        system["role"] = "system";
        system["content"] = ULTRATHINK_SYSTEM;
        ordered_json user = ordered_json::object();
        user["role"] = "user";
        user["content"] = prompt;
        request["messages"] = ordered_json::array({system, user});
        const OpenAIClient client(api_key);
        return openai_advice(client.create_chat_completion(request));
    }
    return "[Ultrathink skipped: unknown provider '" + provider + "']";
}

} // namespace feltwise::pipeline
