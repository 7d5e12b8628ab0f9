/*
 * Finds and loads client profiles. resolve_profile routes a choice to the static built-in profile,
 * to load_profile for a folder, or to installed_profile for a name, which must pass
 * is_profile_name and appear in the listing of profiles_dir. load_profile keeps each parsed folder
 * in a process-wide map guarded by a mutex.
 */
#include "Image2-Json/profile_store.hpp"

#include "Image2-Json/profile_json.hpp"
#include "platform/errors.hpp"
#include "platform/project_root.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace feltwise::readers {

namespace fs = std::filesystem;

namespace {

bool is_profile_name(const std::string& name) {
    // Example: "my.client" passes. ".hidden", "a/b" (the slash is not allowed) and "a..b" fail.
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) {
                           // The cast to unsigned char keeps std::isalnum defined for bytes above
                           // 127.
                           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' ||
                                  c == '_' || c == '.';
                       }) &&
           name.find("..") == std::string::npos;
}

} // namespace

std::shared_ptr<const ClientProfile> load_profile(const fs::path& dir) {
    // Function-local statics: the cache lasts for the process, and the mutex guards every lookup
    // and insert.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const ClientProfile>> loaded;
    std::error_code ec;
    const fs::path file = dir / "profile.json";
    // Existence is checked before the cache is consulted, so a folder whose profile.json has since
    // vanished throws even if it is cached.
    if (!fs::is_regular_file(file, ec)) {
        throw NotFoundError("Profile not found: " + dir.string());
    }
    // Canonical form lets different spellings of one folder share a cache entry. If it fails, the
    // file is read from `dir` as given.
    const fs::path key = fs::weakly_canonical(dir, ec);
    // The lock is held across read_profile_file, so concurrent first loads of one folder parse it
    // once.
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = loaded.find(key.string()); found != loaded.end()) {
        return found->second;
    }
    std::shared_ptr<const ClientProfile> profile = read_profile_file(ec ? dir : key);
    loaded.emplace(key.string(), profile);
    return profile;
}

fs::path profiles_dir() {
    return project_root() / "profiles";
}

std::vector<std::string> installed_profile_names() {
    std::vector<std::string> names;
    std::error_code ec;
    // Any iteration error ends the listing quietly; a missing profiles folder gives an empty list.
    for (fs::directory_iterator it(profiles_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->path() / "profile.json", ec)) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<const ClientProfile> installed_profile(const std::string& name) {
    const auto names = installed_profile_names();
    if (is_profile_name(name) && std::find(names.begin(), names.end(), name) != names.end()) {
        return load_profile(profiles_dir() / name);
    }
    throw InputError("Unknown profile: '" + name + "'. Installed: " + quoted_names(names));
}

std::shared_ptr<const ClientProfile> resolve_profile(const std::string& choice) {
    if (choice.empty() || choice == "builtin") {
        // The no-op deleter lets the shared_ptr point at the static built-in profile without ever
        // freeing it.
        return std::shared_ptr<const ClientProfile>(&builtin_profile(),
                                                    [](const ClientProfile*) {});
    }
    std::error_code ec;
    // A slash or an existing directory marks a folder path; anything else is treated as a name.
    if (choice.find('/') != std::string::npos || fs::is_directory(choice, ec)) {
        return load_profile(choice);
    }
    return installed_profile(choice);
}

std::string take_profile_option(Arguments& args) {
    // An absent option gives an empty string, which resolve_profile maps to the built-in profile.
    return args.take_value("--profile", "a folder").value_or("");
}

} // namespace feltwise::readers
