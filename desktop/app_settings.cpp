/*
 * Reads, merges and writes the desktop settings record. settings_file fixes the path once under
 * its own mutex. load_app_settings copies the defaults, opens the folder, parses the file and lays
 * its members over them, revealing secret strings through the codec. save_app_settings puts the
 * default keys first, protects non-empty secrets and hands the text to write_file_atomically.
 * update_app_settings holds the recursive settings_lock across load, change and save, so another
 * writer using that lock cannot slip in between.
 */
#include "desktop/app_settings.hpp"

#include "desktop/atomic_file.hpp"
#include "desktop/private_files.hpp"
#include "desktop/secret_store.hpp"
#include "platform/errors.hpp"
#include "platform/json_reader.hpp"
#include "platform/project_root.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

// Guards only the chosen path, not the file's content, so settings_file may be called while
// settings_lock is held.
std::mutex& file_name_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty until the first settings_file or set_settings_file call; once set, settings_file returns
// it unchanged.
std::optional<fs::path>& chosen_file() {
    static std::optional<fs::path> file;
    return file;
}

// Only keys that match here pass through the codec on load.
bool is_secret(const std::string& key) {
    for (const char* member : SECRET_MEMBERS) {
        if (key == member) {
            return true;
        }
    }
    return false;
}

} // namespace

const AppSettings& default_settings() {
    // Built once on first use; callers take copies, so the defaults themselves never change.
    static const AppSettings defaults = [] {
        AppSettings record = AppSettings::object();
        record["anthropic_api_key"] = "";
        record["openai_api_key"] = "";
        record["model"] = DEFAULT_MODEL;
        record["variant"] = DEFAULT_VARIANT;
        record["iterations"] = DEFAULT_ITERATIONS;
        return record;
    }();
    return defaults;
}

fs::path settings_file() {
    const std::lock_guard<std::mutex> guard(file_name_mutex());
    // A path given to set_settings_file before this first call is kept, and no folder is made.
    if (!chosen_file()) {
        if (const auto& tree = project_tree()) {
            chosen_file() = *tree / "desktop" / "settings.json";
        } else {
            // The installed program's own folder is not writable; the user's config folder is
            // made private (0700) on first use so that the first save can write into it.
            const fs::path dir = user_config_folder() / "feltwise";
            try {
                make_private_folders(dir);
            } catch (const Error&) {
                // The first save names the folder it cannot write.
            }
            chosen_file() = dir / "settings.json";
        }
    }
    return *chosen_file();
}

void set_settings_file(const fs::path& path) {
    const std::lock_guard<std::mutex> guard(file_name_mutex());
    chosen_file() = path;
}

std::recursive_mutex& settings_lock() {
    static std::recursive_mutex lock;
    return lock;
}

AppSettings load_app_settings() {
    return load_app_settings(default_secret_codec());
}

AppSettings load_app_settings(SecretCodec& codec) {
    const std::lock_guard<std::recursive_mutex> guard(settings_lock());
    const fs::path path = settings_file();
    AppSettings record = default_settings();
    // The folder is checked once opened: settings from a folder that another user can write
    // are refused, as the save would refuse to write there.
    const FileDescriptor dir = open_private_folder(
        path.has_parent_path() ? path.parent_path() : fs::path("."), "the settings folder");
    // A folder that is absent or refused yields the plain defaults, and nothing is created.
    if (!dir) {
        return record;
    }
    const std::optional<std::string> read = read_file_in_folder(dir, path);
    // A missing file likewise yields the defaults.
    if (!read) {
        return record;
    }
    const std::string& text = *read;
    ordered_json file;
    // The JSON reader would skip a byte-order mark; the file is plain UTF-8 without one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        throw JsonParseError("Invalid JSON in " + path.string() +
                             ": unexpected UTF-8 byte-order mark at line 1, column 1.");
    }
    try {
        file = json::parse(text);
    } catch (const JsonParseError& e) {
        throw JsonParseError("Invalid JSON in " + path.string() + ": " + e.what());
    }
    if (!file.is_object()) {
        throw InputError("The settings file " + path.string() + " must hold a JSON object.");
    }
    // For a file {"variant": "omaha", "debug": true}, variant is replaced in its default slot and
    // debug follows iterations. A secret that is not a string, such as null, is copied as it is.
    for (auto& [key, value] : file.items()) {
        if (is_secret(key) && value.is_string()) {
            record[key] = codec.reveal(key, value.get<std::string>());
        } else {
            record[key] = value;
        }
    }
    return record;
}

void save_app_settings(const AppSettings& record) {
    save_app_settings(record, default_secret_codec());
}

void save_app_settings(const AppSettings& record, SecretCodec& codec) {
    const std::lock_guard<std::recursive_mutex> guard(settings_lock());
    // The default keys lead in their order, whatever order the record has.
    AppSettings out = AppSettings::object();
    // Each default key takes the record's value when the record has it, otherwise the default.
    for (const auto& [key, value] : default_settings().items()) {
        const auto found = record.find(key);
        out[key] = found != record.end() ? *found : value;
    }
    // Only an object record adds keys beyond the defaults.
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) {
            if (!out.contains(key)) {
                out[key] = value;
            }
        }
    }
    // An empty secret stays "" in the file, so an unset key is written as empty.
    for (const char* member : SECRET_MEMBERS) {
        const auto found = out.find(member);
        if (found != out.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty()) {
            *found = codec.protect(member, found->get<std::string>());
        }
    }
    const fs::path path = settings_file();
    write_file_atomically(path, dump_pretty(out), "the settings folder");
}

AppSettings update_app_settings(const std::function<void(AppSettings&)>& change) {
    return update_app_settings(change, default_secret_codec());
}

AppSettings update_app_settings(const std::function<void(AppSettings&)>& change,
                                SecretCodec& codec) {
    const std::lock_guard<std::recursive_mutex> guard(settings_lock());
    // load and save lock settings_lock again; it is recursive, so this nesting does not deadlock.
    AppSettings record = load_app_settings(codec);
    change(record);
    save_app_settings(record, codec);
    return record;
}

bool debug_enabled(const AppSettings& record) {
    const auto found = record.find("debug");
    if (found == record.end()) {
        return false;
    }
    const ordered_json& value = *found;
    switch (value.type()) {
    case ordered_json::value_t::null:
        return false;
    case ordered_json::value_t::boolean:
        return value.get<bool>();
    case ordered_json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float:
        return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
        // The second clause turns "" off; any other string, "0" and "false" included, is on.
        return !value.empty() &&
               !(value.is_string() && value.get_ref<const std::string&>().empty());
    default:
        // Any remaining type counts as on.
        return true;
    }
}

// First row whose id matches exactly and case-sensitively; "gpt-4o" gives row 9, and "GPT-4o"
// gives none.
std::optional<std::size_t> model_row(const std::string& id) {
    for (std::size_t row = 0; row < MODELS.size(); ++row) {
        if (id == MODELS[row].id) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace feltwise::desktop
