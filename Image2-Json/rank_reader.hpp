#pragma once
// Rank reading: the rank character in a card image's top-left corner, and how sure the reading is.
//
// A hole card (under HERO_CARD_MAX_ROWS rows) is read first by the hero rank templates, which are
// cheap, and Tesseract OCR only confirms, corrects or replaces an unclear template result. A
// board card is read by OCR first. Both end, when nothing else worked, with the board rank
// templates. The confidence says which of these settled the rank and how clearly (see
// rank_reader.cpp); it is averaged with the suit's to decide whether the card is taken as read.

#include "Image2-Json/card_image.hpp"
#include "Image2-Json/template_stores.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace feltwise::readers {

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
std::string normalize_ocr(const std::string& text);

// Crop binarised for OCR: enlarged toward 80 rows (bicubic), 3x3 Gaussian blur, Otsu threshold.
// No value for a crop under 3 rows or 3 columns.
std::optional<cv::Mat> ocr_preprocess(const cv::Mat& crop);

// Verdict of the hero rank store on one hero template crop: groups scored by their best image
// (never below 0), the best group recorded when its name is a rank.
std::optional<OffsetVote> hero_offset_vote(const cv::Mat& gray_crop, const GroupedTemplates& store);

// The steps of rank reading that look at templates or run OCR. The decision rules of ocr_rank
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

// A board rank template is taken as a reading of its rank only when it scores above this on the
// fallback crop. It is the lowest score at which the rank is still trusted as read: the
// fallback's confidence then stays above 0.705, which with any suit reading (0.7 or more) clears
// FALLBACK_THRESHOLD, the bar of a read card.
inline constexpr double RANK_TEMPLATE_MIN_SCORE = 0.7;

// Board rank templates overruling a character-mode read: the best template of another rank
// scores over RANK_TEMPLATE_MIN_SCORE on the fallback crop and at least OVERRULE_TEMPLATE_LEAD
// over the template of the rank read, so that two ranks that look alike to the templates leave
// the OCR read as it was.
inline constexpr double OVERRULE_TEMPLATE_SCORE = RANK_TEMPLATE_MIN_SCORE;
inline constexpr double OVERRULE_TEMPLATE_LEAD = 0.2;
std::optional<std::string> template_overrule(const cv::Mat& gray, const std::string& vote,
                                             const NamedTemplates& store);

// The real steps: process-wide template stores and Tesseract.
RankSteps& default_rank_steps();

// Rank of a gray card image by the hero rules (fewer than HERO_CARD_MAX_ROWS rows) or the board
// rules, through `steps`.
RankResult read_rank(const cv::Mat& gray, RankSteps& steps);

// Rank of a card image (BGR or gray) with the real steps.
RankResult ocr_rank(const cv::Mat& card_img);

// The real steps' OCR passes: fast (character mode, up to 2 engine calls, at most 1 vote), static
// (line and character mode on the crop and its inverse, 4 engine calls, at most 4 votes), and the
// static read of the minimal crop (rows 0 .. 0.35 h, columns 0 .. 0.45 w).
Votes ocr_on_crop_fast(const cv::Mat& crop);
Votes ocr_on_crop_static(const cv::Mat& crop);
Votes ocr_rank_minimal(const cv::Mat& gray, int h, int w);
// Best board rank template on the fallback crop (rows 0 .. 0.38 h, columns 0 .. 0.45 w), taken
// when it scores above RANK_TEMPLATE_MIN_SCORE; ("?", 0.0) otherwise. The first form uses the
// process-wide board rank store.
RankResult rank_template_fallback(const cv::Mat& gray, int h, int w);
RankResult rank_template_fallback(const cv::Mat& gray, int h, int w, const NamedTemplates& store);

} // namespace feltwise::readers
