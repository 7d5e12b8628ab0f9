/*
 * Converts between the settings record and LiveSettings: live_settings reads the three flags and
 * the hotkey with defaults, and apply_live_settings writes all four members back.
 */
#include "desktop/live_settings.hpp"

#include "desktop/hotkey.hpp"

namespace feltwise::desktop {
namespace {

// The member's truth, by the rule of `debug`.
bool flag(const AppSettings& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end()) {
        return false;
    }
    // Putting the value as the only "debug" member of a new object lets debug_enabled judge it, so
    // every flag follows one rule.
    AppSettings probe = AppSettings::object();
    probe["debug"] = *found;
    return debug_enabled(probe);
}

} // namespace

LiveSettings live_settings(const AppSettings& record) {
    LiveSettings live;
    live.follow = flag(record, "follow");
    live.always_on_top = flag(record, "always_on_top");
    live.compact_view = flag(record, "compact_view");
    const auto hotkey = record.find("hotkey");
    // A null hotkey counts as absent and gets DEFAULT_HOTKEY, while an empty string stays empty
    // (no hotkey).
    if (hotkey == record.end() || hotkey->is_null()) {
        live.hotkey = DEFAULT_HOTKEY;
    } else if (hotkey->is_string()) {
        live.hotkey = hotkey->get<std::string>();
    } else {
        live.hotkey = hotkey->dump(); // read as a key and refused with its text
    }
    return live;
}

void apply_live_settings(AppSettings& record, const LiveSettings& live) {
    record["follow"] = live.follow;
    record["hotkey"] = live.hotkey;
    record["always_on_top"] = live.always_on_top;
    record["compact_view"] = live.compact_view;
}

} // namespace feltwise::desktop
