#include "Image2-Json/rank_reader.hpp"

#include "Image2-Json/card_image.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "platform/text.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>

namespace feltwise::readers {

namespace {

constexpr std::string_view VALID_RANKS = "AKQJT98765432";

bool is_rank(const std::string& text) {
    return text.size() == 1 && VALID_RANKS.find(text[0]) != std::string_view::npos;
}

} // namespace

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

std::string normalize_ocr(const std::string& raw) {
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

namespace {

// Tesseract reads characters only a few pixels tall poorly (hole-card ranks are 8 to 20 rows),
// so rank crops are enlarged by a whole factor toward this height before they are binarised.
constexpr int OCR_TARGET_ROWS = 80;

} // namespace

std::optional<cv::Mat> ocr_preprocess(const cv::Mat& crop) {
    if (crop.rows < 3 || crop.cols < 3) {
        return std::nullopt;
    }
    const int scale = std::max(1, OCR_TARGET_ROWS / crop.rows);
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
    const std::string text = normalize_ocr(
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
    return crop_view(gray, fraction_of(h, top), fraction_of(h, bottom), 0,
                     fraction_of(gray.cols, 0.45));
}

class TesseractRankSteps final : public RankSteps {
  public:
    bool has_hero_templates() override { return !load_hero_rank_templates()->empty(); }
    std::optional<OffsetVote> hero_template_vote(const cv::Mat& gray_crop) override {
        return hero_offset_vote(gray_crop, *load_hero_rank_templates());
    }
    Votes fast_read(const cv::Mat& gray_crop) override { return ocr_on_crop_fast(gray_crop); }
    Votes static_read(const cv::Mat& gray_crop) override { return ocr_on_crop_static(gray_crop); }
    RankResult template_fallback(const cv::Mat& gray, int h, int w) override {
        return rank_template_fallback(gray, h, w);
    }
    std::optional<std::string> template_overrule(const cv::Mat& gray,
                                                 const std::string& vote) override {
        return readers::template_overrule(gray, vote, *load_rank_templates());
    }
};

// How sure a rank reading is: base + weight × evidence, the evidence being the template score S
// or the share k ÷ n of the most common OCR vote. The surest ways of reading come out highest (a
// clear template winner, or template and OCR agreeing: above 0.92), the last-resort board
// templates lowest (0.705 to 0.75). Every rank read ends above 0.705, so that with any suit
// reading (0.7 or more) the card clears FALLBACK_THRESHOLD; an unread rank has 0.0 and stays
// under it even with the surest suit (0.9).
struct ConfidenceRule {
    double base;
    double weight;
    double of_score(double s) const { return base + weight * s; }
    double of_votes(int k, double n) const { return base + weight * k / n; }
};

constexpr ConfidenceRule HERO_TEMPLATE_CLEAR{0.8, 0.15};     // clear template winner, S > 0.88
constexpr ConfidenceRule HERO_TEMPLATE_CONFIRMED{0.85, 0.1}; // minimal read agrees, S > 0.78
constexpr ConfidenceRule HERO_TEMPLATE_DISPUTED{0.75, 0.1};  // read another rank, too few votes
constexpr ConfidenceRule HERO_TEMPLATE_UNCHECKED{0.7, 0.15}; // no votes, S > 0.82
constexpr ConfidenceRule OCR_VOTES{0.7, 0.2};                // k ÷ n of up to 12 votes
constexpr ConfidenceRule TALL_CROP_VOTE{0.65, 0.15};         // the board's third read, one vote
constexpr ConfidenceRule RANK_TEMPLATE{0.6, 0.15};           // last resort, S > 0.7

// Votes needed: three of the minimal read's four passes against the hero template overrule it
// (most of the passes, not one stray misreading); two agreeing settle the OCR stage; after the
// extended crops, four votes in all let the most common one stand.
constexpr int VOTES_OVERRULING_TEMPLATE = 3;
constexpr int AGREEING_MINIMAL_VOTES = 2;
constexpr std::size_t MIN_EXTENDED_VOTES = 4;

RankResult voted(const Votes& votes, const ConfidenceRule& rule, RankStage stage) {
    const auto [vote, count] = most_common_vote(votes);
    const double n = static_cast<double>(std::max<std::size_t>(1, votes.size()));
    return {vote, rule.of_votes(count, n), stage};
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
                return {r, HERO_TEMPLATE_CLEAR.of_score(s), RankStage::hero_template};
            }
            if (s > HERO_CHECKED_SCORE) {
                const Votes votes = steps.static_read(rank_crop(gray, 0.0, 0.35));
                if (!votes.empty()) {
                    const auto [v, k] = most_common_vote(votes);
                    const double n = static_cast<double>(votes.size());
                    if (v == r) {
                        return {r, HERO_TEMPLATE_CONFIRMED.of_score(s),
                                RankStage::hero_template_ocr};
                    }
                    if (k >= VOTES_OVERRULING_TEMPLATE) {
                        return {v, OCR_VOTES.of_votes(k, n), RankStage::hero_template_ocr};
                    }
                    return {r, HERO_TEMPLATE_DISPUTED.of_score(s), RankStage::hero_template_ocr};
                }
                if (s > HERO_UNCHECKED_SCORE) {
                    return {r, HERO_TEMPLATE_UNCHECKED.of_score(s), RankStage::hero_template};
                }
            }
        }
    }
    // OCR stage. When the template stage already read the minimal crop without votes, this
    // reads it again; the engine is deterministic, so it comes back empty again.
    Votes votes = steps.static_read(rank_crop(gray, 0.0, 0.35));
    if (static_cast<int>(votes.size()) >= AGREEING_MINIMAL_VOTES) {
        const auto [v, k] = most_common_vote(votes);
        if (k >= AGREEING_MINIMAL_VOTES) {
            return voted(votes, OCR_VOTES, RankStage::ocr);
        }
    }
    for (double offset : {0.05, 0.07}) {
        const Votes more = steps.static_read(rank_crop(gray, offset, 0.35));
        votes.insert(votes.end(), more.begin(), more.end());
    }
    if (votes.size() >= MIN_EXTENDED_VOTES) {
        return voted(votes, OCR_VOTES, RankStage::ocr);
    }
    return steps.template_fallback(gray, h, gray.cols);
}

