#include "Image2-Json/card_recognizer.hpp"
#include "platform/text.hpp"

#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/table_regions.hpp"
#include "platform/errors.hpp"
#include "platform/project_root.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <system_error>

namespace feltwise::readers {

namespace {

// Product of a pixel size and a fraction, truncated toward zero.
int part(int size, double fraction) {
    return static_cast<int>(fraction * size);
}

constexpr std::string_view VALID_RANKS = "AKQJT98765432";

bool is_rank(const std::string& text) {
    return text.size() == 1 && VALID_RANKS.find(text[0]) != std::string_view::npos;
}

cv::Mat read_gray(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return {};
    }
    return cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
}

} // namespace

const std::vector<std::string>& ALL_CARDS() {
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

// ---------------------------------------------------------------------------------------------
// Template stores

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
        const std::string group = stem.substr(0, stem.find('_'));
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

std::shared_ptr<const NamedTemplates> _load_templates() {
    static TemplateCache<NamedTemplates> cache(
        [] { return load_named_templates(recognizer_dir() / TEMPLATES_DIR, ALL_CARDS()); });
    return cache.get();
}

std::shared_ptr<const NamedTemplates> _load_rank_templates() {
    static TemplateCache<NamedTemplates> cache([] {
        return load_named_templates(recognizer_dir() / RANK_TEMPLATES_DIR,
                                    std::vector<std::string>(RANKS.begin(), RANKS.end()));
    });
    return cache.get();
}

std::shared_ptr<const GroupedTemplates> _load_hero_rank_templates() {
    static TemplateCache<GroupedTemplates> cache(
        [] { return load_grouped_templates(recognizer_dir() / HERO_RANK_TEMPLATES_DIR); });
    return cache.get();
}

std::shared_ptr<const NamedTemplates> _load_suit_templates() {
    static TemplateCache<NamedTemplates> cache(
        [] { return load_suit_templates(recognizer_dir() / SUIT_TEMPLATES_DIR); });
    return cache.get();
}

// ---------------------------------------------------------------------------------------------
// Segmentation and whole-card matching

cv::Mat crop_view(const cv::Mat& image, int r0, int r1, int c0, int c1) {
    r0 = std::clamp(r0, 0, image.rows);
    r1 = std::clamp(r1, 0, image.rows);
    c0 = std::clamp(c0, 0, image.cols);
    c1 = std::clamp(c1, 0, image.cols);
    if (r1 <= r0 || c1 <= c0) {
        return cv::Mat(0, 0, image.type());
    }
    return image(cv::Range(r0, r1), cv::Range(c0, c1));
}

cv::Mat to_gray(const cv::Mat& image) {
    if (image.channels() == 3) {
        cv::Mat gray;
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        return gray;
    }
    if (image.channels() == 4) {
        cv::Mat gray;
        cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
        return gray;
    }
    return image;
}

double template_score(const cv::Mat& gray_crop, const cv::Mat& tmpl) {
    cv::Mat resized;
    cv::resize(tmpl, resized, gray_crop.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat result;
    cv::matchTemplate(gray_crop, resized, result, cv::TM_CCOEFF_NORMED);
    return static_cast<double>(result.at<float>(0, 0));
}

std::vector<long> _smooth_counts(const std::vector<int>& counts, int kernel) {
    const int m = static_cast<int>(counts.size());
    const int n = kernel;
    // prefix[i] = counts[0] + ... + counts[i - 1]
    std::vector<long> prefix(static_cast<std::size_t>(m) + 1, 0);
    for (int i = 0; i < m; ++i) {
        prefix[static_cast<std::size_t>(i) + 1] =
            prefix[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
    }
    const int length = std::max(m, n);
    const int start = (std::min(m, n) - 1) / 2;
    std::vector<long> sums;
    sums.reserve(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) {
        const int t = start + j; // entry of the full convolution
        const int lo = std::max(0, t - n + 1);
        const int hi = std::min(t, m - 1);
        sums.push_back(hi >= lo ? prefix[static_cast<std::size_t>(hi) + 1] -
                                      prefix[static_cast<std::size_t>(lo)]
                                : 0);
    }
    return sums;
}

HeroSplitPlan _plan_hero_split(const cv::Mat& mask, const cv::Rect& box) {
    const int x = box.x;
    const int y = box.y;
    const int w = box.width;
    const int h = box.height;
    HeroSplitPlan plan;
    const int scan_h = std::max(1, part(h, 0.4));
    plan.margin = part(w, 0.2);
    plan.scanned = w - 2 * plan.margin;
    const cv::Mat scan = crop_view(mask, y, y + scan_h, x, x + w);
    std::vector<int> counts;
    counts.reserve(static_cast<std::size_t>(std::max(0, plan.scanned)));
    for (int j = 0; j < plan.scanned; ++j) {
        const int column = plan.margin + j;
        counts.push_back(column < scan.cols ? cv::countNonZero(scan.col(column)) : 0);
    }
    plan.kernel = std::max(5, w / 12);
    if (plan.kernel % 2 == 0) {
        plan.kernel += 1;
    }
    const std::vector<long> sums = _smooth_counts(counts, plan.kernel);
    plan.seam = static_cast<int>(std::min_element(sums.begin(), sums.end()) - sums.begin());
    plan.split = plan.margin + plan.seam;
    plan.trim = std::max(2, part(w, 0.02));
    plan.min_width = part(w, 0.25);
    // Piece widths as the crops will have them (clamped to the box).
    const auto width_of = [w](int c0, int c1) {
        c0 = std::clamp(c0, 0, w);
        c1 = std::clamp(c1, 0, w);
        return std::max(0, c1 - c0);
    };
    plan.left = cv::Range(0, plan.split - plan.trim);
    plan.right = cv::Range(plan.split + plan.trim, w);
    if (width_of(plan.left.start, plan.left.end) < plan.min_width ||
        width_of(plan.right.start, plan.right.end) < plan.min_width) {
        plan.halves = true;
        const int half = w / 2;
        plan.left = cv::Range(0, half);
        plan.right = cv::Range(half, w);
    }
    return plan;
}

std::vector<cv::Mat> _find_card_contours(const cv::Mat& region, int expect_count) {
    if (region.empty()) {
        return {};
    }
    const cv::Mat gray = region.channels() == 1 ? region.clone() : to_gray(region);
    cv::Mat mask;
    cv::threshold(gray, mask, 180, 255, cv::THRESH_BINARY);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 2);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    const double region_area = static_cast<double>(region.rows) * region.cols;

    if (expect_count == 2) {
        int best = -1;
        double best_area = 0.0;
        for (std::size_t i = 0; i < contours.size(); ++i) {
            const double area = cv::contourArea(contours[i]);
            if (area > best_area) {
                best_area = area;
                best = static_cast<int>(i);
            }
        }
        if (best < 0 || !(best_area > 0.05 * region_area)) {
            return {};
        }
        const cv::Rect box = cv::boundingRect(contours[static_cast<std::size_t>(best)]);
        const HeroSplitPlan plan = _plan_hero_split(mask, box);
        cv::Mat left = crop_view(region, box.y, box.y + box.height, box.x + plan.left.start,
                                 box.x + plan.left.end);
        cv::Mat right = crop_view(region, box.y, box.y + box.height, box.x + plan.right.start,
                                  box.x + plan.right.end);
        // A box a few pixels wide can leave a piece without columns; no card can be read then.
        if (left.empty() || right.empty()) {
            return {};
        }
        return {left, right};
    }

    struct Found {
        cv::Rect box;
    };
    std::vector<Found> found;
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour);
        if (area < MIN_CARD_AREA_RATIO * region_area || area > MAX_CARD_AREA_RATIO * region_area) {
            continue;
        }
        const cv::Rect box = cv::boundingRect(contour);
        const double aspect = static_cast<double>(box.width) / static_cast<double>(box.height);
        if (aspect < CARD_ASPECT_MIN || aspect > CARD_ASPECT_MAX) {
            continue;
        }
        found.push_back({box});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.box.x < b.box.x; });
    std::vector<cv::Mat> cards;
    cards.reserve(found.size());
    for (const auto& f : found) {
        cards.push_back(region(f.box));
    }
    return cards;
}

