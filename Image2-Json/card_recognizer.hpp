#pragma once
// The local card recognizer: finds the cards in a table region and reads each one.
//
// Cards are light rectangles on the dark felt. Board cards stand apart and give one blob each;
// the hero's two hole cards overlap and give one blob, split at the darkest seam of its upper
// part. A card is read by rank (hero rank templates first for small cards, Tesseract OCR first
// for large ones, board rank templates last) and by suit (colour of the rank character, then the
// suit symbol against two suit templates); when that reading is weak the card is matched against
// the 52 whole-card templates instead.
//
// A card image under 100 pixels tall counts as a hero card, any other as a board card, whatever
// region it came from. Pixel sizes apply to the image as the recognizer receives it.
//
// Template stores are filled on first use, once even when several threads ask together, and then
// kept for the life of the process; an empty store is looked for again on the next request.

#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

inline constexpr double FULL_MATCH_THRESHOLD = 0.8; // whole-card match accepted
inline constexpr double FALLBACK_THRESHOLD = 0.65;  // rank-and-suit reading accepted
inline constexpr double MIN_CARD_AREA_RATIO = 0.005;
inline constexpr double MAX_CARD_AREA_RATIO = 0.25;
inline constexpr double CARD_ASPECT_MIN = 0.45;
inline constexpr double CARD_ASPECT_MAX = 0.9;
// A card image under this many rows is a hole card: its rank and suit are read by the hero
// rules (hero rank templates, two suit offsets), taller ones by the board rules.
inline constexpr int HERO_CARD_MAX_ROWS = 100;

// Orders of the stores (not the engine's alphabets).
inline constexpr std::array<std::string_view, 13> RANKS{"A", "K", "Q", "J", "T", "9", "8",
                                                        "7", "6", "5", "4", "3", "2"};
inline constexpr std::array<std::string_view, 4> SUITS{"s", "h", "d", "c"};
// The 52 card names rank by rank in RANKS order, suits in SUITS order: "As", "Ah", ... "2c".
const std::vector<std::string>& ALL_CARDS();

// Folder holding the recognizer's files: <project root>/Image2-Json.
std::filesystem::path recognizer_dir();

// ---------------------------------------------------------------------------------------------
// Template stores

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

// The process-wide stores: whole cards (ALL_CARDS order), board ranks (RANKS order), hero ranks,
// suits.
std::shared_ptr<const NamedTemplates> _load_templates();
std::shared_ptr<const NamedTemplates> _load_rank_templates();
std::shared_ptr<const GroupedTemplates> _load_hero_rank_templates();
std::shared_ptr<const NamedTemplates> _load_suit_templates();

// ---------------------------------------------------------------------------------------------
// Segmentation and whole-card matching

// Rows r0 .. r1 - 1 and columns c0 .. c1 - 1 of `image` as a view, every bound first clamped to
// the image; empty when an end does not exceed its start.
cv::Mat crop_view(const cv::Mat& image, int r0, int r1, int c0, int c1);

// Gray version of a card or region: BGR converted, gray shared as it is.
cv::Mat to_gray(const cv::Mat& image);

// The template resized (bilinear) to the crop's size, scored by normalised correlation
// coefficient; -1 .. 1, higher is better. `gray_crop` and `tmpl` are 8-bit gray, non-empty.
double template_score(const cv::Mat& gray_crop, const cv::Mat& tmpl);

// How the hero blob with bounding box (x, y, w, h) is cut: pieces are columns
// x + left.start .. x + left.end and x + right.start .. x + right.end (relative ranges below).
struct HeroSplitPlan {
    int margin = 0;       // columns skipped at each side of the scan
    int scanned = 0;      // M, number of scanned columns
    int kernel = 0;       // N, width of the moving average (odd)
    int seam = 0;         // index of the first smallest smoothed entry
    int split = 0;        // margin + seam
    int trim = 0;         // columns dropped on each side of the seam
    int min_width = 0;    // narrowest acceptable piece
    bool halves = false;  // pieces too narrow: box cut in halves instead
    cv::Range left{0, 0}; // relative to x, before clamping to the box
    cv::Range right{0, 0};
};

