/*
 * Picks the screenshot reader and runs it. reading_provider decides which reader reads, from a
 * non-empty model override or else vision.provider, and both other functions call it so that they
 * agree on the reader. run_image_analysis first settles the model, then sends the image either to
 * the local reader with its client profile or to a vendor's vision model with a key taken from the
 * settings or the environment, and refuses any reading that is not a JSON object.
 * profile_for_unread_hero is asked after a reading and looks for an installed profile only when
 * the built-in local reader missed the hero's cards.
 */
#include "Corvale/reader_choice.hpp"

#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/poker_analyzer.hpp"
#include "Image2-Json/profile_store.hpp"
#include "platform/errors.hpp"
#include "platform/model_vendor.hpp"
#include "platform/text.hpp"

namespace feltwise::pipeline {

std::string reading_provider(const PipelineSettings& settings,
                             const std::optional<std::string>& model_override) {
    // An override that is present but empty counts as no override, so vision.provider decides.
    if (model_override && !model_override->empty()) {
        return provider_for_model(*model_override);
    }
    // Lower-cased so that "Claude" or "CLAUDE" in the settings compares equal to "claude" further
    // on.
    return ascii_lower(
        section_text_or(settings_section(settings, "vision"), "provider", DEFAULT_VISION_PROVIDER));
}

ordered_json run_image_analysis(const std::string& image_path, const PipelineSettings& settings,
                                const std::optional<std::string>& model_override,
                                const cv::Mat& decoded, const readers::LocalReadOptions& local) {
    const ordered_json& vision = settings_section(settings, "vision");
    const std::string provider = reading_provider(settings, model_override);
    std::string model;
    // The model is settled before the provider branch, so even the local reader fails with
    // "'model'" when there is no override and vision.model is absent or null.
    if (model_override && !model_override->empty()) {
        model = *model_override;
    } else {
        const auto found = vision.find("model");
        if (found == vision.end() || found->is_null()) {
            throw InputError("'model'");
        }
        model = value_text(*found);
    }

    ordered_json reading;
    if (provider == "local") {
        // "vision.profile": the client profile of the local reader (a name under profiles/ or
        // a folder); absent or empty, the built-in one.
        const auto profile = readers::resolve_profile(section_text(vision, "profile").value_or(""));
        // A built-in profile goes to analyze_with_local; a named profile goes to analyze_local
        // with the default tesseract probe. Both readers read the caller's decoded pixels.
        reading = profile->builtin ? readers::analyze_with_local(image_path, decoded, local)
                                   : readers::analyze_local(image_path, local,
                                                            readers::default_tesseract_probe(),
                                                            *profile, decoded);
    } else {
        const bool openai = provider == "openai";
        // Every provider but "openai" reads Anthropic's key (an unknown provider is refused
        // only once a key is found). A settings key that is the other vendor's key from the
        // environment is passed over: the load-time fill-in gives the vision section
        // OPENAI_API_KEY for every provider but "claude", and a model override may then choose
        // Anthropic.
        const char* variable = openai ? OPENAI_KEY_VARIABLE : ANTHROPIC_KEY_VARIABLE;
        std::string key = unless_other_vendors(
            section_text(vision, openai ? "openai_api_key" : "api_key").value_or(""), variable);
        // The environment is consulted only when the settings key is empty or was passed over as
        // the other vendor's key.
        if (key.empty()) {
            key = env_text(variable);
        }
        if (key.empty()) {
            throw InputError(std::string("Vision API key not set in settings.json and ") +
                             variable + " env var not found.");
        }
        // The vendor readers receive only the key and the model; no other vision setting is passed
        // to them.
        ordered_json cfg = ordered_json::object();
        cfg["api_key"] = key;
        cfg["model"] = model;
        if (provider == "claude") {
            reading = readers::analyze_with_claude(image_path, cfg);
        } else if (openai) {
            reading = readers::analyze_with_openai(image_path, cfg);
        } else {
            throw InputError("Unknown vision provider: '" + provider +
                             "'. Use 'claude', 'openai', or 'local'.");
        }
    }
    if (!reading.is_object()) {
        std::string shown = dump_line(reading);
        // Keeps the message short. A 250-character dump shows its first 200 characters followed by
        // "...".
        if (shown.size() > 200) {
            shown = shown.substr(0, 200) + "...";
        }
        throw RuntimeError("The screenshot reader returned " + kind_name(reading) +
                           " instead of a JSON object: " + shown);
    }
    return reading;
}

std::optional<std::string> profile_for_unread_hero(const std::string& image_path,
                                                   const PipelineSettings& settings,
                                                   const std::optional<std::string>& model_override,
                                                   const ordered_json& reading,
                                                   const cv::Mat& decoded, bool skip_crop) {
    const ordered_json& vision = settings_section(settings, "vision");
    const std::string provider = reading_provider(settings, model_override);
    const std::string profile = section_text(vision, "profile").value_or("");
    const auto hero = reading.find("hero");
    // Returns none for any provider other than "local", for a profile named other than "" or
    // "builtin", and for a reading whose "hero" is present and not null. For example, provider
    // "local" with profile "builtin" and {"hero": null} goes on to search the installed profiles.
    if (provider != "local" || !(profile.empty() || profile == "builtin") ||
        (hero != reading.end() && !hero->is_null())) {
        return std::nullopt;
    }
    return readers::profile_that_reads(image_path, decoded, skip_crop);
}

} // namespace feltwise::pipeline
