#pragma once
// ResultEnvelope: the top-level result of every front end, in three forms (keys in order):
//   OK     status "OK", result (a list of exactly one SimulationResult), then when given:
//          input (the input echo), analysis (strategy advice text), elapsed_ms (integer)
//   ERROR  status "ERROR", error_code, error_description (the failure's message, with any
//          ill-formed UTF-8 it quotes from the input replaced by U+FFFD)
//   BLOCK  status "BLOCK", reason "Manual confirmation failed or missing."
// Each form is an ordered_json object built by one function below.

#include "Learning/simulation.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace feltwise::engine {

inline constexpr std::string_view BLOCK_REASON = "Manual confirmation failed or missing.";

struct OkExtras {
    std::optional<ordered_json> input; // the input echo
    std::optional<std::string> analysis;
    std::optional<std::int64_t> elapsed_ms;
};

ordered_json make_ok_envelope(const SimulationResult& result, const OkExtras& extras = {});

// ERROR with the code infer_error_code gives for the message.
ordered_json make_error_envelope(const std::string& message);
// ERROR with a code set by the caller ("IMAGE_ANALYSIS_FAILED", "CONFIG_ERROR", ...).
ordered_json make_error_envelope(const std::string& code, const std::string& message);
// ERROR for a caught failure: the code it carries, else the code of its message.
ordered_json make_error_envelope(const std::exception& failure);

ordered_json make_block_envelope();

} // namespace feltwise::engine
