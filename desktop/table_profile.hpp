#pragma once
// The local reader's table profile as the desktop shows and chooses it: the settings member
// "profile" holds an installed profile's name (a folder under profiles/) or a folder written in
// by hand; without it the built-in profile reads the table. The settings window lists the
// choices, the main window shows the one in use.

#include "desktop/app_settings.hpp"

#include <string>
#include <vector>

namespace feltwise::desktop {

// The label of the built-in profile in the selector and on the main window.
inline constexpr const char* BUILTIN_PROFILE_LABEL = "Built-in";

struct ProfileChoice {
    std::string label; // what the selector shows
    std::string value; // the "profile" member it saves; empty: the built-in one (no member)
};

// The saved choice: the "profile" member as text, empty when absent, empty or "builtin".
std::string saved_profile(const AppSettings& record);

// The selector's rows: the built-in profile first, then every installed profile by name, then
// the saved value when it is none of those (a folder written into the file by hand is kept).
std::vector<ProfileChoice> profile_choices(const AppSettings& record);
std::vector<ProfileChoice> profile_choices(const std::string& saved); // saved_profile's value

// What the main window shows: "Built-in" or the saved name or folder.
std::string profile_label(const AppSettings& record);
std::string profile_label(const std::string& saved); // saved_profile's value

// Sets the member to `value`, or removes it for the built-in profile (empty value).
void apply_profile_choice(AppSettings& record, const std::string& value);

} // namespace feltwise::desktop
