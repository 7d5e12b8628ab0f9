#pragma once
// What an /analyze form asks for: the override record, the model override and the
// per-request keys, and the settings one request runs with.

#include "Corvale/pipeline.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace feltwise::pipeline {

// The text fields of an /analyze form, as they arrived (absent fields are not in the map).
using FormFields = std::vector<std::pair<std::string, std::string>>;

// The override record, model override and per-request keys an /analyze form asks for. Numbers
// read as the hand fields read them (Learning/hand_fields.hpp), reals only when finite; one
// that does not convert throws InputError naming the field, with code INVALID_FIELD.
struct AnalyzeRequest {
    PipelineOptions options;
    std::optional<std::string> model;
    std::optional<std::string> anthropic_api_key;
    std::optional<std::string> openai_api_key;
    std::optional<std::int64_t> iterations; // as asked, before any limit
    std::optional<std::string> profile;     // name of an installed client profile
};
AnalyzeRequest parse_analyze_fields(const FormFields& fields);

// The settings one request runs with: a deep copy holding the request's keys when it brings
// any, else nullptr (the shared settings are used as they are).
std::unique_ptr<PipelineSettings> settings_with_request_keys(const PipelineSettings& shared,
                                                             const AnalyzeRequest& request);

} // namespace feltwise::pipeline
