#pragma once
// The card recognizer's reference pictures ("templates"): their folders, the orders of their
// stores, the process-wide stores and the score of a template against a crop.
//
// Template stores are filled on first use, once even when several threads ask together, and then
// kept for the life of the process; an empty store is looked for again on the next request.

#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feltwise::readers {

// Template folders, relative to the folder of the recognizer's own files (recognizer_dir()).
inline constexpr std::string_view TEMPLATES_DIR = "templates/cards";
inline constexpr std::string_view RANK_TEMPLATES_DIR = "templates/ranks";
inline constexpr std::string_view HERO_RANK_TEMPLATES_DIR = "templates/ranks_hero";
inline constexpr std::string_view SUIT_TEMPLATES_DIR = "templates/suits";

// Orders of the stores (not the engine's alphabets).
inline constexpr std::array<std::string_view, 13> RANKS{"A", "K", "Q", "J", "T", "9", "8",
                                                        "7", "6", "5", "4", "3", "2"};
inline constexpr std::array<std::string_view, 4> SUITS{"s", "h", "d", "c"};
// The 52 card names rank by rank in RANKS order, suits in SUITS order: "As", "Ah", ... "2c".
const std::vector<std::string>& ALL_CARDS();

// Folder holding the recognizer's files: <project root>/Image2-Json.
std::filesystem::path recognizer_dir();

using NamedTemplates = std::vector<std::pair<std::string, cv::Mat>>;                // name, image
using GroupedTemplates = std::vector<std::pair<std::string, std::vector<cv::Mat>>>; // group, images

// A store filled by `loader` on its first request that yields anything. The fill runs under a
// lock, so concurrent first requests load once; an empty result is not kept, and the next
// request loads again. A filled store never changes.
template <typename Store> class TemplateCache {
  public:
    explicit TemplateCache(std::function<Store()> loader) : loader_(std::move(loader)) {}

    std::shared_ptr<const Store> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!store_) {
            auto loaded = std::make_shared<const Store>(loader_());
            if (loaded->empty()) {
                return loaded;
            }
            store_ = std::move(loaded);
        }
        return store_;
    }

  private:
    std::function<Store()> loader_;
    std::mutex mutex_;
    std::shared_ptr<const Store> store_;
};

// Gray images dir/<name>.png for each name in order; missing or undecodable files are left out,
// a missing folder gives an empty store.
NamedTemplates load_named_templates(const std::filesystem::path& dir,
                                    const std::vector<std::string>& names);
// Every "*.png" of dir (lower-case extension, exact), in listing order, grouped by the file name
// cut before its first "_" ("T_off.png" joins "T"); groups in order of first appearance.
GroupedTemplates load_grouped_templates(const std::filesystem::path& dir);

// Suit pictures of a folder by file stem ("h_hero", "h_board", "h", ... for h, d, s, c), each
// read as `cv::imread` reads it in gray; a file that exists but does not decode is kept empty,
// so that a lookup does not fall back past it.
NamedTemplates load_suit_templates(const std::filesystem::path& dir);

// The process-wide stores of the folders above: whole cards (ALL_CARDS order), board ranks
// (RANKS order), hero ranks, suits.
std::shared_ptr<const NamedTemplates> load_templates();
std::shared_ptr<const NamedTemplates> load_rank_templates();
std::shared_ptr<const GroupedTemplates> load_hero_rank_templates();
std::shared_ptr<const NamedTemplates> load_suit_templates();

// The template resized (bilinear) to the crop's size, scored by normalised correlation
// coefficient; -1 .. 1, higher is better. `gray_crop` and `tmpl` are 8-bit gray, non-empty.
double template_score(const cv::Mat& gray_crop, const cv::Mat& tmpl);

} // namespace feltwise::readers