// Window sums of the "same"-length convolution of `counts` with `kernel` equal weights (the
// smoothed values times the kernel size): max(M, N) entries of the full convolution from entry
// (min(M, N) - 1) div 2.
std::vector<long> _smooth_counts(const std::vector<int>& counts, int kernel);

// Plans the hero split of the blob `box` on the cleaned two-level `mask`.
HeroSplitPlan _plan_hero_split(const cv::Mat& mask, const cv::Rect& box);

// Card images of a region, left to right, as crops of `region`. expect_count 2 selects the hero
// split (exactly two images or none); any other value the board search.
std::vector<cv::Mat> _find_card_contours(const cv::Mat& region, int expect_count = 0);

struct CardMatch {
    std::string name;
    double score = 0.0;
};

// Best whole-card template for a card image; ("??", 0.0) when nothing scores above 0.
CardMatch _match_card(const cv::Mat& card_img, const NamedTemplates& templates);

// ---------------------------------------------------------------------------------------------
// Rank reading

using Votes = std::vector<std::string>;

// Which step settled a rank.
enum class RankStage {
    none,              // nothing read: "?"
    hero_template,     // hero rank templates alone (clear winner)
    hero_template_ocr, // hero rank templates weighed with the minimal OCR read
    ocr,               // OCR votes
    rank_fallback,     // board rank templates, last resort
};

struct RankResult {
    std::string rank; // one of RANKS, or "?" (then confidence 0.0)
    double confidence = 0.0;
    RankStage stage = RankStage::none;
};

// One offset's verdict of the hero rank templates.
struct OffsetVote {
    std::string rank;
    double score = 0.0;  // S, the best group's score
    double margin = 0.0; // S minus the runner-up group's score
};

// Most common vote (first in the list among equal counts) and its count; ("", 0) when empty.
std::pair<std::string, int> most_common_vote(const Votes& votes);

// One OCR text turned into a rank character where possible ("10" -> "T", "O" -> "Q", ...).
std::string _normalize_ocr(const std::string& text);

// Crop binarised for OCR: enlarged toward 80 rows (bicubic), 3x3 Gaussian blur, Otsu threshold.
// No value for a crop under 3 rows or 3 columns.
std::optional<cv::Mat> _ocr_preprocess(const cv::Mat& crop);

// Verdict of the hero rank store on one hero template crop: groups scored by their best image
// (never below 0), the best group recorded when its name is a rank.
std::optional<OffsetVote> hero_offset_vote(const cv::Mat& gray_crop, const GroupedTemplates& store);

// The steps of rank reading that look at templates or run OCR. The decision rules of _ocr_rank
// are written against this interface so that they can be driven with chosen votes and scores.
class RankSteps {
  public:
    virtual ~RankSteps() = default;
    virtual bool has_hero_templates() = 0;
    virtual std::optional<OffsetVote> hero_template_vote(const cv::Mat& gray_crop) = 0;
    // At most 1 vote: character mode on the two-level crop, then on its inverse.
    virtual Votes fast_read(const cv::Mat& gray_crop) = 0;
    // At most 4 votes: line and character mode on the two-level crop, then on its inverse.
    virtual Votes static_read(const cv::Mat& gray_crop) = 0;
    virtual RankResult template_fallback(const cv::Mat& gray, int h, int w) = 0;
    // The rank the board rank templates clearly take the card for instead of `vote`, which
    // character mode read; none when they agree or are unsure. That mode has no "1" or "0"
    // and takes a "10" for another rank, and on small cards it takes some eights for sevens.
    virtual std::optional<std::string> template_overrule(const cv::Mat& /*gray*/,
                                                         const std::string& /*vote*/) {
        return std::nullopt;
    }
};