// A character-mode read, unless the board rank templates clearly see another rank (a ten,
// which the mode cannot read, or an eight it took for a seven).
RankResult fast_voted(const Votes& votes, const cv::Mat& gray, RankSteps& steps,
                      const ConfidenceRule& rule) {
    RankResult result = voted(votes, rule, RankStage::ocr);
    if (auto other = steps.template_overrule(gray, result.rank)) {
        result.rank = std::move(*other);
        result.stage = RankStage::rank_fallback;
    }
    return result;
}

RankResult read_board_rank(const cv::Mat& gray, RankSteps& steps) {
    const cv::Mat board_crop = rank_crop(gray, 0.0, 0.25);
    if (Votes votes = steps.fast_read(board_crop); !votes.empty()) {
        return fast_voted(votes, gray, steps, OCR_VOTES);
    }
    if (Votes votes = steps.static_read(board_crop); !votes.empty()) {
        return voted(votes, OCR_VOTES, RankStage::ocr);
    }
    if (Votes votes = steps.fast_read(rank_crop(gray, 0.0, 0.30)); !votes.empty()) {
        return fast_voted(votes, gray, steps, TALL_CROP_VOTE);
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
    return is_hero_size(gray) ? read_hero_rank(gray, steps) : read_board_rank(gray, steps);
}

RankResult ocr_rank(const cv::Mat& card_img) {
    if (card_img.empty()) {
        return {"?", 0.0, RankStage::none};
    }
    return read_rank(to_gray(card_img), default_rank_steps());
}

Votes ocr_on_crop_fast(const cv::Mat& crop) {
    const auto binary = ocr_preprocess(crop);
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

Votes ocr_on_crop_static(const cv::Mat& crop) {
    const auto binary = ocr_preprocess(crop);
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

Votes ocr_rank_minimal(const cv::Mat& gray, int h, int w) {
    return ocr_on_crop_static(crop_view(gray, 0, fraction_of(h, 0.35), 0, fraction_of(w, 0.45)));
}

RankResult rank_template_fallback(const cv::Mat& gray, int h, int w, const NamedTemplates& store) {
    if (store.empty()) {
        return {"?", 0.0, RankStage::none};
    }
    const cv::Mat crop = crop_view(gray, 0, fraction_of(h, 0.38), 0, fraction_of(w, 0.45));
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
    if (best_score > RANK_TEMPLATE_MIN_SCORE) {
        return {best, RANK_TEMPLATE.of_score(best_score), RankStage::rank_fallback};
    }
    return {"?", 0.0, RankStage::none};
}

std::optional<std::string> template_overrule(const cv::Mat& gray, const std::string& vote,
                                             const NamedTemplates& store) {
    const cv::Mat crop =
        crop_view(gray, 0, fraction_of(gray.rows, 0.38), 0, fraction_of(gray.cols, 0.45));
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

RankResult rank_template_fallback(const cv::Mat& gray, int h, int w) {
    return rank_template_fallback(gray, h, w, *load_rank_templates());
}

} // namespace feltwise::readers
