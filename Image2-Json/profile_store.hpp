#pragma once
// Where client profiles are found: the installed ones under <project root>/profiles by name, any
// other by its folder, each loaded once per folder for the life of the process; and the choice
// of a profile by a setting or a command line's --profile.

#include "Image2-Json/client_profile.hpp"

#include "platform/arguments.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace feltwise::readers {

// The profile in folder `dir` (its profile.json), loaded once per folder for the process.
// NotFoundError "Profile not found: {dir}" when the folder holds no profile.json.
std::shared_ptr<const ClientProfile> load_profile(const std::filesystem::path& dir);

// The folder that holds installed profiles: <project root>/profiles.
std::filesystem::path profiles_dir();

// An installed profile by name (letters, digits, "-", "_" and "." not first; never a path).
// InputError "Unknown profile: '{name}'. Installed: [...]" for any other name.
std::shared_ptr<const ClientProfile> installed_profile(const std::string& name);

// Names of the installed profiles, sorted.
std::vector<std::string> installed_profile_names();

// A profile chosen by a setting or command line: empty or "builtin" gives the built-in profile;
// a value naming an existing folder (or holding a "/") is loaded from that folder; any other
// value is an installed profile's name.
std::shared_ptr<const ClientProfile> resolve_profile(const std::string& choice);

// Takes "--profile DIR" (or "--profile=DIR") out of a command line's arguments and returns DIR
// (the last one given), empty when absent. InputError "--profile needs a folder" when the value
// is missing.
std::string take_profile_option(Arguments& args);

} // namespace feltwise::readers
