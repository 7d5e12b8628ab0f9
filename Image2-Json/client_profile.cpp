#include "Image2-Json/client_profile.hpp"

#include "Image2-Json/text_recognizer.hpp"
#include "platform/errors.hpp"
#include "platform/project_root.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace feltwise::readers {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int truncated(double value) {
    return static_cast<int>(value);
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i > 0 ? ", '" : "'") + names[i] + "'";
    }
    return text + "]";
}

[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw InputError("Bad profile: " + where + ": " + what);
}

double number(const json& value, const std::string& where) {
    if (!value.is_number()) {
        bad(where, "a number is expected");
    }
    return value.get<double>();
}

std::array<double, 2> pair_of(const json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 2) {
        bad(where, "two numbers are expected");
    }
    return {number(value[0], where), number(value[1], where)};
}

void box_of(const json& value, double out[4], const std::string& where) {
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

std::array<double, 2> named_anchor(const std::string& name, const std::string& where) {
    static const std::map<std::string, std::array<double, 2>> anchors{
        {"centre", {0.5, 0.5}},      {"center", {0.5, 0.5}},      {"top", {0.5, 0.0}},
        {"bottom", {0.5, 1.0}},      {"left", {0.0, 0.5}},        {"right", {1.0, 0.5}},
        {"top-left", {0.0, 0.0}},    {"top-right", {1.0, 0.0}},   {"bottom-left", {0.0, 1.0}},
        {"bottom-right", {1.0, 1.0}},
    };
    const auto found = anchors.find(name);
    if (found == anchors.end()) {
        bad(where, "unknown anchor '" + name + "'");
    }
    return found->second;
}

Placement placement_of(const json& value, const std::string& where) {
    if (!value.is_object()) {
        bad(where, "an object is expected");
    }
    Placement place;
    if (value.contains("anchor")) {
        place.fixed_size = true;
        const json& anchor = value["anchor"];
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

// A file name's stem <label>_<layout>_<n> split into label and layout ("default" when the stem
// has none). The layout runs to the last "_" before the number, so a layout name may hold "_".
std::pair<std::string, std::string> template_name_parts(const std::string& stem) {
    const auto first = stem.find('_');
    if (first == std::string::npos) {
        return {stem, "default"};
    }
    auto end = stem.rfind('_');
    if (end == first || stem.find_first_not_of("0123456789", end + 1) != std::string::npos) {
        end = stem.size();
    }
    return {stem.substr(0, first), stem.substr(first + 1, end - first - 1)};
}

std::vector<IndexTemplate> read_index_templates(const fs::path& dir, std::string_view labels) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".png") {
                files.push_back(it->path());
            }
        }
    }
    // Sorted, so that a profile reads the same on every machine.
    std::sort(files.begin(), files.end());
    std::vector<IndexTemplate> templates;
    for (const auto& file : files) {
        const auto [label, layout] = template_name_parts(file.stem().string());
        if (label.size() != 1 || labels.find(label[0]) == std::string_view::npos) {
            continue;
        }
        cv::Mat image = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
        if (!image.empty()) {
            templates.push_back({label, layout, std::move(image)});
        }
    }
    return templates;
}

std::shared_ptr<const std::vector<IndexTemplate>>
cached(std::mutex& mutex, std::shared_ptr<const std::vector<IndexTemplate>>& slot,
       const fs::path& dir, std::string_view labels) {
    std::lock_guard<std::mutex> lock(mutex);
    if (slot) {
        return slot;
    }
    auto loaded = std::make_shared<const std::vector<IndexTemplate>>(
        read_index_templates(dir, labels));
    if (!loaded->empty()) {
        slot = loaded;
    }
    return loaded;
}

bool is_profile_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
               c == '.';
    }) && name.find("..") == std::string::npos;
}

} // namespace

RegionBounds place_bounds(const Placement& place, int width, int height, double scale) {
    RegionBounds b;
    if (place.fixed_size) {
        b.left = truncated(place.fx * width + place.dx * scale);
        b.top = truncated(place.fy * height + place.dy * scale);
        b.right = b.left + truncated(place.w * scale);
        b.bottom = b.top + truncated(place.h * scale);
    } else {
        b.left = truncated(static_cast<double>(width) * place.x1);
        b.top = truncated(static_cast<double>(height) * place.y1);
        b.right = truncated(static_cast<double>(width) * place.x2);
        b.bottom = truncated(static_cast<double>(height) * place.y2);
    }
    b.left = std::clamp(b.left, 0, width);
    b.right = std::clamp(b.right, 0, width);
    b.top = std::clamp(b.top, 0, height);
    b.bottom = std::clamp(b.bottom, 0, height);
    return b;
}

const ProfileRegion* ClientProfile::region(std::string_view region_name) const {
    for (const auto& r : regions) {
        if (r.name == region_name) {
            return &r;
        }
    }
    return nullptr;
}

