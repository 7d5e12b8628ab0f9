/*
 * Reads and writes the "profile" member of the settings record and builds the profile selector's
 * rows and the main window's label from it. saved_profile normalises the member to a name, with
 * empty meaning built-in, and the other functions take either the record or that normalised value.
 */
#include "desktop/table_profile.hpp"

#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/profile_store.hpp"

namespace feltwise::desktop {

std::string saved_profile(const AppSettings& record) {
    const auto found = record.find("profile");
    if (found == record.end() || found->is_null()) {
        return "";
    }
    // A value that is not a string becomes its JSON text, so the number 3 gives "3". "builtin" and
    // null both mean the built-in profile.
    const std::string value = found->is_string() ? found->get<std::string>() : found->dump();
    return value == "builtin" ? "" : value;
}

std::vector<ProfileChoice> profile_choices(const AppSettings& record) {
    return profile_choices(saved_profile(record));
}

std::vector<ProfileChoice> profile_choices(const std::string& saved) {
    std::vector<ProfileChoice> choices = {{BUILTIN_PROFILE_LABEL, ""}};
    // An empty saved value is already covered by the built-in row, so no extra row can be added
    // for it.
    bool saved_listed = saved.empty();
    for (const auto& name : readers::installed_profile_names()) {
        choices.push_back({name, name});
        saved_listed = saved_listed || name == saved;
    }
    if (!saved_listed) {
        // A saved value that matches no installed name, such as a folder written in by hand, gets
        // its own row so the selector can still show it.
        choices.push_back({saved, saved});
    }
    return choices;
}

std::string profile_label(const AppSettings& record) {
    return profile_label(saved_profile(record));
}

std::string profile_label(const std::string& saved) {
    return saved.empty() ? BUILTIN_PROFILE_LABEL : saved;
}

void apply_profile_choice(AppSettings& record, const std::string& value) {
    if (value.empty()) {
        // The built-in choice removes the member rather than storing an empty string.
        record.erase("profile");
    } else {
        record["profile"] = value;
    }
}

} // namespace feltwise::desktop