// Board rank templates overruling a character-mode read: the best template of another rank
// scores over 0.7 on the fallback crop and at least 0.2 over the template of the rank read.
inline constexpr double OVERRULE_TEMPLATE_SCORE = 0.7;
inline constexpr double OVERRULE_TEMPLATE_LEAD = 0.2;
std::optional<std::string> template_overrule(const cv::Mat& gray, const std::string& vote,
                                             const NamedTemplates& store);

// The real steps: process-wide template stores and Tesseract.
RankSteps& default_rank_steps();

// Rank of a gray card image by the hero rules (h < 100) or the board rules, through `steps`.
RankResult read_rank(const cv::Mat& gray, RankSteps& steps);

// Rank of a card image (BGR or gray) with the real steps.
RankResult _ocr_rank(const cv::Mat& card_img);

Votes _ocr_on_crop_fast(const cv::Mat& crop);
Votes _ocr_on_crop_static(const cv::Mat& crop);
Votes _ocr_rank_minimal(const cv::Mat& gray, int h, int w);
RankResult _rank_template_fallback(const cv::Mat& gray, int h, int w);
// The fallback against a given board rank store.
RankResult rank_template_fallback(const cv::Mat& gray, int h, int w, const NamedTemplates& store);

// ---------------------------------------------------------------------------------------------
// Suit reading and assembly

struct SuitResult {
    std::string suit; // "s", "h", "d", "c", or "?" (then confidence 0.0)
    double confidence = 0.0;
};

// The colour test on the rank character: red when red pixels outnumber black ones and exceed 3.
bool is_red(int red_pixels, int black_pixels);

// Pure red (R > 180, G < 80, B < 80) and pure black (all below 60) pixels of a BGR area.
std::pair<int, int> count_red_black(const cv::Mat& bgr_area);

// One suit-symbol offset's verdict.
struct SuitOffsetResult {
    std::string suit;
    double margin = 0.0;
    double score = 0.0;
};

// Final suit from the recorded offsets (in offset order): the one offset, or the greater margin
// with ties to the first; colour default ("h" or "s", 0.7) when none was recorded.
SuitResult choose_suit(bool red, const std::vector<SuitOffsetResult>& recorded);

// Suit of a card image against suit pictures as `load_suit_templates` gives them; the folder
// form reads `suits_dir` for this card, the last form uses the built-in store.
SuitResult _detect_suit_color(const cv::Mat& card_img, const NamedTemplates& suits);
SuitResult _detect_suit_color(const cv::Mat& card_img, const std::filesystem::path& suits_dir);
SuitResult _detect_suit_color(const cv::Mat& card_img);

struct RankSuitReading {
    std::string card; // rank then suit, "?" for an unread part
    double confidence = 0.0;
    RankStage rank_stage = RankStage::none;
};

RankSuitReading _match_rank_suit(const cv::Mat& card_img);

// The entry for one card: the rank-and-suit string when its confidence reaches
// FALLBACK_THRESHOLD; otherwise, with whole-card templates, the better-founded of that string and
// `match()` (called only then); without them, the rank-and-suit string.
std::string choose_card_entry(const std::string& rank_suit, double confidence,
                              bool have_card_templates, const std::function<CardMatch()>& match,
                              bool* used_whole_card = nullptr);

// One card as recognized, with how it was settled.
struct CardReading {
    std::string card;
    std::string rank_suit;
    double confidence = 0.0;
    RankStage rank_stage = RankStage::none;
    bool whole_card = false; // the entry came from the whole-card templates
};

std::vector<CardReading> recognize_cards_detailed(const cv::Mat& image,
                                                  std::string_view region_name);

// Card strings of a region of a table screenshot, left to right; for "hero_cards" none or two.
// Unknown region names fail as get_region_pixels does; OCR engine failures pass through.
std::vector<std::string> recognize_cards(const cv::Mat& image, std::string_view region_name);

// Decodes the file as BGR and recognizes it; NotFoundError "Cannot read image: {path}".
std::vector<std::string> recognize_from_file(const std::string& image_path,
                                             std::string_view region_name);

} // namespace feltwise::readers