CardMatch _match_card(const cv::Mat& card_img, const NamedTemplates& templates) {
    CardMatch best{"??", 0.0};
    if (card_img.empty()) {
        return best;
    }
    const cv::Mat gray = to_gray(card_img);
    for (const auto& [name, tmpl] : templates) {
        const double score = template_score(gray, tmpl);
        if (score > best.score) {
            best = {name, score};
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Rank reading

std::pair<std::string, int> most_common_vote(const Votes& votes) {
    std::string best;
    int best_count = 0;
    for (const auto& vote : votes) {
        const int count = static_cast<int>(std::count(votes.begin(), votes.end(), vote));
        if (count > best_count) {
            best = vote;
            best_count = count;
        }
    }
    return {best, best_count};
}

namespace {

const std::map<std::string, std::string>& confusions() {
    static const std::map<std::string, std::string> table{
        {"0", "Q"}, {"O", "Q"}, {"1", "J"},  {"I", "J"},  {"S", "5"},
        {"B", "8"}, {"Z", "2"}, {"10", "T"}, {"1O", "T"}, {"IO", "T"},
    };
    return table;
}

// Length in bytes of the UTF-8 character starting the text.
std::size_t first_char_length(const std::string& text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return std::min(length, text.size());
}

} // namespace

std::string _normalize_ocr(const std::string& raw) {
    std::string text(trim_space(ascii_upper(raw)));
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    const auto& table = confusions();
    if (auto it = table.find(text); it != table.end()) {
        return it->second;
    }
    if (text == "L") {
        return "4";
    }
    if (text.size() > 1) {
        if (text.find("10") != std::string::npos || text.find("1O") != std::string::npos ||
            text.find("IO") != std::string::npos) {
            return "T";
        }
        text = text.substr(0, first_char_length(text));
    }
    if (auto it = table.find(text); it != table.end()) {
        return it->second;
    }
    return text;
}

std::optional<cv::Mat> _ocr_preprocess(const cv::Mat& crop) {
    if (crop.rows < 3 || crop.cols < 3) {
        return std::nullopt;
    }
    const int scale = std::max(1, 80 / crop.rows);
    cv::Mat work = crop;
    if (scale > 1) {
        cv::resize(crop, work, cv::Size(crop.cols * scale, crop.rows * scale), 0, 0,
                   cv::INTER_CUBIC);
    }
    cv::Mat blurred;
    cv::GaussianBlur(work, blurred, cv::Size(3, 3), 0);
    cv::Mat binary;
    cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binary;
}

namespace {

constexpr const char* CHAR_WHITELIST = "AKQJ23456789";

// One OCR call, turned into a vote when it names a rank.
std::optional<std::string> ocr_vote(const cv::Mat& binary, PageSegMode mode) {
    const std::string text = _normalize_ocr(
        ocr_image(binary, mode, mode == PageSegMode::single_char ? CHAR_WHITELIST : ""));
    if (is_rank(text)) {
        return text;
    }
    return std::nullopt;
}

cv::Mat inverted(const cv::Mat& binary) {
    cv::Mat inverse;
    cv::bitwise_not(binary, inverse);
    return inverse;
}

// Rank crops: columns 0 .. trunc(0.45 w), rows from the given fractions of h.
cv::Mat rank_crop(const cv::Mat& gray, double top, double bottom) {
    const int h = gray.rows;
    return crop_view(gray, part(h, top), part(h, bottom), 0, part(gray.cols, 0.45));
}

class TesseractRankSteps final : public RankSteps {
  public:
    bool has_hero_templates() override { return !_load_hero_rank_templates()->empty(); }
    std::optional<OffsetVote> hero_template_vote(const cv::Mat& gray_crop) override {
        return hero_offset_vote(gray_crop, *_load_hero_rank_templates());
    }
    Votes fast_read(const cv::Mat& gray_crop) override { return _ocr_on_crop_fast(gray_crop); }
    Votes static_read(const cv::Mat& gray_crop) override { return _ocr_on_crop_static(gray_crop); }
    RankResult template_fallback(const cv::Mat& gray, int h, int w) override {
        return _rank_template_fallback(gray, h, w);
    }
    std::optional<std::string> template_overrule(const cv::Mat& gray,
                                                 const std::string& vote) override {
        return readers::template_overrule(gray, vote, *_load_rank_templates());
    }
};

RankResult voted(const Votes& votes, double base, double weight, RankStage stage) {
    const auto [vote, count] = most_common_vote(votes);
    const double n = static_cast<double>(std::max<std::size_t>(1, votes.size()));
    return {vote, base + weight * count / n, stage};
}

// The hero template's best group score and its lead over the runner-up: a high score with a
// small lead, or a slightly lower one with a larger lead, is taken as it is; above
// HERO_CHECKED_SCORE the OCR checks it, and without OCR votes it stands above
// HERO_UNCHECKED_SCORE.
constexpr double HERO_SURE_SCORE = 0.92;
constexpr double HERO_SURE_MARGIN = 0.03;
constexpr double HERO_CLEAR_SCORE = 0.88;
constexpr double HERO_CLEAR_MARGIN = 0.06;
constexpr double HERO_CHECKED_SCORE = 0.78;
constexpr double HERO_UNCHECKED_SCORE = 0.82;

RankResult read_hero_rank(const cv::Mat& gray, RankSteps& steps) {
    const int h = gray.rows;
    if (steps.has_hero_templates()) {
        std::optional<OffsetVote> chosen;
        for (double offset : {0.0, 0.07}) {
            const cv::Mat crop = rank_crop(gray, offset, 0.35);
            if (crop.rows < 3 || crop.cols < 1) {
                continue;
            }
            auto vote = steps.hero_template_vote(crop);
            if (vote && (!chosen || vote->margin > chosen->margin)) {
                chosen = std::move(vote);
            }
        }
        if (chosen) {
            const std::string& r = chosen->rank;
            const double s = chosen->score;
            const double m = chosen->margin;
            if ((s > HERO_SURE_SCORE && m > HERO_SURE_MARGIN) ||
                (s > HERO_CLEAR_SCORE && m > HERO_CLEAR_MARGIN)) {
                return {r, 0.8 + 0.15 * s, RankStage::hero_template};
            }
            if (s > HERO_CHECKED_SCORE) {
                const Votes votes = steps.static_read(rank_crop(gray, 0.0, 0.35));
                if (!votes.empty()) {
                    const auto [v, k] = most_common_vote(votes);
                    const double n = static_cast<double>(votes.size());
                    if (v == r) {
                        return {r, 0.85 + 0.1 * s, RankStage::hero_template_ocr};
                    }
                    if (k >= 3) {
                        return {v, 0.7 + 0.2 * k / n, RankStage::hero_template_ocr};
                    }
                    return {r, 0.75 + 0.1 * s, RankStage::hero_template_ocr};
                }
                if (s > HERO_UNCHECKED_SCORE) {
                    return {r, 0.7 + 0.15 * s, RankStage::hero_template};
                }
            }
        }
    }
    // OCR stage. When the template stage already read the minimal crop without votes, this
    // reads it again; the engine is deterministic, so it comes back empty again.
    Votes votes = steps.static_read(rank_crop(gray, 0.0, 0.35));
    if (votes.size() >= 2) {
        const auto [v, k] = most_common_vote(votes);
        if (k >= 2) {
            return voted(votes, 0.7, 0.2, RankStage::ocr);
        }
    }
    for (double offset : {0.05, 0.07}) {
        const Votes more = steps.static_read(rank_crop(gray, offset, 0.35));
        votes.insert(votes.end(), more.begin(), more.end());
    }
    if (votes.size() >= 4) {
        return voted(votes, 0.7, 0.2, RankStage::ocr);
    }
    return steps.template_fallback(gray, h, gray.cols);
}

// A character-mode read, unless the board rank templates clearly see another rank (a ten,
// which the mode cannot read, or an eight it took for a seven).
RankResult fast_voted(const Votes& votes, const cv::Mat& gray, RankSteps& steps, double base,
                      double weight) {
    RankResult result = voted(votes, base, weight, RankStage::ocr);
    if (auto other = steps.template_overrule(gray, result.rank)) {
        result.rank = std::move(*other);
        result.stage = RankStage::rank_fallback;
    }
    return result;
}

RankResult read_board_rank(const cv::Mat& gray, RankSteps& steps) {
    const cv::Mat board_crop = rank_crop(gray, 0.0, 0.25);
    if (Votes votes = steps.fast_read(board_crop); !votes.empty()) {
        return fast_voted(votes, gray, steps, 0.7, 0.2);
    }
    if (Votes votes = steps.static_read(board_crop); !votes.empty()) {
        return voted(votes, 0.7, 0.2, RankStage::ocr);
    }
    if (Votes votes = steps.fast_read(rank_crop(gray, 0.0, 0.30)); !votes.empty()) {
        return fast_voted(votes, gray, steps, 0.65, 0.15);
    }
    return steps.template_fallback(gray, gray.rows, gray.cols);
}

} // namespace

std::optional<OffsetVote> hero_offset_vote(const cv::Mat& gray_crop,
                                           const GroupedTemplates& store) {
    if (store.empty() || gray_crop.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<double, std::size_t>> scored; // group score, store index
    scored.reserve(store.size());
    for (std::size_t i = 0; i < store.size(); ++i) {
        double best = 0.0;
        for (const auto& image : store[i].second) {
            best = std::max(best, template_score(gray_crop, image));
        }
        scored.emplace_back(best, i);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const std::string& name = store[scored[0].second].first;
    if (!is_rank(name)) {
        return std::nullopt;
    }
    const double s = scored[0].first;
    const double runner_up = scored.size() > 1 ? scored[1].first : 0.0;
    return OffsetVote{name, s, s - runner_up};
}

RankSteps& default_rank_steps() {
    static TesseractRankSteps steps;
    return steps;
}

RankResult read_rank(const cv::Mat& gray, RankSteps& steps) {
    if (gray.empty()) {
        return {"?", 0.0, RankStage::none};
    }
    return gray.rows < HERO_CARD_MAX_ROWS ? read_hero_rank(gray, steps)
                                           : read_board_rank(gray, steps);
}

RankResult _ocr_rank(const cv::Mat& card_img) {
    if (card_img.empty()) {
        return {"?", 0.0, RankStage::none};
    }
    return read_rank(to_gray(card_img), default_rank_steps());
}

Votes _ocr_on_crop_fast(const cv::Mat& crop) {
    const auto binary = _ocr_preprocess(crop);
    if (!binary) {
        return {};
    }
    if (auto vote = ocr_vote(*binary, PageSegMode::single_char)) {
        return {*vote};
    }
    if (auto vote = ocr_vote(inverted(*binary), PageSegMode::single_char)) {
        return {*vote};
    }
    return {};
}

Votes _ocr_on_crop_static(const cv::Mat& crop) {
    const auto binary = _ocr_preprocess(crop);
    if (!binary) {
        return {};
    }
    Votes votes;
    for (const cv::Mat& image : {*binary, inverted(*binary)}) {
        for (PageSegMode mode : {PageSegMode::single_line, PageSegMode::single_char}) {
            if (auto vote = ocr_vote(image, mode)) {
                votes.push_back(*vote);
            }
        }
    }
    return votes;
}

Votes _ocr_rank_minimal(const cv::Mat& gray, int h, int w) {
    return _ocr_on_crop_static(crop_view(gray, 0, part(h, 0.35), 0, part(w, 0.45)));
}

RankResult rank_template_fallback(const cv::Mat& gray, int h, int w, const NamedTemplates& store) {
    if (store.empty()) {
        return {"?", 0.0, RankStage::none};
    }
    const cv::Mat crop = crop_view(gray, 0, part(h, 0.38), 0, part(w, 0.45));
    if (crop.empty()) {
        return {"?", 0.0, RankStage::none};
    }
    std::string best = "?";
    double best_score = 0.0;
    for (const auto& [rank, tmpl] : store) {
        const double score = template_score(crop, tmpl);
        if (score > best_score) {
            best = rank;
            best_score = score;
        }
    }
    if (best_score > 0.7) {
        return {best, 0.6 + 0.15 * best_score, RankStage::rank_fallback};
    }
    return {"?", 0.0, RankStage::none};
}

std::optional<std::string> template_overrule(const cv::Mat& gray, const std::string& vote,
                                             const NamedTemplates& store) {
    const cv::Mat crop = crop_view(gray, 0, part(gray.rows, 0.38), 0, part(gray.cols, 0.45));
    if (crop.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    double best_score = 0.0;
    double voted_score = 0.0;
    for (const auto& [rank, tmpl] : store) {
        const double score = template_score(crop, tmpl);
        if (rank == vote) {
            voted_score = std::max(voted_score, score);
        } else if (!best || score > best_score) {
            best = rank;
            best_score = score;
        }
    }
    if (best && best_score > OVERRULE_TEMPLATE_SCORE &&
        best_score >= voted_score + OVERRULE_TEMPLATE_LEAD) {
        return best;
    }
    return std::nullopt;
}

RankResult _rank_template_fallback(const cv::Mat& gray, int h, int w) {
    return rank_template_fallback(gray, h, w, *_load_rank_templates());
}

// ---------------------------------------------------------------------------------------------
// Suit reading and assembly

bool is_red(int red_pixels, int black_pixels) {
    return red_pixels > black_pixels && red_pixels > 3;
}

std::pair<int, int> count_red_black(const cv::Mat& bgr_area) {
    int red = 0;
    int black = 0;
    for (int r = 0; r < bgr_area.rows; ++r) {
        const auto* row = bgr_area.ptr<cv::Vec3b>(r);
        for (int c = 0; c < bgr_area.cols; ++c) {
            const cv::Vec3b& p = row[c];
            if (p[2] > 180 && p[1] < 80 && p[0] < 80) {
                ++red;
            }
            if (p[0] < 60 && p[1] < 60 && p[2] < 60) {
                ++black;
            }
        }
    }
    return {red, black};
}

namespace {

const cv::Mat* find_named(const NamedTemplates& store, const std::string& name) {
    for (const auto& [entry, image] : store) {
        if (entry == name) {
            return &image;
        }
    }
    return nullptr;
}

} // namespace

SuitResult choose_suit(bool red, const std::vector<SuitOffsetResult>& recorded) {
    if (recorded.empty()) {
        return {red ? "h" : "s", 0.7};
    }
    const SuitOffsetResult* chosen = &recorded[0];
    double overall = -1.0;
    for (const auto& result : recorded) {
        if (result.margin > chosen->margin) {
            chosen = &result;
        }
        overall = std::max(overall, result.score);
    }
    return {chosen->suit, 0.75 + 0.15 * std::max(0.0, overall)};
}

SuitResult _detect_suit_color(const cv::Mat& card_img, const NamedTemplates& suits) {
    if (card_img.channels() != 3 || card_img.empty()) {
        return {"?", 0.0};
    }
    const int h = card_img.rows;
    const int w = card_img.cols;
    const auto [red_count, black_count] = count_red_black(
        crop_view(card_img, part(h, 0.08), part(h, 0.32), part(w, 0.10), part(w, 0.40)));
    const bool red = is_red(red_count, black_count);
    const bool hero_size = h < HERO_CARD_MAX_ROWS;
    const std::string suffix = hero_size ? "_hero" : "_board";
    const std::vector<double> offsets =
        hero_size ? std::vector<double>{0.28, 0.33} : std::vector<double>{0.28};
    const std::array<std::string, 2> candidates =
        red ? std::array<std::string, 2>{"h", "d"} : std::array<std::string, 2>{"s", "c"};

    std::vector<SuitOffsetResult> recorded;
    for (double offset : offsets) {
        const cv::Mat symbol =
            crop_view(card_img, part(h, offset), part(h, 0.55), part(w, 0.05), part(w, 0.38));
        if (symbol.rows < 3 || symbol.cols < 3) {
            continue;
        }
        const cv::Mat gray = to_gray(symbol);
        std::vector<std::pair<double, std::string>> scored;
        for (const auto& suit : candidates) {
            // The size's own picture, else the plain one.
            const cv::Mat* tmpl = find_named(suits, suit + suffix);
            if (tmpl == nullptr) {
                tmpl = find_named(suits, suit);
            }
            if (tmpl == nullptr || tmpl->empty()) {
                continue;
            }
            scored.emplace_back(template_score(gray, *tmpl), suit);
        }
        if (scored.empty()) {
            continue;
        }
        std::stable_sort(scored.begin(), scored.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const double second = scored.size() > 1 ? scored[1].first : 0.0;
        recorded.push_back({scored[0].second, scored[0].first - second, scored[0].first});
    }
    return choose_suit(red, recorded);
}

SuitResult _detect_suit_color(const cv::Mat& card_img, const std::filesystem::path& suits_dir) {
    return _detect_suit_color(card_img, load_suit_templates(suits_dir));
}

SuitResult _detect_suit_color(const cv::Mat& card_img) {
    return _detect_suit_color(card_img, *_load_suit_templates());
}

RankSuitReading _match_rank_suit(const cv::Mat& card_img) {
    const RankResult rank = _ocr_rank(card_img);
    const SuitResult suit = _detect_suit_color(card_img);
    return {rank.rank + suit.suit, (rank.confidence + suit.confidence) / 2, rank.stage};
}

std::string choose_card_entry(const std::string& rank_suit, double confidence,
                              bool have_card_templates, const std::function<CardMatch()>& match,
                              bool* used_whole_card) {
    const auto settle = [&](const std::string& entry, bool whole) {
        if (used_whole_card != nullptr) {
            *used_whole_card = whole;
        }
        return entry;
    };
    if (confidence >= FALLBACK_THRESHOLD || !have_card_templates) {
        return settle(rank_suit, false);
    }
    const CardMatch best = match();
    if (best.score >= FULL_MATCH_THRESHOLD) {
        return settle(best.name, true);
    }
    if (confidence > best.score && rank_suit != "??") {
        return settle(rank_suit, false);
    }
    if (best.score > 0) {
        return settle(best.name, true);
    }
    return settle("??", false);
}

std::vector<CardReading> recognize_cards_detailed(const cv::Mat& image,
                                                  std::string_view region_name) {
    const auto templates = _load_templates();
    const cv::Mat region = get_region_pixels(image, region_name);
    if (region.empty()) {
        return {};
    }
    const std::vector<cv::Mat> cards =
        _find_card_contours(region, region_name == "hero_cards" ? 2 : 0);
    std::vector<CardReading> readings;
    readings.reserve(cards.size());
    for (const auto& card : cards) {
        const RankSuitReading rs = _match_rank_suit(card);
        CardReading reading;
        reading.rank_suit = rs.card;
        reading.confidence = rs.confidence;
        reading.rank_stage = rs.rank_stage;
        reading.card = choose_card_entry(
            rs.card, rs.confidence, !templates->empty(),
            [&] { return _match_card(card, *templates); }, &reading.whole_card);
        readings.push_back(std::move(reading));
    }
    return readings;
}

std::vector<std::string> recognize_cards(const cv::Mat& image, std::string_view region_name) {
    std::vector<std::string> cards;
    for (auto& reading : recognize_cards_detailed(image, region_name)) {
        cards.push_back(std::move(reading.card));
    }
    return cards;
}

std::vector<std::string> recognize_from_file(const std::string& image_path,
                                             std::string_view region_name) {
    const cv::Mat image = read_bgr_image(image_path);
    if (image.empty()) {
        throw NotFoundError("Cannot read image: " + image_path);
    }
    return recognize_cards(image, region_name);
}

} // namespace feltwise::readers
