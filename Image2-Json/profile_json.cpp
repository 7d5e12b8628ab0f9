/*
 * Turns profile.json text into a ClientProfile, checking each member before use and throwing
 * InputError that names the member's path, such as regions[2].slots[0].offset. Small helpers each
 * check one shape (a number, a pair, a four-number box, a placement) and call bad on a mismatch.
 * parse_profile walks the root in a fixed order: name, enlarge, card_model, regions, seats and
 * masks, thresholds, then layouts. read_profile_file only opens dir/profile.json and passes its
 * text and dir on. Every profile returned carries at least one layout.
 */
#include "Image2-Json/profile_json.hpp"

#include "platform/errors.hpp"
#include "platform/json_reader.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>

namespace feltwise::readers {

namespace fs = std::filesystem;
using feltwise::json::ordered_json;

namespace {

// Every message reads "Bad profile: " + where + ": " + what, e.g. "Bad profile: regions[0].x1: a
// number is expected". [[noreturn]] lets callers go on without a return after the call.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw InputError("Bad profile: " + where + ": " + what);
}

double number(const ordered_json& value, const std::string& where) {
    if (!value.is_number()) {
        bad(where, "a number is expected");
    }
    return value.get<double>();
}

// Both elements are checked under the same where, so a fault in either names the pair, not the
// index.
std::array<double, 2> pair_of(const ordered_json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 2) {
        bad(where, "two numbers are expected");
    }
    return {number(value[0], where), number(value[1], where)};
}

// out must hold four doubles in the order x1, y1, x2, y2. A box with no width or height is
// refused: [0.1, 0.2, 0.1, 0.5] fails because 0.1 < 0.1 is false.
void box_of(const ordered_json& value, double out[4], const std::string& where) {
    if (!value.is_array() || value.size() != 4) {
        bad(where, "four numbers are expected");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = number(value[i], where);
    }
    if (!(out[0] < out[2] && out[1] < out[3])) {
        bad(where, "the box is empty");
    }
}

// Values are x then y fractions, with 0 at the left or top and 1 at the right or bottom. Both
// spellings of centre give (0.5, 0.5). Lookup is case-sensitive, so "Top" is unknown.
std::array<double, 2> named_anchor(const std::string& name, const std::string& where) {
    static const std::map<std::string, std::array<double, 2>> anchors{
        {"centre", {0.5, 0.5}},       {"center", {0.5, 0.5}},    {"top", {0.5, 0.0}},
        {"bottom", {0.5, 1.0}},       {"left", {0.0, 0.5}},      {"right", {1.0, 0.5}},
        {"top-left", {0.0, 0.0}},     {"top-right", {1.0, 0.0}}, {"bottom-left", {0.0, 1.0}},
        {"bottom-right", {1.0, 1.0}},
    };
    const auto found = anchors.find(name);
    if (found == anchors.end()) {
        bad(where, "unknown anchor '" + name + "'");
    }
    return found->second;
}

// There are two shapes. When "anchor" is present the place is a fixed-size pixel box, and any
// x1..y2 members are ignored. Otherwise all four corner fractions are required. "offset" is
// optional and leaves Placement's default when absent; "size" is required and must be positive on
// both axes.
Placement placement_of(const ordered_json& value, const std::string& where) {
    if (!value.is_object()) {
        bad(where, "an object is expected");
    }
    Placement place;
    if (value.contains("anchor")) {
        place.fixed_size = true;
        const ordered_json& anchor = value["anchor"];
        // A string anchor is looked up by name, and its faults are reported under where. An array
        // anchor must hold two numbers, and its faults go under where.anchor.
        const auto a = anchor.is_string() ? named_anchor(anchor.get<std::string>(), where)
                                          : pair_of(anchor, where + ".anchor");
        place.fx = a[0];
        place.fy = a[1];
        if (value.contains("offset")) {
            const auto o = pair_of(value["offset"], where + ".offset");
            place.dx = o[0];
            place.dy = o[1];
        }
        if (!value.contains("size")) {
            bad(where, "a fixed-size box needs \"size\"");
        }
        const auto s = pair_of(value["size"], where + ".size");
        if (!(s[0] > 0 && s[1] > 0)) {
            bad(where + ".size", "the size must be positive");
        }
        place.w = s[0];
        place.h = s[1];
        return place;
    }
    // Presence is checked first so a missing corner names itself. Each corner is then read as a
    // number, and x1 0.6 with x2 0.4 fails as an empty region.
    for (const char* key : {"x1", "y1", "x2", "y2"}) {
        if (!value.contains(key)) {
            bad(where, std::string("\"") + key + "\" or \"anchor\" is missing");
        }
    }
    place.x1 = number(value["x1"], where + ".x1");
    place.y1 = number(value["y1"], where + ".y1");
    place.x2 = number(value["x2"], where + ".x2");
    place.y2 = number(value["y2"], where + ".y2");
    if (!(place.x1 < place.x2 && place.y1 < place.y2)) {
        bad(where, "the region is empty");
    }
    return place;
}

} // namespace