const ProfileRegion& ClientProfile::region_or_throw(std::string_view region_name) const {
    if (const ProfileRegion* r = region(region_name)) {
        return *r;
    }
    std::vector<std::string> names;
    for (const auto& r : regions) {
        names.push_back(r.name);
    }
    throw InputError("Unknown region: '" + std::string(region_name) +
                     "'. Available: " + quoted_list(names));
}

const IndexLayout* ClientProfile::layout(std::string_view layout_name) const {
    for (const auto& l : layouts) {
        if (l.name == layout_name) {
            return &l;
        }
    }
    return nullptr;
}

std::shared_ptr<const std::vector<IndexTemplate>> ClientProfile::rank_templates() const {
    return cached(mutex_, ranks_, dir / "templates" / "ranks", "AKQJT98765432");
}

std::shared_ptr<const std::vector<IndexTemplate>> ClientProfile::suit_templates() const {
    return cached(mutex_, suits_, dir / "templates" / "suits", "shdc");
}

const ClientProfile& builtin_profile() {
    // Built once and never freed: it lives as long as the process.
    static const ClientProfile* const profile = [] {
        auto* built = new ClientProfile;
        ClientProfile& p = *built;
        p.name = "builtin";
        p.builtin = true;
        for (const auto& spec : REGIONS) {
            ProfileRegion r;
            r.name = std::string(spec.name);
            r.place.x1 = spec.x1;
            r.place.y1 = spec.y1;
            r.place.x2 = spec.x2;
            r.place.y2 = spec.y2;
            r.colour = spec.colour;
            p.regions.push_back(std::move(r));
        }
        for (const auto& seat : SEAT_RECTS) {
            Placement place;
            place.x1 = seat.x1;
            place.y1 = seat.y1;
            place.x2 = seat.x2;
            place.y2 = seat.y2;
            p.seats.push_back(place);
        }
        p.thresholds.bright_level = BRIGHT_LEVEL;
        p.thresholds.lit_seat_ratio = LIT_SEAT_RATIO;
        return built;
    }();
    return *profile;
}

std::shared_ptr<ClientProfile> parse_profile(const std::string& json_text, const fs::path& dir) {
    json root;
    try {
        root = json::parse(json_text);
    } catch (const json::parse_error& e) {
        throw InputError(std::string("Bad profile: profile.json does not parse: ") + e.what());
    }
    if (!root.is_object()) {
        bad("profile.json", "an object is expected");
    }
    auto profile = std::make_shared<ClientProfile>();
    profile->dir = dir;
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
        const json& item = root["regions"][i];
        const std::string where = "regions[" + std::to_string(i) + "]";
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
            bad(where, "a region needs a \"name\"");
        }
        ProfileRegion r;
        r.name = item["name"].get<std::string>();
        r.place = placement_of(item, where);
        if (item.contains("colour")) {
            const json& c = item["colour"];
            if (!c.is_array() || c.size() != 3) {
                bad(where + ".colour", "three numbers (blue, green, red) are expected");
            }
            r.colour = {static_cast<int>(number(c[0], where)), static_cast<int>(number(c[1], where)),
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
        if (profile->region(r.name) != nullptr) {
            bad(where, "the region '" + r.name + "' is named twice");
        }
        profile->regions.push_back(std::move(r));
    }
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
                const json& item = root[list][k];
                profile->seat_cards.push_back(
                    item.contains("cards")
                        ? std::optional<Placement>(placement_of(item["cards"], where + ".cards"))
                        : std::nullopt);
            }
        }
    }
    if (root.contains("thresholds")) {
        const json& t = root["thresholds"];
        if (!t.is_object()) {
            bad("thresholds", "an object is expected");
        }
        ProfileThresholds& th = profile->thresholds;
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
            const json& item = root["layouts"][k];
            const std::string where = "layouts[" + std::to_string(k) + "]";
            if (!item.is_object()) {
                bad(where, "an object is expected");
            }
            IndexLayout layout;
            layout.name = item.value("name", std::string("default"));
            if (!item.contains("rank") || !item.contains("suit")) {
                bad(where, "\"rank\" and \"suit\" boxes are needed");
            }
            box_of(item["rank"], layout.rank, where + ".rank");
            box_of(item["suit"], layout.suit, where + ".suit");
            profile->layouts.push_back(layout);
        }
    }
    if (profile->layouts.empty()) {
        profile->layouts.push_back(IndexLayout{"default"});
    }
    return profile;
}

std::shared_ptr<const ClientProfile> load_profile(const fs::path& dir) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const ClientProfile>> loaded;
    std::error_code ec;
    const fs::path file = dir / "profile.json";
    if (!fs::is_regular_file(file, ec)) {
        throw NotFoundError("Profile not found: " + dir.string());
    }
    const fs::path key = fs::weakly_canonical(dir, ec);
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = loaded.find(key.string()); found != loaded.end()) {
        return found->second;
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto profile = parse_profile(text.str(), ec ? dir : key);
    loaded.emplace(key.string(), profile);
    return profile;
}

