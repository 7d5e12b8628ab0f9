#pragma once
// Strategy advice ("ultrathink"): after the simulation, a language model of Anthropic or OpenAI
// is asked for short, actionable advice on the hand. The prompt is built from the HandInput
// (its street already corrected by the board count) and the SimulationResult.
//
// The advice settings are the "ultrathink" section of PipelineSettings: provider (default
// "claude", any case), api_key (default empty) and model (default "claude-sonnet-4-6"). A
// missing key and an unknown provider are not failures: a bracketed note is returned as the
// advice. Failures of the vendor client propagate; the pipeline stores them as
// "[Ultrathink error: {message}]". A key equal to the other vendor's environment variable (the
// vision key the fill-in may have handed over) counts as no key.

#include "Learning/simulation.hpp"
#include "platform/json_writer.hpp"

#include <string>
#include <string_view>

namespace feltwise::pipeline {

extern const std::string_view ULTRATHINK_SYSTEM;

inline constexpr const char* DEFAULT_ADVICE_MODEL = "claude-sonnet-4-6";
inline constexpr int ADVICE_MAX_TOKENS = 1024;

// The advice prompt: 21 lines joined by line feeds, no line feed after the last. Integers are
// written in plain decimal and reals by format_real; absent values as "?", "-", "unknown" or
// "pending" as each line says.
std::string build_strategy_prompt(const ordered_json& hand_data,
                                  const engine::SimulationResult& equity);

// The advice text for the hand: one request to the configured vendor, with a client made for
// this call. Returns "[Ultrathink skipped: no API key configured]" without a key and
// "[Ultrathink skipped: unknown provider '{provider}']" for a provider other than "claude" and
// "openai".
std::string ultrathink(const ordered_json& hand_data, const engine::SimulationResult& equity,
                       const ordered_json& settings);

} // namespace feltwise::pipeline
