/*
 * Loads the card recognizer's gray template images from folders under recognizer_dir() and scores
 * a template against a crop. Each of the four load_* accessors pairs one folder with a loader,
 * behind its own function-local TemplateCache, so a folder is read from disk only until it yields
 * something. Named stores follow a fixed list of names. The hero-rank store groups whatever PNG
 * files are present. The suit store tries a fixed sequence of stems. Missing folders or files give
 * empty stores, which the cache does not keep.
 */
#include "Image2-Json/template_stores.hpp"

#include "platform/project_root.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iterator>
#include <system_error>

namespace feltwise::readers {

namespace {

// The file is checked to be a regular file first, so a missing path or a folder gives an empty Mat
// without calling imread. The error_code overload keeps filesystem errors from throwing.
cv::Mat read_gray(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return {};
    }
    return cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
}

} // namespace

const std::vector<std::string>& ALL_CARDS() {
    // Built once, on the first call, by static initialisation, which C++ makes thread-safe: 13
    // ranks x 4 suits give 52 names.
    static const std::vector<std::string> cards = [] {
        std::vector<std::string> all;
        for (auto rank : RANKS) {
            for (auto suit : SUITS) {
                all.push_back(std::string(rank) + std::string(suit));
            }
        }
        return all;
    }();
    return cards;
}

std::filesystem::path recognizer_dir() {
    return project_root() / "Image2-Json";
}

NamedTemplates load_named_templates(const std::filesystem::path& dir,
                                    const std::vector<std::string>& names) {
    NamedTemplates store;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return store;
    }
    for (const auto& name : names) {
        cv::Mat image = read_gray(dir / (name + ".png"));
        if (!image.empty()) {
            store.emplace_back(name, std::move(image));
        }
    }
    return store;
}

GroupedTemplates load_grouped_templates(const std::filesystem::path& dir) {
    GroupedTemplates store;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return store;
    }
    // The error_code overloads end the listing on an error instead of throwing. directory_iterator
    // order is unspecified, so the order of groups, and of images within a group, follows the file
    // system.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) {
            continue;
        }
        cv::Mat image = read_gray(it->path());
        if (image.empty()) {
            continue;
        }
        const std::string stem = file.substr(0, file.size() - 4);
        // find returns npos when the stem has no '_', and substr(0, npos) then keeps the whole
        // stem, so "T.png" and "T_off.png" both land in group "T".
        const std::string group = stem.substr(0, stem.find('_'));
        // A linear search over the groups keeps them in first-seen order.
        auto slot = std::find_if(store.begin(), store.end(),
                                 [&](const auto& entry) { return entry.first == group; });
        if (slot == store.end()) {
            store.emplace_back(group, std::vector<cv::Mat>{});
            slot = std::prev(store.end());
        }
        slot->second.push_back(std::move(image));
    }
    return store;
}

NamedTemplates load_suit_templates(const std::filesystem::path& dir) {
    NamedTemplates store;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return store;
    }
    // For each suit the stems are tried as hero, board, then plain. Every existing file is added
    // in that order. Unlike load_named_templates, a file that fails to decode is kept as an empty
    // Mat.
    for (const char* suit : {"h", "d", "s", "c"}) {
        for (const char* suffix : {"_hero", "_board", ""}) {
            const std::string stem = std::string(suit) + suffix;
            const std::filesystem::path file = dir / (stem + ".png");
            if (std::filesystem::exists(file, ec)) {
                store.emplace_back(stem, cv::imread(file.string(), cv::IMREAD_GRAYSCALE));
            }
        }
    }
    return store;
}

std::shared_ptr<const NamedTemplates> load_templates() {
    // The cache is a static local of each accessor, so each folder has its own cache. The lambda
    // runs again on every request while the folder yields nothing.
    static TemplateCache<NamedTemplates> cache(
        [] { return load_named_templates(recognizer_dir() / TEMPLATES_DIR, ALL_CARDS()); });
    return cache.get();
}

std::shared_ptr<const NamedTemplates> load_rank_templates() {
    static TemplateCache<NamedTemplates> cache([] {
        return load_named_templates(recognizer_dir() / RANK_TEMPLATES_DIR,
                                    std::vector<std::string>(RANKS.begin(), RANKS.end()));
    });
    return cache.get();
}

std::shared_ptr<const GroupedTemplates> load_hero_rank_templates() {
    static TemplateCache<GroupedTemplates> cache(
        [] { return load_grouped_templates(recognizer_dir() / HERO_RANK_TEMPLATES_DIR); });
    return cache.get();
}

std::shared_ptr<const NamedTemplates> load_suit_templates() {
    static TemplateCache<NamedTemplates> cache(
        [] { return load_suit_templates(recognizer_dir() / SUIT_TEMPLATES_DIR); });
    return cache.get();
}

// The template is stretched to exactly the crop's size, so matchTemplate gives a 1 x 1 result
// whose single value is the score. A template with a different aspect ratio is distorted rather
// than slid across the crop.
double template_score(const cv::Mat& gray_crop, const cv::Mat& tmpl) {
    cv::Mat resized;
    cv::resize(tmpl, resized, gray_crop.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat result;
    cv::matchTemplate(gray_crop, resized, result, cv::TM_CCOEFF_NORMED);
    return static_cast<double>(result.at<float>(0, 0));
}

} // namespace feltwise::readers