fs::path profiles_dir() {
    return project_root() / "profiles";
}

std::vector<std::string> installed_profile_names() {
    std::vector<std::string> names;
    std::error_code ec;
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
    throw InputError("Unknown profile: '" + name + "'. Installed: " + quoted_list(names));
}

std::shared_ptr<const ClientProfile> resolve_profile(const std::string& choice) {
    if (choice.empty() || choice == "builtin") {
        return std::shared_ptr<const ClientProfile>(&builtin_profile(),
                                                    [](const ClientProfile*) {});
    }
    std::error_code ec;
    if (choice.find('/') != std::string::npos || fs::is_directory(choice, ec)) {
        return load_profile(choice);
    }
    return installed_profile(choice);
}

std::string take_profile_option(std::vector<std::string>& args) {
    std::string choice;
    for (std::size_t i = 1; i < args.size();) {
        if (args[i] == "--profile") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                throw InputError("--profile needs a folder");
            }
            choice = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else if (args[i].rfind("--profile=", 0) == 0) {
            choice = args[i].substr(10);
            if (choice.empty()) {
                throw InputError("--profile needs a folder");
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return choice;
}

cv::Mat profile_region_pixels(const cv::Mat& image, const ClientProfile& profile,
                              std::string_view region_name, double scale) {
    const ProfileRegion& r = profile.region_or_throw(region_name);
    const RegionBounds b = place_bounds(r.place, image.cols, image.rows, scale);
    if (b.right <= b.left || b.bottom <= b.top) {
        return cv::Mat(0, 0, image.type());
    }
    return image(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right));
}

cv::Mat draw_profile_overlay(const cv::Mat& image, const ClientProfile& profile) {
    cv::Mat overlay = image.clone();
    const auto rect = [&](const Placement& place, const cv::Scalar& colour, int thickness) {
        const RegionBounds b = place_bounds(place, image.cols, image.rows);
        cv::rectangle(overlay, cv::Point(b.left, b.top), cv::Point(b.right, b.bottom), colour,
                      thickness);
        return b;
    };
    for (const auto& mask : profile.masks) {
        rect(mask, cv::Scalar(0, 0, 255), 1);
    }
    for (std::size_t i = 0; i < profile.seats.size(); ++i) {
        const RegionBounds b = rect(profile.seats[i], cv::Scalar(255, 255, 255), 1);
        cv::putText(overlay, "seat " + std::to_string(i + 1), cv::Point(b.left + 2, b.bottom - 3),
                    cv::FONT_HERSHEY_SIMPLEX, 0.35, cv::Scalar(255, 255, 255), 1);
        if (i < profile.seat_cards.size() && profile.seat_cards[i]) {
            rect(*profile.seat_cards[i], cv::Scalar(0, 255, 255), 1);
        }
    }
    for (const auto& r : profile.regions) {
        const cv::Scalar colour(r.colour.blue, r.colour.green, r.colour.red);
        const RegionBounds b = rect(r.place, colour, 2);
        // The name goes above the region, or below it, where it covers no card slot: the
        // slots' index corners are what the overlay asks to be checked.
        int base_line = 0;
        const cv::Size text =
            cv::getTextSize(r.name, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &base_line);
        const auto clear_of_slots = [&](int y) {
            const cv::Rect band(b.left, y - text.height - 1, text.width, text.height + base_line + 2);
            for (const auto& other : profile.regions) {
                for (const auto& slot : other.slots) {
                    const RegionBounds s = place_bounds(slot, image.cols, image.rows);
                    if ((band & cv::Rect(s.left, s.top, s.right - s.left, s.bottom - s.top))
                            .area() > 0) {
                        return false;
                    }
                }
            }
            return y - text.height >= 0;
        };
        const int above = b.top - base_line - 2;
        const int below = b.bottom + text.height + 2;
        const int name_y = clear_of_slots(above) ? above : below;
        cv::putText(overlay, r.name, cv::Point(b.left, name_y), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                    colour, 1);
        for (const auto& slot : r.slots) {
            const RegionBounds s = rect(slot, colour, 1);
            // Index boxes: the first layout in red, the others in magenta.
            for (std::size_t k = 0; k < profile.layouts.size(); ++k) {
                const IndexLayout& l = profile.layouts[k];
                const int sw = s.right - s.left;
                const int sh = s.bottom - s.top;
                for (const double* box : {l.rank, l.suit}) {
                    cv::rectangle(overlay,
                                  cv::Point(s.left + truncated(box[0] * sw),
                                            s.top + truncated(box[1] * sh)),
                                  cv::Point(s.left + truncated(box[2] * sw),
                                            s.top + truncated(box[3] * sh)),
                                  k == 0 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 255), 1);
                }
            }
        }
    }
    return overlay;
}

} // namespace feltwise::readers
