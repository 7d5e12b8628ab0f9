#pragma once
// The choice of screenshot reader and the call to it: the settings' vision.provider or a model
// override names the reader (a vision model of Anthropic or OpenAI, or the local reader with
// its client profile), the vendor's key comes from the settings or the environment, and the
// reader's TableReading comes back.

#include "Corvale/pipeline_settings.hpp"
#include "Image2-Json/local_read_options.hpp"
#include "platform/json_writer.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>

namespace feltwise::pipeline {

// The provider that reads: a model override's (non-empty) by provider_for_model, else the
// settings' vision.provider (default "claude") in lower case.
std::string reading_provider(const PipelineSettings& settings,
                             const std::optional<std::string>& model_override);

// Chooses and calls a screenshot reader and returns its TableReading, which must be a JSON
// object. The reader is reading_provider's; "local" needs no key. Failures: "'model'" when no
// model is known, "Vision API key not set in settings.json and {variable} env var not found.",
// "Unknown vision provider: '{provider}'. Use 'claude', 'openai', or 'local'.", a reading that
// is not a JSON object, and every failure of the reader itself.
//
// Keys: OpenAI takes vision.openai_api_key, else OPENAI_API_KEY; Anthropic takes vision.api_key,
// else ANTHROPIC_API_KEY. A settings key equal to the other vendor's environment variable is
// passed over (the fill-in can give vision.api_key the OpenAI key), so that no vendor ever
// receives the other vendor's key.
//
// `decoded`: the image of the file, already decoded by the caller as 8-bit BGR pixels; the local
// reader then reads those (the file must still exist), the vision-model readers send the file.
// `local`: how the local reader reads (the vision-model readers ignore it).
ordered_json run_image_analysis(const std::string& image_path, const PipelineSettings& settings,
                                const std::optional<std::string>& model_override = std::nullopt,
                                const cv::Mat& decoded = cv::Mat(),
                                const readers::LocalReadOptions& local = {});

// When the reading came from the local reader's built-in profile (no "vision.profile", and the
// local provider or model override) and holds no hero cards: the name of the first installed
// profile that reads the hero's cards from the image (readers::profile_that_reads), else none.
std::optional<std::string> profile_for_unread_hero(const std::string& image_path,
                                                   const PipelineSettings& settings,
                                                   const std::optional<std::string>& model_override,
                                                   const ordered_json& reading,
                                                   const cv::Mat& decoded = cv::Mat(),
                                                   bool skip_crop = false);

} // namespace feltwise::pipeline
