/*
 * Reads config.json into an ordered JSON object, checks its shape and fills in the key and model
 * the rest of the reader needs. load(path) runs its checks in a fixed order: existence, file type,
 * readability, JSON parsing, top-level object, provider, key and finally model. An API key is
 * taken from the environment only when the file's key is blank, and a model from DEFAULTS only
 * when the file names none. Members other than these three are passed through untouched.
 */
#include "Image2-Json/config_loader.hpp"

#include "Image2-Json/json_reply.hpp"
#include "Image2-Json/white_space.hpp"
#include "platform/errors.hpp"
#include "platform/model_vendor.hpp"
#include "platform/project_root.hpp"
#include "platform/text.hpp"

#include <fstream>
#include <sstream>

namespace feltwise::readers::config_loader {

namespace {

// The provider member as text: missing or null give "", other non-texts their JSON text.
std::string provider_text(const ordered_json& config) {
    // A number such as 5 comes back as "5", so the provider check later reports "Invalid provider
    // '5'".
    const auto it = config.find("provider");
    if (it == config.end() || it->is_null()) {
        return "";
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool key_is_blank(const ordered_json& config) {
    const auto it = config.find("api_key");
    if (it == config.end() || it->is_null()) {
        return true;
    }
    // Unlike a missing or null key, a key of the wrong type is an error here rather than a reason
    // to use the environment.
    if (!it->is_string()) {
        throw InputError("Invalid api_key in config.json: it must be a text.");
    }
    return strip_white_space(it->get<std::string>()).empty();
}

bool model_is_missing(const ordered_json& config) {
    const auto it = config.find("model");
    // A model that is present but not a string counts as given and is kept unchanged.
    return it == config.end() || it->is_null() ||
           (it->is_string() && it->get<std::string>().empty());
}

std::string_view default_model(std::string_view provider) {
    for (const auto& [name, model] : DEFAULTS) {
        if (name == provider) {
            return model;
        }
    }
    // Never reached from load, which checks the provider before asking for its model.
    return {};
}

} // namespace

std::filesystem::path config_path() {
    return project_root() / "Image2-Json" / "config.json";
}

ordered_json load() {
    return load(config_path());
}

ordered_json load(const std::filesystem::path& path) {
    // Both filesystem checks use `ec`, so a failing check reads as false instead of throwing; a
    // path that cannot be checked is reported as not found.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw NotFoundError("Config file not found: " + path.string() +
                            "\nPlease copy config.example.json to config.json and fill in your "
                            "API key.");
    }
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw RuntimeError("Cannot read config file: " + path.string() + " is not a file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw RuntimeError("Cannot read config file: " + path.string());
    }
    std::ostringstream text;
    text << file.rdbuf();
    ordered_json config;
    try {
        // Any parse failure is turned into an InputError naming the file.
        config = parse_json_text(text.str());
    } catch (const JsonParseError& error) {
        // Reported as a broken file, not as a vision reply that failed to parse.
        throw InputError("Invalid JSON in config file " + path.string() + ": " + error.what());
    }
    if (!config.is_object()) {
        throw InputError("Invalid config file " + path.string() +
                         ": its top level must be a JSON object, got " +
                         std::string(config.type_name()) + ".");
    }

    // A missing provider becomes "", which fails the check that follows with "Invalid provider
    // ''".
    const std::string provider = ascii_lower(provider_text(config));
    if (provider != "claude" && provider != "openai") {
        throw InputError("Invalid provider '" + provider + "'. Must be 'claude' or 'openai'.");
    }

    // The provider is checked first because it decides which environment variable supplies the
    // key.
    if (key_is_blank(config)) {
        const char* variable = key_variable(provider);
        const std::string value = env_text(variable);
        if (value.empty()) {
            throw InputError(std::string("API key not set in config.json and ") + variable +
                             " env var not found.");
        }
        // This overwrites a null, empty or white-space key in the returned object; the file on
        // disk is left unchanged.
        config["api_key"] = value;
    }

    if (model_is_missing(config)) {
        config["model"] = std::string(default_model(provider));
    }
    return config;
}

} // namespace feltwise::readers::config_loader