std::shared_ptr<ClientProfile> parse_profile(const std::string& json_text, const fs::path& dir) {
    ordered_json root;
    // Parse faults from the JSON reader are rewrapped as InputError, so callers see one error type
    // for any bad profile text.
    try {
        root = feltwise::json::parse(json_text);
    } catch (const JsonParseError& e) {
        throw InputError(std::string("Bad profile: profile.json does not parse: ") + e.what());
    }
    if (!root.is_object()) {
        bad("profile.json", "an object is expected");
    }
    auto profile = std::make_shared<ClientProfile>();
    profile->dir = dir;
    // Without "name", the folder's last path component is used, e.g. "acme" for dir profiles/acme.
    profile->name = root.value("name", dir.filename().string());
    if (root.contains("enlarge")) {
        if (!root["enlarge"].is_boolean()) {
            bad("enlarge", "true or false is expected");
        }
        profile->enlarge = root["enlarge"].get<bool>();
    }
    const std::string model = root.value("card_model", std::string("slots"));
    if (model != "slots") {
        bad("card_model", "only \"slots\" is known to profiles");
    }
    if (!root.contains("regions") || !root["regions"].is_array()) {
        bad("regions", "a list of regions is expected");
    }
    for (std::size_t i = 0; i < root["regions"].size(); ++i) {
        const ordered_json& item = root["regions"][i];
        const std::string where = "regions[" + std::to_string(i) + "]";
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
            bad(where, "a region needs a \"name\"");
        }
        ProfileRegion r;
        r.name = item["name"].get<std::string>();
        r.place = placement_of(item, where);
        // Colour values are truncated to int with no range check. Without "colour", a region whose
        // name matches a built-in region takes that region's colour; an unknown name keeps
        // ProfileRegion's default.
        if (item.contains("colour")) {
            const ordered_json& c = item["colour"];
            if (!c.is_array() || c.size() != 3) {
                bad(where + ".colour", "three numbers (blue, green, red) are expected");
            }
            r.colour = {static_cast<int>(number(c[0], where)),
                        static_cast<int>(number(c[1], where)),
                        static_cast<int>(number(c[2], where))};
        } else if (const auto* builtin = builtin_profile().region(r.name)) {
            r.colour = builtin->colour;
        }
        if (item.contains("slots")) {
            if (!item["slots"].is_array()) {
                bad(where + ".slots", "a list is expected");
            }
            for (std::size_t k = 0; k < item["slots"].size(); ++k) {
                r.slots.push_back(
                    placement_of(item["slots"][k], where + ".slots[" + std::to_string(k) + "]"));
            }
        }
        // The check runs against regions already pushed, so the second of two same-named regions
        // is the one reported.
        if (profile->region(r.name) != nullptr) {
            bad(where, "the region '" + r.name + "' is named twice");
        }
        profile->regions.push_back(std::move(r));
    }
    // Seats and masks share one loop. seat_cards gets exactly one entry per seat, nullopt when the
    // seat has no "cards" box, so seat_cards[i] belongs to seats[i].
    for (const char* list : {"seats", "masks"}) {
        if (!root.contains(list)) {
            continue;
        }
        if (!root[list].is_array()) {
            bad(list, "a list is expected");
        }
        const bool seats = std::string(list) == "seats";
        auto& out = seats ? profile->seats : profile->masks;
        for (std::size_t k = 0; k < root[list].size(); ++k) {
            const std::string where = std::string(list) + "[" + std::to_string(k) + "]";
            out.push_back(placement_of(root[list][k], where));
            if (seats) {
                const ordered_json& item = root[list][k];
                profile->seat_cards.push_back(
                    item.contains("cards")
                        ? std::optional<Placement>(placement_of(item["cards"], where + ".cards"))
                        : std::nullopt);
            }
        }
    }
    if (root.contains("thresholds")) {
        const ordered_json& t = root["thresholds"];
        if (!t.is_object()) {
            bad("thresholds", "an object is expected");
        }
        ProfileThresholds& th = profile->thresholds;
        // Each key sets one field, and an unknown key fails, so a misspelt threshold is not
        // silently dropped. Integer thresholds are truncated from the JSON number, and slack is
        // clamped to 0..16: 20 becomes 16, and -3 becomes 0.
        for (const auto& [key, value] : t.items()) {
            const std::string where = "thresholds." + key;
            if (key == "bright_level") {
                th.bright_level = static_cast<int>(number(value, where));
            } else if (key == "lit_seat_ratio") {
                th.lit_seat_ratio = number(value, where);
            } else if (key == "face_level") {
                th.face_level = static_cast<int>(number(value, where));
            } else if (key == "face_share") {
                th.face_share = number(value, where);
            } else if (key == "rank_accept") {
                th.rank_accept = number(value, where);
            } else if (key == "suit_accept") {
                th.suit_accept = number(value, where);
            } else if (key == "held_share") {
                th.held_share = number(value, where);
            } else if (key == "held_blue") {
                th.held_blue = static_cast<int>(number(value, where));
            } else if (key == "slack") {
                th.slack = std::clamp(static_cast<int>(number(value, where)), 0, 16);
            } else {
                bad(where, "unknown threshold");
            }
        }
    }
    if (root.contains("layouts")) {
        if (!root["layouts"].is_array()) {
            bad("layouts", "a list is expected");
        }
        for (std::size_t k = 0; k < root["layouts"].size(); ++k) {
            const ordered_json& item = root["layouts"][k];
            const std::string where = "layouts[" + std::to_string(k) + "]";
            if (!item.is_object()) {
                bad(where, "an object is expected");
            }
            IndexLayout layout;
            // The layout name defaults to "default". The rank and suit boxes are both required and
            // are checked by box_of.
            layout.name = item.value("name", std::string("default"));
            if (!item.contains("rank") || !item.contains("suit")) {
                bad(where, "\"rank\" and \"suit\" boxes are needed");
            }
            box_of(item["rank"], layout.rank, where + ".rank");
            box_of(item["suit"], layout.suit, where + ".suit");
            profile->layouts.push_back(layout);
        }
    }
    // Without any layouts, one named "default" is added with IndexLayout's own box initialisers,
    // so the readers and the overlay always have a layout to use.
    if (profile->layouts.empty()) {
        profile->layouts.push_back(IndexLayout{"default"});
    }
    return profile;
}

// A non-regular path, such as a folder named profile.json, and a failed open both give the same
// NotFoundError naming the folder. The error_code keeps is_regular_file from throwing.
std::shared_ptr<ClientProfile> read_profile_file(const fs::path& dir) {
    std::error_code ec;
    const fs::path file = dir / "profile.json";
    std::ifstream in(file);
    if (!fs::is_regular_file(file, ec) || !in) {
        throw NotFoundError("Profile not found: " + dir.string());
    }
    // The whole file is read into one string through istreambuf_iterator, which keeps the bytes as
    // they are.
    return parse_profile(std::string(std::istreambuf_iterator<char>(in), {}), dir);
}

} // namespace feltwise::readers
