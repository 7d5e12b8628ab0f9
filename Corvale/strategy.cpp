/*
 * Builds the strategy prompt from the hand data and the equity results and sends it to the advice
 * vendor. field turns each hand member into prompt text with a fallback, and build_strategy_prompt
 * joins the fixed lines. ultrathink reads the "ultrathink" section and screens the key. It returns
 * a bracketed note when there is no key or the provider is unknown, and otherwise makes one
 * request through a client created for that call.
 */
#include "Corvale/strategy.hpp"

#include "Corvale/pipeline_settings.hpp"
#include "Image2-Json/white_space.hpp"
#include "platform/anthropic_client.hpp"
#include "platform/model_vendor.hpp"
#include "platform/openai_client.hpp"
#include "platform/real_format.hpp"
#include "platform/text.hpp"

#include <vector>

namespace feltwise::pipeline {

// The same system text is sent to both vendors, as the system part of the Anthropic request and of
// the OpenAI chat request.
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
    // Hand data that is not an object gives every fallback; an array, for example, yields "Hero
    // cards: ?".
    if (!hand.is_object()) {
        return fallback;
    }
    const auto found = hand.find(key);
    if (found == hand.end() || found->is_null()) {
        return fallback;
    }
    const std::string text = value_text(*found);
    // Only an empty text is replaced, and only where empty_too is set. A board of "" prints "-
    // Board: -", while a hero of "" prints "- Hero cards: " with nothing after it.
    return empty_too && found->is_string() && text.empty() ? fallback : text;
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
    // A line feed goes before every line but the first, so the 21 lines give 20 line feeds and
    // none at the end.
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
    const ordered_json& section = settings_section(settings, "ultrathink");
    const std::string provider =
        ascii_lower(section_text_or(section, "provider", DEFAULT_ADVICE_PROVIDER));
    const std::string model = section_text_or(section, "model", DEFAULT_ADVICE_MODEL);
    std::string api_key = section_text_or(section, "api_key", "");
    // The other vendor's key from the environment is never sent: the settings' fill-in may hand
    // the advice the vision key, which can be an OpenAI key while the advice goes to Anthropic.
    if (provider == "claude" || provider == "openai") {
        // Screening applies only to the two known vendors, since key_variable is asked only for
        // them. The key check comes before the provider check, so an unknown provider with no key
        // gets the no-key note.
        api_key = unless_other_vendors(api_key, key_variable(provider));
    }
    if (api_key.empty()) {
        return "[Ultrathink skipped: no API key configured]";
    }
    const std::string prompt = build_strategy_prompt(hand_data, equity);
    if (provider == "claude") {
        // A client is made for each call and nothing is kept between hands.
        const AnthropicClient client(api_key);
        const auto advice = AnthropicClient::reply_text(client.create_message(
            AnthropicClient::message_request(model, ADVICE_MAX_TOKENS, ULTRATHINK_SYSTEM, prompt)));
        // When the Anthropic reply yields no text, the advice is the empty string rather than a
        // failure. The OpenAI reply text is stripped directly.
        return advice ? readers::strip_white_space(*advice) : std::string();
    }
    if (provider == "openai") {
        const OpenAIClient client(api_key);
        return readers::strip_white_space(OpenAIClient::reply_text(client.create_chat_completion(
            OpenAIClient::chat_request(model, ADVICE_MAX_TOKENS, ULTRATHINK_SYSTEM, prompt))));
    }
    // Reached only with a key, since an empty key has already returned the no-key note.
    return "[Ultrathink skipped: unknown provider '" + provider + "']";
}

} // namespace feltwise::pipeline
