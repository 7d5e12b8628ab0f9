/*
 * Describes where each client's regions, seats and card-index templates sit, and turns a placement
 * into pixel bounds on a given image. Lookups by name scan the profile's vectors and hand out
 * pointers into them. Rank and suit templates are read from the profile's template folders only
 * when first asked for, under the profile's mutex, and the loaded list is then shared by every
 * later caller. The built-in profile is assembled once from the fixed region and seat tables, and
 * profile_region_pixels ties lookup and placement together to cut a region out of a screenshot.
 */
#include "Image2-Json/client_profile.hpp"

#include "Image2-Json/text_recognizer.hpp"
#include "platform/errors.hpp"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>

namespace feltwise::readers {

namespace fs = std::filesystem;

namespace {

// Casting toward zero, so 12.9 gives 12 and -3.7 gives -3.
int truncated(double value) {
    return static_cast<int>(value);
}

// A file name's stem <label>_<layout>_<n> split into label and layout ("default" when the stem
// has none). The layout runs to the last "_" before the number, so a layout name may hold "_".
std::pair<std::string, std::string> template_name_parts(const std::string& stem) {
    const auto first = stem.find('_');
    if (first == std::string::npos) {
        return {stem, "default"};
    }
    // Example: "A_big_table_3" has its first "_" at 1 and its last at 11, and "3" is all digits,
    // so the result is label "A" and layout "big_table". For "Q_wide_x" the text after the last
    // "_" is not a number, so the layout is "wide_x". For "A_3" the last "_" is also the first, so
    // the layout becomes "3".
    auto end = stem.rfind('_');
    if (end == first || stem.find_first_not_of("0123456789", end + 1) != std::string::npos) {
        end = stem.size();
    }
    return {stem.substr(0, first), stem.substr(first + 1, end - first - 1)};
}

// A missing folder, or an error while listing it, yields no files and so an empty list. Files that
// are not .png, whose label is not exactly one of the characters in `labels`, or that OpenCV
// cannot read are skipped.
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

// The lock covers both the check and the read, so two threads asking at the same moment never read
// the folder twice for one slot.
std::shared_ptr<const std::vector<IndexTemplate>>
cached(std::mutex& mutex, std::shared_ptr<const std::vector<IndexTemplate>>& slot,
       const fs::path& dir, std::string_view labels) {
    std::lock_guard<std::mutex> lock(mutex);
    if (slot) {
        return slot;
    }
    auto loaded =
        std::make_shared<const std::vector<IndexTemplate>>(read_index_templates(dir, labels));
    // An empty result is returned but not stored, so a later call reads the folder again.
    if (!loaded->empty()) {
        slot = loaded;
    }
    return loaded;
}

} // namespace

std::string quoted_names(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i > 0 ? ", '" : "'") + names[i] + "'";
    }
    return text + "]";
}

// Fixed example: fx = 0.5, dx = -20, w = 30 and scale = 2 on an image 800 wide give left = 400 -
// 40 = 360 and right = 360 + 60 = 420. Fraction example: x1 = 0.25 on a width of 801 gives 200.25,
// truncated to 200.
RegionBounds place_bounds(const Placement& place, int width, int height, double scale) {
    RegionBounds b;
    if (place.fixed_size) {
        b.left = truncated(place.fx * width + place.dx * scale);
        b.top = truncated(place.fy * height + place.dy * scale);
        // Right and bottom come from the truncated corner plus the truncated size, so before
        // clamping the box is exactly truncated(w * scale) wide.
        b.right = b.left + truncated(place.w * scale);
        b.bottom = b.top + truncated(place.h * scale);
    } else {
        b.left = truncated(static_cast<double>(width) * place.x1);
        b.top = truncated(static_cast<double>(height) * place.y1);
        b.right = truncated(static_cast<double>(width) * place.x2);
        b.bottom = truncated(static_cast<double>(height) * place.y2);
    }
    // Clamping is the last step, so a box partly off the image is cut at the edge, and a box
    // wholly off it collapses to zero width or height.
    b.left = std::clamp(b.left, 0, width);
    b.right = std::clamp(b.right, 0, width);
    b.top = std::clamp(b.top, 0, height);
    b.bottom = std::clamp(b.bottom, 0, height);
    return b;
}

// With duplicate names the first entry wins. The pointer refers into `regions` and stays valid
// only while that vector is left unchanged.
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
                     "'. Available: " + quoted_names(names));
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

cv::Mat profile_region_pixels(const cv::Mat& image, const ClientProfile& profile,
                              std::string_view region_name, double scale) {
    const ProfileRegion& r = profile.region_or_throw(region_name);
    const RegionBounds b = place_bounds(r.place, image.cols, image.rows, scale);
    // A region that clamps to zero width or height gives an empty matrix of the image's type
    // rather than an invalid range.
    if (b.right <= b.left || b.bottom <= b.top) {
        return cv::Mat(0, 0, image.type());
    }
    // The matrix shares the image's pixels, so it must not outlive `image` and writes to it show
    // in `image`.
    return image(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right));
}

} // namespace feltwise::readers
