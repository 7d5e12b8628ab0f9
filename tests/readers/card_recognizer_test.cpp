/*
 * Tests the card recogniser in the order a reading flows. find_card_contours cuts card crops out
 * of a felt region: board cards are picked by shape, hero cards by splitting the largest blob with
 * plan_hero_split. read_rank settles the rank through the RankSteps interface, choose_suit and
 * detect_suit_color settle the suit, and choose_card_entry decides whether the whole-card
 * templates replace the combined reading. ScriptedSteps implements RankSteps with scripted votes,
 * so each decision path can be driven and the crops it asks for recorded. The last tests run the
 * command-line programs.
 */
#include "Image2-Json/card_recognizer.hpp"

#include "Image2-Json/ocr_engine.hpp"
#include "platform/errors.hpp"
#include "tests/readers/image_files.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace feltwise::readers {
namespace {

using feltwise::testing::program_path;
using feltwise::testing::run_process;
using feltwise::testing::TempDir;

// A dark-felt region with light rectangles (x, y, width, height) drawn on it.
cv::Mat felt_with(cv::Size size, const std::vector<cv::Rect>& blobs, int channels = 3) {
    // The felt is gray 40 and the blobs gray 245, so any threshold between them separates the two.
    // channels picks a three-channel or one-channel image so both input kinds are exercised.
    cv::Mat region(size, channels == 3 ? CV_8UC3 : CV_8UC1, cv::Scalar::all(40));
    for (const auto& blob : blobs) {
        cv::rectangle(region, blob, cv::Scalar::all(245), cv::FILLED);
    }
    return region;
}

// Column of the region where a crop begins.
int column_of(const cv::Mat& region, const cv::Mat& crop) {
    // Works only for a crop that is a view into region. Its byte offset modulo the row stride is
    // its offset within a row, divided by the pixel size. A three-channel crop starting at column
    // 30 gives 90 bytes / 3 = 30.
    return static_cast<int>((crop.data - region.data) %
                            static_cast<std::ptrdiff_t>(region.step[0]) /
                            static_cast<std::ptrdiff_t>(region.elemSize()));
}

// An ASSERT inside a void helper ends only the helper, not the calling test.
void write_png(const std::filesystem::path& file, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite(file.string(), image)) << file;
}

// ---------------------------------------------------------------------------------------------
// Constants and orders

TEST(RecognizerConstants, CardOrderIsRankMajorInStoreOrder) {
    // Ranks run from ace down to two, and within a rank the spade comes first and the club fourth.
    // So index 4 is the first king and index 51 the last two.
    const auto& cards = ALL_CARDS();
    ASSERT_EQ(cards.size(), 52u);
    EXPECT_EQ(cards[0], "As");
    EXPECT_EQ(cards[1], "Ah");
    EXPECT_EQ(cards[3], "Ac");
    EXPECT_EQ(cards[4], "Ks");
    EXPECT_EQ(cards[51], "2c");
}

// ---------------------------------------------------------------------------------------------
// Hero split arithmetic

TEST(HeroSplit, SmoothingIsSameLengthConvolution) {
    struct Case {
        std::vector<int> counts;
        int kernel;
        std::vector<long> sums;
    };
    // For kernel N and M counts the result has max(M, N) entries. When M >= N each entry sums a
    // centred window of N columns, with zero outside. First row, entry 0: 0+0+5+4+3 = 12. With
    // fewer columns than N the result is the middle N entries of the full convolution: {3,1,2}
    // with 5 has full sums 3,4,6,6,6,3,2, and the middle five are 4,6,6,6,3.
    const Case cases[] = {
        // M >= N: centred window of N columns, outside columns count zero.
        {{5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}, 5, {12, 14, 15, 10, 7, 6, 7, 10, 15, 20, 18, 15}},
        // M < N: N entries, more than there are columns.
        {{3, 1, 2}, 5, {4, 6, 6, 6, 3}},
        {{2, 2}, 5, {2, 4, 4, 4, 4}},
        {{5, 5, 0}, 5, {10, 10, 10, 10, 5}},
        {{7}, 5, {7, 7, 7, 7, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smooth_counts(c.counts, c.kernel), c.sums);
    }
}

TEST(HeroSplit, NumbersOfABlob150Wide) {
    // Equal counts in every scanned column: the seam falls on the first one, the left piece is
    // 27 columns (< 37) and the box is cut into halves.
    const cv::Mat mask(120, 200, CV_8UC1, cv::Scalar(255));
    // A margin of 30 on each side leaves 150 - 2 x 30 = 90 scanned columns, and split is the
    // margin plus the seam, 30 + 0. The left piece would be split - trim = 27 columns, under
    // min_width 37, so the box is cut at 150 / 2 = 75.
    const HeroSplitPlan plan = plan_hero_split(mask, cv::Rect(10, 5, 150, 100));
    EXPECT_EQ(plan.margin, 30);
    EXPECT_EQ(plan.scanned, 90);
    EXPECT_EQ(plan.kernel, 13);
    EXPECT_EQ(plan.trim, 3);
    EXPECT_EQ(plan.min_width, 37);
    EXPECT_EQ(plan.seam, 0);
    EXPECT_EQ(plan.split, 30);
    EXPECT_TRUE(plan.halves);
    EXPECT_EQ(plan.left, cv::Range(0, 75));
    EXPECT_EQ(plan.right, cv::Range(75, 150));
}

// Each listed width gives an odd kernel, and the narrow widths 6 and 60 both give 5.
TEST(HeroSplit, KernelSizes) {
    const cv::Mat mask(50, 200, CV_8UC1, cv::Scalar(255));
    const std::pair<int, int> cases[] = {{150, 13}, {60, 5}, {96, 9}, {120, 11}, {6, 5}};
    for (const auto& [width, kernel] : cases) {
        EXPECT_EQ(plan_hero_split(mask, cv::Rect(0, 0, width, 40)).kernel, kernel) << width;
    }
}

TEST(HeroSplit, DarkSeamInTheUpperPartSetsTheCut) {
    // Two overlapping cards: a dark gap of 13 columns (74..86) in the 40 scanned rows. It must be
    // deeper than the ends of the scan, which are averaged with zeros.
    cv::Mat mask(100, 150, CV_8UC1, cv::Scalar(255));
    // The gap spans all 40 scanned rows in columns 74..86. Its centre, column 80, becomes the
    // split, and each piece stops trim = 3 columns from it, at 77 and 83.
    mask(cv::Rect(74, 0, 13, 40)).setTo(0);
    const HeroSplitPlan plan = plan_hero_split(mask, cv::Rect(0, 0, 150, 100));
    EXPECT_EQ(plan.split, 80);
    EXPECT_FALSE(plan.halves);
    EXPECT_EQ(plan.left, cv::Range(0, 77));
    EXPECT_EQ(plan.right, cv::Range(83, 150));
}

TEST(HeroSplit, SeamOnlyBelowTheScannedRowsIsNotSeen) {
    cv::Mat mask(100, 150, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(78, 45, 5, 55)).setTo(0); // rows 45.. lie below the 40 scanned rows
    // A gap that starts below the scanned band leaves every scanned column equal, so the plan
    // falls back to halves as with a plain mask.
    EXPECT_TRUE(plan_hero_split(mask, cv::Rect(0, 0, 150, 100)).halves);
}

// ---------------------------------------------------------------------------------------------
// Card finding

TEST(FindCards, BoardCardsLeftToRightAndShapeFilters) {
    // 400 x 300: area bounds 600 .. 30000. Blob areas are (w - 1) x (h - 1).
    const std::vector<cv::Rect> blobs = {
        {250, 50, 60, 90},  // card
        {30, 50, 60, 90},   // card
        {140, 50, 60, 90},  // card
        {100, 200, 96, 81}, // aspect 1.2: not a card
    };
    // The card blobs have area 59 x 89 = 5251 and the wide one 95 x 80 = 7600, all within the area
    // bounds, so only the aspect test drops the last blob.
    const cv::Mat region = felt_with({400, 300}, blobs);
    // Crops come back sorted by x, not in drawing order.
    const auto cards = find_card_contours(region);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(column_of(region, cards[0]), 30);
    EXPECT_EQ(column_of(region, cards[1]), 140);
    EXPECT_EQ(column_of(region, cards[2]), 250);
    for (const auto& card : cards) {
        // Each crop is the blob's full rectangle and keeps the region's three channels.
        EXPECT_EQ(card.size(), cv::Size(60, 90));
        EXPECT_EQ(card.channels(), 3);
    }
}

TEST(FindCards, BoardBoundsAreInclusive) {
    struct Case {
        cv::Rect blob;
        bool card;
    };
    // Aspect is taken from the bounding box (45 / 100 = 0.45), while area is the contour's (w - 1)
    // x (h - 1), hence a 21 x 31 blob for 600. Each bound is tried just inside and just outside.
    const Case cases[] = {
        {{50, 50, 45, 100}, true},  // width / height exactly 0.45
        {{50, 50, 90, 100}, true},  // exactly 0.9
        {{50, 50, 44, 100}, false}, // 0.44
        {{50, 50, 91, 100}, false}, // 0.91
        {{50, 50, 21, 31}, true},   // area 20 x 30 = 600, exactly 0.005 of 400 x 300
        {{50, 50, 20, 31}, false},  // area 570
    };
    for (const auto& c : cases) {
        // A one-channel region checks that gray input is accepted too.
        const cv::Mat region = felt_with({400, 300}, {c.blob}, 1);
        EXPECT_EQ(find_card_contours(region).size(), c.card ? 1u : 0u) << c.blob;
    }
    // Largest area: 0.25 of a 200 x 200 region is 10000 = 100 x 100 (a 101 x 101 blob is too
    // square, so use a tall one: 81 x 126 has area 80 x 125 = 10000).
    EXPECT_EQ(find_card_contours(felt_with({200, 200}, {{20, 20, 81, 126}})).size(), 1u);
    EXPECT_EQ(find_card_contours(felt_with({200, 200}, {{20, 20, 82, 126}})).size(), 0u);
}

TEST(FindCards, HeroNeedsMoreThanFivePercent) {
    // 200 x 100 region: 5 % is 1000; a 26 x 41 blob measures exactly 1000.
    EXPECT_TRUE(find_card_contours(felt_with({200, 100}, {{50, 20, 26, 41}}), 2).empty());
    // A hero blob that passes becomes two crops even with no seam, through the halves rule.
    const auto two = find_card_contours(felt_with({200, 100}, {{50, 20, 27, 41}}), 2);
    EXPECT_EQ(two.size(), 2u);
    // An empty region gives no hero crops rather than a failure.
    EXPECT_TRUE(find_card_contours(felt_with({200, 100}, {}), 2).empty());
}

TEST(FindCards, HeroUsesOnlyTheLargestBlobAndSplitsIt) {
    // Two separate cards: only the larger is used, cut into halves (uniform counts).
    const cv::Mat region = felt_with({300, 120}, {{20, 10, 60, 90}, {150, 10, 100, 100}});
    const auto cards = find_card_contours(region, 2);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(column_of(region, cards[0]), 150);
    EXPECT_EQ(cards[0].cols, 50);
    EXPECT_EQ(column_of(region, cards[1]), 200);
    EXPECT_EQ(cards[1].cols, 50);
    EXPECT_EQ(cards[0].rows, 100);
}

TEST(FindCards, HeroSplitAtTheSeam) {
    // Overlapping hole cards with a dark seam in their upper part.
    cv::Mat region = felt_with({300, 140}, {{60, 20, 150, 100}});
    // This is the seam from HeroSplit.DarkSeamInTheUpperPartSetsTheCut offset by the blob's
    // corner, so the crops are that plan's ranges 0..77 and 83..150 shifted by 60.
    region(cv::Rect(60 + 74, 20, 13, 40)).setTo(cv::Scalar::all(40));
    const auto cards = find_card_contours(region, 2);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(column_of(region, cards[0]), 60);
    EXPECT_EQ(cards[0].cols, 77);
    EXPECT_EQ(column_of(region, cards[1]), 60 + 83);
    EXPECT_EQ(cards[1].cols, 150 - 83);
}

// ---------------------------------------------------------------------------------------------
// Whole-card matching

TEST(MatchCard, BestScoreWithTiesToTheEarlierCard) {
    // The filled rectangle gives the pattern structure to correlate; its inverse serves below as a
    // template that must not match.
    cv::Mat pattern(40, 30, CV_8UC1, cv::Scalar(255));
    cv::rectangle(pattern, cv::Rect(3, 3, 10, 14), cv::Scalar(0), cv::FILLED);
    cv::Mat other(40, 30, CV_8UC1, cv::Scalar(255));
    cv::circle(other, {20, 28}, 7, cv::Scalar(0), cv::FILLED);
    cv::Mat inverse;
    cv::bitwise_not(pattern, inverse);

    cv::Mat card;
    // The card is three-channel while the templates are gray, and the identical pattern still
    // scores 1.0.
    cv::cvtColor(pattern, card, cv::COLOR_GRAY2BGR);
    // Kh and Kd hold the same image and tie; the earlier entry wins.
    const NamedTemplates store = {{"As", other}, {"Kh", pattern}, {"Kd", pattern}};
    const CardMatch match = match_card(card, store);
    EXPECT_EQ(match.name, "Kh");
    EXPECT_NEAR(match.score, 1.0, 1e-6);

    const CardMatch none = match_card(card, {{"As", inverse}});
    EXPECT_EQ(none.name, "??");
    EXPECT_EQ(none.score, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Template stores

TEST(TemplateStores, NamedStoreKeepsOrderAndSkipsBadFiles) {
    TempDir dir;
    // A missing folder yields an empty store, not an error.
    EXPECT_TRUE(load_named_templates(dir.path() + "/missing", {"A"}).empty());
    write_png(dir.path() + "/K.png", cv::Mat(4, 3, CV_8UC3, cv::Scalar(1, 2, 3)));
    write_png(dir.path() + "/A.png", cv::Mat(5, 3, CV_8UC1, cv::Scalar(9)));
    dir.write("Q.png", "broken");
    // The store follows the requested name order, not file order. Q (undecodable) and J (absent)
    // are skipped silently, and K, written with three channels, is loaded as one-channel gray.
    const auto store = load_named_templates(dir.path(), {"A", "K", "Q", "J"});
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store[0].first, "A");
    EXPECT_EQ(store[1].first, "K");
    EXPECT_EQ(store[1].second.channels(), 1);
}

TEST(TemplateStores, HeroGroupsByNameBeforeUnderscore) {
    TempDir dir;
    const cv::Mat image(6, 4, CV_8UC1, cv::Scalar(128));
    // A_v3 and A form group A, T_off and T form group T, and 6_v2 is a group of its own.
    for (const char* name : {"A.png", "A_v3.png", "T_off.png", "T.png", "6_v2.png"}) {
        write_png(dir.path() + "/" + name, image);
    }
    write_png(dir.path() + "/K.PNG", image); // upper-case extension: ignored
    dir.write("J.png", "broken");            // undecodable: skipped
    dir.write("notes.txt", "x");

    // Expected groups follow the folder listing order, unsorted.
    std::vector<std::string> order;
    // directory_iterator order is unspecified, so the expected grouping is rebuilt from the same
    // listing. A group's position is that of its first file.
    std::map<std::string, int> sizes;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string file = entry.path().filename().string();
        if (file.size() < 4 || file.substr(file.size() - 4) != ".png" || file == "J.png") {
            continue;
        }
        // The group name is the text before the first '_' or '.', so "A_v3.png" and "A.png" both
        // give "A".
        const std::string group = file.substr(0, file.find_first_of("_."));
        if (sizes[group]++ == 0) {
            order.push_back(group);
        }
    }
    const auto store = load_grouped_templates(dir.path());
    ASSERT_EQ(store.size(), order.size());
    for (std::size_t i = 0; i < store.size(); ++i) {
        EXPECT_EQ(store[i].first, order[i]);
        EXPECT_EQ(static_cast<int>(store[i].second.size()), sizes[order[i]]);
    }
    EXPECT_EQ(sizes["A"], 2);
    EXPECT_EQ(sizes["T"], 2);
    EXPECT_EQ(sizes.count("K"), 0u);
}

TEST(TemplateStores, EmptyStoreIsLookedForAgainAndFilledStoreKept) {
    TempDir dir;
    int loads = 0;
    // The loader runs again whenever the cached store is empty, so a folder created later is
    // picked up. Once a store with entries has been returned, it is kept.
    TemplateCache<NamedTemplates> cache([&] {
        ++loads;
        return load_named_templates(dir.path() + "/cards", {"As", "Kh"});
    });
    EXPECT_TRUE(cache.get()->empty());
    EXPECT_TRUE(cache.get()->empty());
    EXPECT_EQ(loads, 2);
    std::filesystem::create_directory(dir.path() + "/cards");
    write_png(dir.path() + "/cards/Kh.png", cv::Mat(4, 3, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(cache.get()->size(), 1u);
    write_png(dir.path() + "/cards/As.png", cv::Mat(4, 3, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(cache.get()->size(), 1u); // files changed later are not seen
    // Three loads: two empty results, then the one that found Kh.
    EXPECT_EQ(loads, 3);
}

TEST(TemplateStores, ConcurrentFirstRequestsLoadOnce) {
    std::atomic<int> loads{0};
    // The 20 ms sleep keeps the first load running while the other threads call get(). They must
    // wait for that load rather than start their own.
    TemplateCache<NamedTemplates> cache([&] {
        loads.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return NamedTemplates{{"As", cv::Mat(2, 2, CV_8UC1)}};
    });
    std::vector<std::thread> threads;
    std::atomic<int> sizes{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { sizes.fetch_add(static_cast<int>(cache.get()->size())); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(loads.load(), 1);
    // Each of the eight threads sees the one-entry store: 8 x 1 = 8.
    EXPECT_EQ(sizes.load(), 8);
}

TEST(TemplateStores, DeliveredSetIsFoundBesideTheRecognizer) {
    // Checks the template set shipped beside the built recogniser, skipping where none is
    // installed: 52 whole cards and 13 ranks in each rank store.
    const auto folder = recognizer_dir() / TEMPLATES_DIR;
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << "no template set at " << folder;
    }
    EXPECT_EQ(load_templates()->size(), 52u);
    EXPECT_EQ(load_rank_templates()->size(), 13u);
    EXPECT_EQ(load_hero_rank_templates()->size(), 13u);
}

// ---------------------------------------------------------------------------------------------
// OCR text and votes

TEST(NormalizeOcr, ConfusionsAndRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"10", "T"},  {"1O", "T"},    {"IO", "T"},
        {"X10", "T"}, {"I", "J"},     {"1", "J"},
        {"O", "Q"},   {"0", "Q"},     {"L", "4"},
        {"LA", "L"},  {"B", "8"},     {"A.", "A"},
        {"", ""},     {" k \n", "K"}, {"1 0", "T"},
        {"S", "5"},   {"Z", "2"},     {"7\n", "7"},
        {"0K", "Q"},  {"q", "Q"},     {"\xc3\xa9t", "\xc3\xa9"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalize_ocr(in), out) << in;
    }
}

TEST(Votes, MostCommonWithTiesToTheFirst) {
    // Ties go to the vote seen first: in K Q Q K both have two and K came first. No votes give an
    // empty rank with count 0.
    EXPECT_EQ(most_common_vote({"6", "6", "6", "4"}), (std::pair<std::string, int>{"6", 3}));
    EXPECT_EQ(most_common_vote({"4", "6"}), (std::pair<std::string, int>{"4", 1}));
    EXPECT_EQ(most_common_vote({"K", "Q", "Q", "K"}), (std::pair<std::string, int>{"K", 2}));
    EXPECT_EQ(most_common_vote({}), (std::pair<std::string, int>{"", 0}));
}

TEST(OcrPreprocess, ScalesTowardEightyRowsAndBinarises) {
    // The crop is enlarged by the whole factor 80 / rows, rounded down: 30 x 2 = 60, 10 x 8 = 80,
    // 41 x 1 = 41, 3 x 26 = 78. Columns grow by the same factor, so 12 x 2 = 24 in the first case.
    const std::pair<int, int> cases[] = {{30, 60}, {10, 80}, {41, 41}, {80, 80}, {3, 78}};
    for (const auto& [rows, out_rows] : cases) {
        cv::Mat crop(rows, 12, CV_8UC1, cv::Scalar(200));
        crop(cv::Rect(3, 0, 4, rows)).setTo(20);
        const auto binary = ocr_preprocess(crop);
        ASSERT_TRUE(binary.has_value()) << rows;
        EXPECT_EQ(binary->rows, out_rows);
        EXPECT_EQ(binary->cols, 12 * (out_rows / rows));
        cv::Mat mid;
        // inRange counts the pixels strictly between black and white; a count of zero means the
        // output holds only 0 and 255.
        cv::inRange(*binary, 1, 254, mid);
        EXPECT_EQ(cv::countNonZero(mid), 0) << rows;
    }
    // Crops two pixels high or two pixels wide are refused.
    EXPECT_FALSE(ocr_preprocess(cv::Mat(2, 20, CV_8UC1)).has_value());
    EXPECT_FALSE(ocr_preprocess(cv::Mat(20, 2, CV_8UC1)).has_value());
}

// ---------------------------------------------------------------------------------------------
// Rank reading rules, driven by stub steps

// Steps answering from scripted results, recording the crops they were shown.
class ScriptedSteps : public RankSteps {
  public:
    // False makes read_rank treat the hero store as empty and skip the template stage.
    bool hero_store = true;
    // Scripted answers are handed out front first, one per call; an exhausted queue answers with
    // no vote or no votes.
    std::deque<std::optional<OffsetVote>> template_votes;
    std::deque<Votes> fast, statics;
    // Every fallback call returns this; "?" with stage none is a fallback that found nothing.
    RankResult fallback{"?", 0.0, RankStage::none};
    std::vector<std::string> calls; // "template r0-r1", "fast r0-r1", "static r0-r1", "fallback"
    // The card being read. rows() measures crop positions against it, so it must be set before
    // read_rank runs.
    const cv::Mat* card = nullptr;

    bool has_hero_templates() override { return hero_store; }
    std::optional<OffsetVote> hero_template_vote(const cv::Mat& crop) override {
        calls.push_back("template " + rows(crop));
        return pop(template_votes, std::optional<OffsetVote>{});
    }
    Votes fast_read(const cv::Mat& crop) override {
        calls.push_back("fast " + rows(crop));
        return pop(fast, Votes{});
    }
    Votes static_read(const cv::Mat& crop) override {
        calls.push_back("static " + rows(crop));
        return pop(statics, Votes{});
    }
    RankResult template_fallback(const cv::Mat&, int, int) override {
        calls.push_back("fallback");
        return fallback;
    }
    // What the board rank templates say of a character-mode read.
    std::optional<std::string> overrule;
    std::optional<std::string> template_overrule(const cv::Mat&, const std::string&) override {
        return overrule;
    }

  private:
    // Pops the next scripted answer, or returns the given empty value once the script has run out.
    template <typename T> static T pop(std::deque<T>& queue, T empty) {
        if (queue.empty()) {
            return empty;
        }
        T value = queue.front();
        queue.pop_front();
        return value;
    }
    std::string rows(const cv::Mat& crop) const {
        // The crop must be a view into card: its byte offset divided by the row stride is its
        // first row, and a zero remainder shows it starts at column 0. The first template crop of
        // a 60-row card is written "template 0-21".
        const auto offset = crop.data - card->data;
        const int r0 = static_cast<int>(offset / static_cast<std::ptrdiff_t>(card->step[0]));
        EXPECT_EQ(offset % static_cast<std::ptrdiff_t>(card->step[0]), 0); // columns from 0
        // Every crop read_rank passes on spans 0.45 of the card's width, which is 18 of the 40
        // columns here.
        EXPECT_EQ(crop.cols, static_cast<int>(0.45 * card->cols));
        return std::to_string(r0) + "-" + std::to_string(r0 + crop.rows);
    }
};

struct RankCase {
    const char* what;
    int height;
    std::vector<std::optional<OffsetVote>> template_votes;
    std::vector<Votes> fast;
    std::vector<Votes> statics;
    std::string rank;
    std::vector<std::string> calls;
};

// Reads a blank gray card of the case's height with steps answering from the case's script.
RankResult read_scripted(const RankCase& c, std::vector<std::string>* calls = nullptr) {
    // The card is blank. The scripted steps decide everything, and the image supplies only the
    // crop geometry.
    const cv::Mat card(c.height, 40, CV_8UC1, cv::Scalar(255));
    ScriptedSteps steps;
    steps.card = &card;
    steps.template_votes.assign(c.template_votes.begin(), c.template_votes.end());
    steps.fast.assign(c.fast.begin(), c.fast.end());
    steps.statics.assign(c.statics.begin(), c.statics.end());
    const RankResult result = read_rank(card, steps);
    if (calls != nullptr) {
        *calls = steps.calls;
    }
    return result;
}

// An empty answer for one template offset, used in scripts where that offset found nothing.
const std::optional<OffsetVote> no_vote;

// Each path of the rank rules: the rank it settles on and the steps it runs, in order.
std::vector<RankCase> rank_cases() {
    // Hero card 60 rows: template crops 0-21 and 4-21, minimal 0-21, extended 3-21 and 4-21.
    const std::vector<std::string> template_calls = {"template 0-21", "template 4-21"};
    // Appends the second call list to a copy of the first, for paths that extend a shorter one.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // On a 60-row card the OCR stage reads the minimal crop again and then two crops starting
    // lower, at rows 3 and 4.
    const std::vector<std::string> ocr_stage = {"static 0-21", "static 3-21", "static 4-21"};
    // Hero scripts give one template answer per offset, and their static answers are used in order
    // across the minimal read and the OCR stage. In "no votes, S 0.80" the first static read gives
    // nothing, then the OCR stage gets Q, Q Q and K: four votes, Q leading 3 to 1. Board cards of
    // 100 and 120 rows read rows 0-25 and 0-30 first, a quarter of the height, then 0-30 and 0-36
    // on the tall read. A card of 99 rows still counts as hero.
    return {
        {"clear winner without OCR",
         60,
         {OffsetVote{"K", 0.90, 0.07}, no_vote},
         {},
         {},
         "K",
         template_calls},
        {"margin too small: minimal read confirms",
         60,
         {OffsetVote{"K", 0.95, 0.02}, no_vote},
         {},
         {{"K", "K"}},
         "K",
         with(template_calls, {"static 0-21"})},
        {"three votes overrule the template",
         60,
         {OffsetVote{"4", 0.80, 0.01}, no_vote},
         {},
         {{"6", "6", "6", "4"}},
         "6",
         with(template_calls, {"static 0-21"})},
        {"one differing vote keeps the template",
         60,
         {OffsetVote{"6", 0.80, 0.01}, no_vote},
         {},
         {{"4", "6"}},
         "6",
         with(template_calls, {"static 0-21"})},
        {"no votes, S above 0.82",
         60,
         {OffsetVote{"9", 0.85, 0.01}, no_vote},
         {},
         {},
         "9",
         with(template_calls, {"static 0-21"})},
        {"no votes, S 0.80: OCR stage reads the minimal crop again",
         60,
         {OffsetVote{"9", 0.80, 0.01}, no_vote},
         {},
         {{}, {"Q"}, {"Q", "Q"}, {"K"}},
         "Q",
         with(with(template_calls, {"static 0-21"}), ocr_stage)},
        {"greater margin wins between offsets",
         60,
         {OffsetVote{"8", 0.95, 0.05}, OffsetVote{"3", 0.93, 0.10}},
         {},
         {},
         "3",
         template_calls},
        {"equal margins go to offset 0.0",
         60,
         {OffsetVote{"8", 0.93, 0.10}, OffsetVote{"3", 0.99, 0.10}},
         {},
         {},
         "8",
         template_calls},
        {"S at most 0.78 goes to OCR",
         60,
         {OffsetVote{"9", 0.78, 0.5}, no_vote},
         {},
         {{"A", "A"}},
         "A",
         with(template_calls, {"static 0-21"})},
        {"minimal Q alone then extended Q Q K",
         60,
         {no_vote, no_vote},
         {},
         {{"Q"}, {"Q", "Q"}, {"K"}},
         "Q",
         with(template_calls, ocr_stage)},
        {"minimal K Q carries over; tie goes to the first",
         60,
         {no_vote, no_vote},
         {},
         {{"K", "Q"}, {"Q"}, {"K"}},
         "K",
         with(template_calls, ocr_stage)},
        {"fewer than four votes: fallback",
         60,
         {no_vote, no_vote},
         {},
         {{"K"}, {"Q"}, {}},
         "?",
         with(with(template_calls, ocr_stage), {"fallback"})},
        {"99 rows is a hero card",
         99,
         {OffsetVote{"A", 0.99, 0.5}},
         {},
         {},
         "A",
         {"template 0-34", "template 6-34"}},
        {"board: fast read", 100, {}, {{"K"}}, {}, "K", {"fast 0-25"}},
        {"board: static read", 100, {}, {}, {{"Q", "Q", "K"}}, "Q", {"fast 0-25", "static 0-25"}},
        {"board: tall fast read",
         120,
         {},
         {{}, {"A"}},
         {},
         "A",
         {"fast 0-30", "static 0-30", "fast 0-36"}},
        {"board: nothing read",
         100,
         {},
         {},
         {},
         "?",
         {"fast 0-25", "static 0-25", "fast 0-30", "fallback"}},
    };
}

// Both the settled rank and the exact sequence of crops are compared, so an extra or reordered
// read fails even when the rank is right.
TEST(RankRules, HeroAndBoardDecisions) {
    for (const auto& c : rank_cases()) {
        std::vector<std::string> calls;
        const RankResult result = read_scripted(c, &calls);
        EXPECT_EQ(result.rank, c.rank) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// Whether a card whose rank reads as `rank` is taken by rank and suit, the suit read with
// `suit`: the whole-card templates are consulted only when it is not.
bool taken_as_read(const RankResult& rank, const SuitResult& suit) {
    bool consulted = false;
    // The whole-card lookup returns a confident 2c, so it would win if consulted. Recording the
    // call alone shows the decision, and have_store is true so the lookup is possible.
    choose_card_entry(rank.rank + suit.suit, rank_suit_confidence(rank, suit), true, [&] {
        consulted = true;
        return CardMatch{"2c", 0.99};
    });
    return !consulted;
}

// Every path's confidence against the acceptance bar: a rank that was read, with the weakest
// suit reading (its colour alone), is taken; an unread rank, even with a perfect suit match, is
// not, and goes to the whole-card templates.
TEST(RankRules, ReadRanksPassTheBarAndUnreadOnesDoNot) {
    // colour_only is the weakest suit reading (red, no template offsets), and surest_suit is a
    // perfect heart match.
    const SuitResult colour_only = choose_suit(true, {});
    const SuitResult surest_suit = choose_suit(true, {{"h", 1.0, 1.0}});
    for (const auto& c : rank_cases()) {
        const RankResult result = read_scripted(c);
        // An unread rank must carry confidence 0.0, so even a perfect suit cannot lift the card
        // over the bar.
        if (result.rank == "?") {
            EXPECT_EQ(result.confidence, 0.0) << c.what;
            EXPECT_FALSE(taken_as_read(result, surest_suit)) << c.what;
        } else {
            EXPECT_LE(result.confidence, 1.0) << c.what;
            EXPECT_TRUE(taken_as_read(result, colour_only)) << c.what;
        }
    }
}

// The clearer the evidence for a rank, the surer the reading: each pair reads the same rank,
// the first from a cleaner card than the second.
TEST(RankRules, ClearerEvidenceReadsSurer) {
    struct Pair {
        RankCase clearer, weaker;
    };
    // Each pair reads the same rank from both scripts, and only the evidence differs. The call
    // lists are empty because only rank and confidence are compared.
    const Pair pairs[] = {
        {{"hero template scoring 0.99", 60, {OffsetVote{"K", 0.99, 0.2}, no_vote}, {}, {}, "K", {}},
         {"hero template scoring 0.90",
          60,
          {OffsetVote{"K", 0.90, 0.07}, no_vote},
          {},
          {},
          "K",
          {}}},
        {{"template confirmed by OCR",
          60,
          {OffsetVote{"9", 0.85, 0.01}, no_vote},
          {},
          {{"9", "9"}},
          "9",
          {}},
         {"template without OCR votes",
          60,
          {OffsetVote{"9", 0.85, 0.01}, no_vote},
          {},
          {},
          "9",
          {}}},
        {{"template confirmed by OCR",
          60,
          {OffsetVote{"9", 0.85, 0.01}, no_vote},
          {},
          {{"9", "9"}},
          "9",
          {}},
         {"template disputed by one vote",
          60,
          {OffsetVote{"9", 0.85, 0.01}, no_vote},
          {},
          {{"6", "9"}},
          "9",
          {}}},
        {{"three votes overruling a weak template",
          60,
          {OffsetVote{"4", 0.80, 0.01}, no_vote},
          {},
          {{"6", "6", "6", "4"}},
          "6",
          {}},
         {"a weak template kept against one vote",
          60,
          {OffsetVote{"6", 0.80, 0.01}, no_vote},
          {},
          {{"4", "6"}},
          "6",
          {}}},
        {{"four votes alike", 60, {no_vote, no_vote}, {}, {{"Q", "Q", "Q", "Q"}}, "Q", {}},
         {"two votes of four", 60, {no_vote, no_vote}, {}, {{"Q", "Q", "K", "J"}}, "Q", {}}},
        {{"minimal read settles it", 60, {no_vote, no_vote}, {}, {{"Q", "Q"}}, "Q", {}},
         {"extended crops needed",
          60,
          {no_vote, no_vote},
          {},
          {{"Q"}, {"Q", "K"}, {"Q"}},
          "Q",
          {}}},
        {{"board: read on the board crop", 100, {}, {{"K"}}, {}, "K", {}},
         {"board: read only on the tall crop", 100, {}, {{}, {"K"}}, {}, "K", {}}},
        {{"board: character mode", 100, {}, {{"K"}}, {}, "K", {}},
         {"board: three of four votes", 100, {}, {}, {{"K", "K", "J", "K"}}, "K", {}}},
    };
    for (const auto& [clearer, weaker] : pairs) {
        const RankResult a = read_scripted(clearer);
        const RankResult b = read_scripted(weaker);
        ASSERT_EQ(a.rank, clearer.rank) << clearer.what;
        ASSERT_EQ(b.rank, weaker.rank) << weaker.what;
        // The comparison is strict: equal confidence for weaker evidence fails.
        EXPECT_GT(a.confidence, b.confidence) << clearer.what << " / " << weaker.what;
    }
}

TEST(RankRules, EmptyHeroStoreGoesStraightToOcr) {
    // With hero_store false no template crop is asked for. A single static read of rows 0-21 gives
    // J J 1, and J wins by majority.
    const cv::Mat card(60, 40, CV_8UC1, cv::Scalar(255));
    ScriptedSteps steps;
    steps.card = &card;
    steps.hero_store = false;
    steps.statics = {{"J", "J", "1"}};
    const RankResult result = read_rank(card, steps);
    EXPECT_EQ(result.rank, "J");
    EXPECT_EQ(steps.calls, std::vector<std::string>{"static 0-21"});
}

TEST(RankRules, HeroOffsetVoteScoresGroupsByTheirBestImage) {
    cv::Mat crop(30, 20, CV_8UC1, cv::Scalar(255));
    cv::rectangle(crop, cv::Rect(4, 4, 8, 20), cv::Scalar(0), cv::FILLED);
    cv::Mat inverse;
    cv::bitwise_not(crop, inverse);
    cv::Mat shifted(30, 20, CV_8UC1, cv::Scalar(255));
    cv::rectangle(shifted, cv::Rect(8, 4, 8, 20), cv::Scalar(0), cv::FILLED);

    // Group T scores by its best image, the crop itself at 1.0, although its first image is the
    // inverse. The runner-up is the best other group, with a negative score counted as 0.0, and
    // the margin is the gap between the two.
    const GroupedTemplates store = {{"Q", {inverse}}, {"T", {inverse, crop}}, {"K", {shifted}}};
    const auto vote = hero_offset_vote(crop, store);
    ASSERT_TRUE(vote.has_value());
    EXPECT_EQ(vote->rank, "T");
    EXPECT_NEAR(vote->score, 1.0, 1e-6);
    EXPECT_NEAR(vote->margin, 1.0 - std::max(0.0, template_score(crop, shifted)), 1e-6);

    // A best group that is no rank records nothing; the next group is not taken instead.
    EXPECT_FALSE(hero_offset_vote(crop, {{"X", {crop}}, {"K", {shifted}}}).has_value());
    // One group only: the runner-up scores 0.0; negative scores count as 0.0.
    const auto single = hero_offset_vote(crop, {{"A", {inverse}}});
    ASSERT_TRUE(single.has_value());
    // A lone group whose image is the inverse clamps to 0.0 and has no margin over the absent
    // runner-up.
    EXPECT_EQ(single->score, 0.0);
    EXPECT_EQ(single->margin, 0.0);
}

TEST(RankRules, TemplateFallbackNeedsMoreThanPointSeven) {
    cv::Mat card(120, 80, CV_8UC1, cv::Scalar(255));
    cv::putText(card, "7", {4, 40}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 3);
    const cv::Mat crop = card(cv::Rect(0, 0, 36, 45)).clone(); // rows 0..0.38h, columns 0..0.45w
    cv::Mat blank(45, 36, CV_8UC1, cv::Scalar(255));
    cv::circle(blank, {30, 40}, 3, cv::Scalar(0), cv::FILLED);
    // blank holds only a small dot in its lower right, away from where the 7 is drawn.
    const NamedTemplates store = {{"A", blank}, {"7", crop}};

    // The height and width, 120 and 80, are passed beside the image. The fallback cuts rows
    // 0..0.38h and columns 0..0.45w, which is 45 x 36 here, the same region the 7 template was
    // taken from.
    const RankResult hit = rank_template_fallback(card, 120, 80, store);
    EXPECT_EQ(hit.rank, "7");
    EXPECT_EQ(hit.stage, RankStage::rank_fallback);

    // A smudged corner still reads, less surely; one smudged past the bar does not read.
    cv::Mat smudged;
    cv::GaussianBlur(card, smudged, cv::Size(5, 5), 0);
    cv::Mat ruined = card.clone();
    // Filling the top 22 of the crop's 45 rows black pulls its score down to or below the bar.
    cv::rectangle(ruined, cv::Rect(0, 0, 36, 22), cv::Scalar(0), cv::FILLED);
    EXPECT_GT(template_score(crop_view(smudged, 0, 45, 0, 36), crop), RANK_TEMPLATE_MIN_SCORE);
    EXPECT_LT(template_score(crop_view(smudged, 0, 45, 0, 36), crop), 1.0 - 1e-3);
    EXPECT_LE(template_score(crop_view(ruined, 0, 45, 0, 36), crop), RANK_TEMPLATE_MIN_SCORE);
    const RankResult blurred = rank_template_fallback(smudged, 120, 80, store);
    EXPECT_EQ(blurred.rank, "7");
    // A lower template score gives a lower confidence. The blurred read is still accepted with a
    // colour-only black suit.
    EXPECT_GT(hit.confidence, blurred.confidence);
    EXPECT_TRUE(taken_as_read(blurred, choose_suit(false, {})));
    const RankResult lost = rank_template_fallback(ruined, 120, 80, store);
    EXPECT_EQ(lost.rank, "?");
    EXPECT_EQ(lost.confidence, 0.0);

    // No template over the bar, and an empty store, both give "?" with confidence 0.0.
    const RankResult miss = rank_template_fallback(card, 120, 80, {{"A", blank}});
    EXPECT_EQ(miss.rank, "?");
    EXPECT_EQ(miss.confidence, 0.0);
    EXPECT_EQ(rank_template_fallback(card, 120, 80, {}).rank, "?");
}

// Character mode cannot read a "10" and may take it for a "2": the board rank templates settle
// it, on the first and on the third board read, never on the static read (its line mode reads
// tens).
TEST(RankRules, BoardCharacterReadsThatTheTemplatesOverrule) {
    struct Case {
        Votes fast_first, statics, fast_tall;
        std::optional<std::string> overrule;
        std::string rank;
        RankStage stage;
    };
    // Fast reads are scripted as {first board read, tall read}, and the static read as one entry.
    // In the fourth case the first fast read and the static read find nothing, the tall read says
    // 6, and the templates replace it with T. In the last case the static read votes 2 2, and T is
    // not applied.
    const Case cases[] = {
        {{"2"}, {}, {}, "T", "T", RankStage::rank_fallback},
        {{"7"}, {}, {}, "8", "8", RankStage::rank_fallback},
        {{"2"}, {}, {}, std::nullopt, "2", RankStage::ocr},
        {{}, {}, {"6"}, "T", "T", RankStage::rank_fallback},
        // Line and character mode together are not overruled.
        {{}, {"2", "2"}, {}, "T", "2", RankStage::ocr},
    };
    const cv::Mat card(200, 140, CV_8UC1, cv::Scalar(255));
    // Reads one case under a given overrule; passing none gives the confidence to compare against.
    const auto read = [&](const Case& c, const std::optional<std::string>& overrule) {
        ScriptedSteps steps;
        steps.card = &card;
        steps.fast = {c.fast_first, c.fast_tall};
        steps.statics = {c.statics};
        steps.overrule = overrule;
        return read_rank(card, steps);
    };
    for (const auto& c : cases) {
        const RankResult result = read(c, c.overrule);
        EXPECT_EQ(result.rank, c.rank) << c.rank;
        EXPECT_EQ(result.stage, c.stage) << c.rank;
        // The templates change the rank, not how sure the read was.
        EXPECT_EQ(result.confidence, read(c, std::nullopt).confidence) << c.rank;
        EXPECT_GT(result.confidence, 0.0) << c.rank;
    }
}

TEST(RankRules, OverrulingTemplateMustClearlyLeadTheReadRank) {
    // A card with its index drawn in the top-left corner, and the index's crop as a template
    // (rows 0..0.38h, columns 0..0.45w, as the fallback crop cuts them).
    const auto card_with = [](const std::string& index) {
        cv::Mat card(120, 80, CV_8UC1, cv::Scalar(255));
        // Two-character indices get a smaller scale and start further left so "10" fits the
        // 36-column template crop.
        const double scale = index.size() > 1 ? 0.9 : 1.2;
        cv::putText(card, index, {index.size() > 1 ? 2 : 4, 40}, cv::FONT_HERSHEY_SIMPLEX, scale,
                    cv::Scalar(0), 3);
        return card;
    };
    // Cuts rows 0..45 and columns 0..36 of the 120 x 80 card, the region the fallback crop covers.
    const auto tmpl = [](const cv::Mat& card) { return card(cv::Rect(0, 0, 36, 45)).clone(); };
    const cv::Mat ten = card_with("10"), two = card_with("2"), eight = card_with("8"),
                  seven = card_with("7");
    const NamedTemplates store = {
        {"T", tmpl(ten)}, {"2", tmpl(two)}, {"8", tmpl(eight)}, {"7", tmpl(seven)}};
    // A read 2 on the ten card yields T, and a read 7 on the eight card yields 8. A read that
    // agrees with its card returns nothing, so the caller keeps its own rank.
    EXPECT_EQ(template_overrule(ten, "2", store), std::optional<std::string>("T"));
    EXPECT_EQ(template_overrule(eight, "7", store), std::optional<std::string>("8"));
    EXPECT_EQ(template_overrule(two, "2", store), std::nullopt);
    EXPECT_EQ(template_overrule(seven, "7", store), std::nullopt);
    // Another template alone over 0.7 is not enough when the read rank's is as good.
    EXPECT_EQ(template_overrule(ten, "2", {{"T", tmpl(ten)}, {"2", tmpl(ten)}}), std::nullopt);
    // Nothing to compare with: only the read rank's template.
    EXPECT_EQ(template_overrule(ten, "2", {{"2", tmpl(two)}}), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Real OCR on drawn characters

// A white card with a dark rank character in its top-left corner, inside the board crop.
cv::Mat drawn_rank(const std::string& text, int height) {
    // For height 200: 133 columns, text at x = 6 with baseline y = 45, scale 0.17 x 200 / 22 ≈
    // 1.55 and thickness 4. This keeps the character above row 50, where the board crop ends.
    cv::Mat card(height, height * 2 / 3, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::putText(card, text, {height / 30, height * 9 / 40}, cv::FONT_HERSHEY_DUPLEX,
                0.17 * height / 22.0, cv::Scalar(20, 20, 20), std::max(1, height / 50));
    return card;
}

TEST(OcrReads, EngineCallsPerPass) {
    // The 60 x 50 crop covers the character drawn at the top left of the gray card.
    const cv::Mat gray = to_gray(drawn_rank("K", 200));
    const cv::Mat crop = gray(cv::Rect(0, 0, 60, 50));
    // ocr_call_count counts engine calls, so the difference taken around each read shows how many
    // calls it made.
    auto before = ocr_call_count();
    const Votes statics = ocr_on_crop_static(crop);
    // The static read makes four engine calls and yields at most one vote per call.
    EXPECT_EQ(ocr_call_count() - before, 4u);
    EXPECT_LE(statics.size(), 4u);
    before = ocr_call_count();
    const Votes fast = ocr_on_crop_fast(crop);
    const auto calls = ocr_call_count() - before;
    // The fast read stops after one call when that call votes, and otherwise calls once more.
    EXPECT_TRUE(calls == 1u || calls == 2u) << calls;
    EXPECT_LE(fast.size(), 1u);
    if (calls == 1u) {
        EXPECT_EQ(fast.size(), 1u); // a first-call vote ends the read
    }
    before = ocr_call_count();
    EXPECT_TRUE(ocr_on_crop_static(crop(cv::Rect(0, 0, 2, 2))).empty());
    EXPECT_EQ(ocr_call_count(), before); // too small: no engine call
}

TEST(OcrReads, ClearBoardRanksAreRead) {
    // Board-size cards with a plain rank in the corner; the ten only through line mode.
    for (const std::string rank : {"K", "7", "A", "Q", "4"}) {
        // Each character goes through the real engine; at 200 rows the card takes the board path.
        const RankResult result = ocr_rank(drawn_rank(rank, 200));
        EXPECT_EQ(result.rank, rank);
        EXPECT_EQ(result.stage, RankStage::ocr);
        // The 1e-12 tolerance allows for rounding when the confidence comes out at exactly 0.8.
        EXPECT_GE(result.confidence, 0.8 - 1e-12);
    }
}

// ---------------------------------------------------------------------------------------------
// Suit reading

TEST(SuitColour, Thresholds) {
    // Three red pixels with no black are not red; four red against three black are; four against
    // four are not.
    EXPECT_FALSE(is_red(3, 0));
    EXPECT_TRUE(is_red(4, 3));
    EXPECT_FALSE(is_red(4, 4));
    EXPECT_FALSE(is_red(0, 0));

    cv::Mat area(1, 6, CV_8UC3);
    area.at<cv::Vec3b>(0, 0) = {79, 79, 181}; // red
    area.at<cv::Vec3b>(0, 1) = {79, 79, 180}; // red channel not above 180
    area.at<cv::Vec3b>(0, 2) = {80, 0, 255};  // blue not below 80
    area.at<cv::Vec3b>(0, 3) = {59, 59, 59};  // black
    area.at<cv::Vec3b>(0, 4) = {60, 10, 10};  // not black
    area.at<cv::Vec3b>(0, 5) = {0, 0, 0};     // black
    // Of the six pixels, one counts as red and two as black, and the rest as neither.
    EXPECT_EQ(count_red_black(area), (std::pair<int, int>{1, 2}));
}

TEST(SuitChoice, MarginDecidesAndBestScoreSetsConfidence) {
    // Offsets are {suit, margin, score}. d wins on its larger margin of 0.10 although h scored
    // higher, and the confidence comes from h's 0.70.
    const SuitResult d = choose_suit(true, {{"h", 0.05, 0.70}, {"d", 0.10, 0.60}});
    EXPECT_EQ(d.suit, "d");
    // The confidence follows the best score of any offset, also one not chosen.
    EXPECT_DOUBLE_EQ(d.confidence, choose_suit(true, {{"h", 0.05, 0.70}}).confidence);
    EXPECT_GT(d.confidence, choose_suit(true, {{"d", 0.10, 0.60}}).confidence);
    // Equal margins go to the first offset, c, although s scored higher.
    EXPECT_EQ(choose_suit(false, {{"c", 0.1, 0.5}, {"s", 0.1, 0.9}}).suit, "c");
    // A cleaner symbol is surer; a negative score counts as 0, still above the colour alone.
    EXPECT_GT(choose_suit(false, {{"s", 0.2, 0.9}}).confidence,
              choose_suit(false, {{"s", 0.2, 0.5}}).confidence);
    // A negative score is clamped to 0.0, and the confidence from 0.0 still beats colour alone.
    const SuitResult negative = choose_suit(false, {{"s", 0.2, -0.3}});
    EXPECT_DOUBLE_EQ(negative.confidence, choose_suit(false, {{"s", 0.2, 0.0}}).confidence);
    // Without template offsets a red card defaults to h and a black one to s, both at
    // SUIT_COLOUR_ONLY_CONFIDENCE.
    const SuitResult red_default = choose_suit(true, {});
    EXPECT_GT(negative.confidence, red_default.confidence);
    EXPECT_EQ(red_default.suit, "h");
    EXPECT_DOUBLE_EQ(red_default.confidence, SUIT_COLOUR_ONLY_CONFIDENCE);
    EXPECT_EQ(choose_suit(false, {}).suit, "s");
}

// A hero-size card: red or black rank character and a suit symbol drawn below it.
cv::Mat suit_card(bool red, int height = 80) {
    // Width is two thirds of height. The rectangle sits where the rank goes and the circle,
    // centred at (w/5, 2h/5), where the suit symbol goes, both in one ink.
    const int width = height * 2 / 3;
    cv::Mat card(height, width, CV_8UC3, cv::Scalar(250, 250, 250));
    const cv::Scalar ink = red ? cv::Scalar(20, 20, 220) : cv::Scalar(10, 10, 10);
    cv::rectangle(card, cv::Rect(width / 8, height / 10, width / 5, height / 5), ink, cv::FILLED);
    cv::circle(card, {width / 5, height * 2 / 5}, height / 14, ink, cv::FILLED);
    return card;
}

// The gray suit-symbol crop at offset 0.28 of a card.
cv::Mat symbol_of(const cv::Mat& card) {
    const int h = card.rows;
    const int w = card.cols;
    // This crop covers rows 0.28h..0.55h and columns 0.05w..0.38w. For an 80-row card of width 53
    // that is rows 22..44 and columns 2..20, which hold the circle centred at (10, 32) with radius
    // 5.
    return to_gray(crop_view(card, static_cast<int>(0.28 * h), static_cast<int>(0.55 * h),
                             static_cast<int>(0.05 * w), static_cast<int>(0.38 * w)))
        .clone();
}

TEST(SuitDetection, BuiltInStoreHoldsEverySizeOfEverySuit) {
    const auto dir = recognizer_dir() / SUIT_TEMPLATES_DIR;
    // Read from the shipped suit folder. Suits come in the order h, d, s, c, each listing its hero
    // file, its board file and its plain file.
    const NamedTemplates store = load_suit_templates(dir);
    std::vector<std::string> stems;
    for (const auto& [stem, image] : store) {
        stems.push_back(stem);
        EXPECT_FALSE(image.empty()) << stem;
    }
    EXPECT_EQ(stems,
              (std::vector<std::string>{"h_hero", "h_board", "h", "d_hero", "d_board", "d",
                                        "s_hero", "s_board", "s", "c_hero", "c_board", "c"}));
}

TEST(SuitDetection, TemplateFilesAndDefaults) {
    TempDir dir;
    const cv::Mat red = suit_card(true);
    const cv::Mat black = suit_card(false);
    // No templates: colour defaults.
    EXPECT_EQ(detect_suit_color(red, dir.path()).suit, "h");
    EXPECT_DOUBLE_EQ(detect_suit_color(red, dir.path()).confidence, SUIT_COLOUR_ONLY_CONFIDENCE);
    EXPECT_EQ(detect_suit_color(black, dir.path()).suit, "s");
    // A one-channel card gives no colour reading: "?" with confidence 0.0.
    cv::Mat gray_card = to_gray(red);
    EXPECT_EQ(detect_suit_color(gray_card, dir.path()).suit, "?");
    EXPECT_EQ(detect_suit_color(gray_card, dir.path()).confidence, 0.0);

    // h.png matches the symbol, but an undecodable h_hero.png comes first and blocks it.
    cv::Mat other(20, 20, CV_8UC1, cv::Scalar(255));
    cv::line(other, {0, 0}, {19, 19}, cv::Scalar(0), 3);
    write_png(dir.path() + "/h.png", symbol_of(red));
    write_png(dir.path() + "/d.png", other);
    dir.write("h_hero.png", "broken");
    // With h blocked, d is the only red template left, so it wins with an image unrelated to the
    // symbol.
    const SuitResult blocked = detect_suit_color(red, dir.path());
    EXPECT_EQ(blocked.suit, "d");
    std::filesystem::remove(dir.path() + "/h_hero.png");
    const SuitResult plain = detect_suit_color(red, dir.path());
    EXPECT_EQ(plain.suit, "h");
    // The symbol is the template itself: as sure as a suit reading gets.
    EXPECT_NEAR(plain.confidence, choose_suit(true, {{"h", 1.0, 1.0}}).confidence, 1e-6);

    // A black card only looks at spade and club templates.
    write_png(dir.path() + "/c_hero.png", symbol_of(black));
    // Only s and c templates are compared for a black card, and c_hero holds this card's own
    // symbol.
    EXPECT_EQ(detect_suit_color(black, dir.path()).suit, "c");
    // Board size uses "_board" files, not "_hero" ones.
    const cv::Mat big_black = suit_card(false, 150);
    // At 150 rows the card is board size, so the board files are compared and c_hero, which
    // matched at 80 rows, is not.
    write_png(dir.path() + "/s_board.png", symbol_of(big_black));
    write_png(dir.path() + "/c_board.png", other);
    EXPECT_EQ(detect_suit_color(big_black, dir.path()).suit, "s");
}

// ---------------------------------------------------------------------------------------------
// Assembly

TEST(CardEntry, WholeCardFallbackRules) {
    struct Case {
        const char* rank_suit;
        double confidence;
        bool have_store;
        CardMatch match;
        const char* entry;
        bool matched; // match() was called
        bool whole;   // the entry is the whole-card match
    };
    const Case cases[] = {
        {"Ah", 0.65, true, {"Kd", 0.99}, "Ah", false, false},
        {"Ah", 0.9, true, {"Kd", 0.99}, "Ah", false, false},
        {"?h", 0.45, false, {"Kd", 0.99}, "?h", false, false},
        {"?h", 0.45, true, {"Kd", 0.3}, "?h", true, false},
        {"?h", 0.45, true, {"Kd", 0.5}, "Kd", true, true},
        {"?h", 0.45, true, {"??", 0.0}, "?h", true, false},
        {"?h", 0.45, true, {"Kd", 0.8}, "Kd", true, true},
        {"??", 0.2, true, {"Kd", 0.1}, "Kd", true, true},
        {"??", 0.2, true, {"??", 0.0}, "??", true, false},
        {"A?", 0.45, true, {"Kd", 0.45}, "Kd", true, true},
    };
    for (const auto& c : cases) {
        bool called = false;
        bool whole = false;
        // whole is passed by pointer and is set when the whole-card match becomes the entry.
        const std::string entry = choose_card_entry(
            c.rank_suit, c.confidence, c.have_store,
            [&] {
                called = true;
                return c.match;
            },
            &whole);
        EXPECT_EQ(entry, c.entry) << c.rank_suit << " " << c.match.score;
        EXPECT_EQ(called, c.matched) << c.rank_suit << " " << c.match.score;
        EXPECT_EQ(whole, c.whole) << c.rank_suit;
    }
}

TEST(RecognizeCards, EmptyRegionsUnknownNamesAndUnreadableFiles) {
    // A 2 x 2 image and a plain green felt both give no cards. An unknown region name throws
    // InputError, and an unreadable file throws NotFoundError carrying the path.
    EXPECT_TRUE(
        recognize_cards(cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(255)), "hero_cards").empty());
    EXPECT_TRUE(
        recognize_cards(cv::Mat(300, 400, CV_8UC3, cv::Scalar(30, 90, 20)), "board_cards").empty());
    EXPECT_THROW(recognize_cards(cv::Mat(300, 400, CV_8UC3), "felt"), InputError);
    try {
        recognize_from_file("/nonexistent/table.png", "board_cards");
        FAIL() << "no error";
    } catch (const NotFoundError& e) {
        EXPECT_STREQ(e.what(), "Cannot read image: /nonexistent/table.png");
    }
}

TEST(CardRecognizerCommand, UsageAndFailures) {
    // With no arguments the program prints its usage to standard output and exits with 1.
    const auto usage = run_process(program_path("card_recognizer"), {});
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_EQ(usage.out, "Usage: card_recognizer <image_path> [region]\n"
                         "Regions: hero_cards, board_cards (default: both)\n");

    TempDir dir;
    // The template count is printed before the image is read, so every later output starts with
    // this line.
    const std::string loaded =
        "Loaded " + std::to_string(load_templates()->size()) + " card templates\n";
    const std::string bad = dir.write("bad.png", "not an image");
    const auto unreadable = run_process(program_path("card_recognizer"), {bad});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.out, loaded);
    EXPECT_EQ(unreadable.err, "Error: Cannot read image: " + bad + "\n");

    const std::string felt = dir.path() + "/felt.png";
    ASSERT_TRUE(cv::imwrite(felt, cv::Mat(300, 400, CV_8UC3, cv::Scalar(30, 90, 20))));
    const auto empty = run_process(program_path("card_recognizer"), {felt});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, loaded + "hero_cards: (none detected)\nboard_cards: (none detected)\n");

    // The extra argument does not change the outcome. Only the start of the error, which names the
    // bad region and begins the list of valid ones, is checked.
    const auto unknown = run_process(program_path("card_recognizer"), {felt, "felt", "more"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, loaded);
    EXPECT_EQ(unknown.err.rfind("Error: Unknown region: 'felt'. Available: ['hero_cards'", 0), 0u)
        << unknown.err;
}

// The profile path of card_recognizer and calibrate_client's --suggest read a screenshot as the
// readers do: a GIF is read, an oversize image is refused naming its size.
TEST(CardRecognizerCommand, ProfileAndSuggestReadScreenshotsLikeTheReaders) {
    TempDir dir;
    // A 400 x 300 GIF with a one-colour palette and every index 0: felt with no cards.
    testing::PaletteImage felt;
    felt.width = 400;
    felt.height = 300;
    felt.palette = {{20, 90, 30}};
    felt.indices.assign(400 * 300, 0);
    const std::string gif = dir.write("felt.gif", testing::gif_file(felt, 400, 300));
    // FELTWISE_SOURCE_DIR is a string macro joined to the literal, so the profile is read from the
    // source tree.
    const std::string profile = FELTWISE_SOURCE_DIR "/profiles/pokerth";
    const auto read = run_process(program_path("card_recognizer"), {"--profile", profile, gif});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_NE(read.out.find("hero_cards: (none detected)\nboard_cards: (none detected)\n"),
              std::string::npos)
        << read.out;
    EXPECT_EQ(read.err, "");
    // calibrate_client must also read the GIF without errors or warnings.
    const auto suggest = run_process(program_path("calibrate_client"), {"--suggest", gif});
    EXPECT_EQ(suggest.exit_code, 0) << suggest.err;
    EXPECT_EQ(suggest.err, "");

    // A PNG header of 9000x9000 pixels, nothing after it.
    std::string big = "\x89PNG\r\n\x1a\n";
    // IHDR holds the width and the height as 32-bit values followed by five one-byte fields. No
    // image data follows, so the size can only come from this header.
    std::string header;
    testing::detail::put_u32(header, 9000);
    testing::detail::put_u32(header, 9000);
    header += std::string("\x08\x02\0\0\0", 5);
    testing::detail::put_chunk(big, "IHDR", header);
    const std::string big_path = dir.write("big.png", big);
    // Both programs must refuse with this exact message, naming the path and its size against the
    // 8192x8192 limit.
    const std::string refusal =
        "Error: Image " + big_path + " is 9000x9000 pixels; the largest accepted is 8192x8192.\n";
    const auto too_big =
        run_process(program_path("card_recognizer"), {"--profile", profile, big_path});
    EXPECT_EQ(too_big.exit_code, 1);
    EXPECT_EQ(too_big.err, refusal);
    const auto suggest_big = run_process(program_path("calibrate_client"), {"--suggest", big_path});
    EXPECT_EQ(suggest_big.exit_code, 1);
    EXPECT_EQ(suggest_big.err, refusal);
}

} // namespace
} // namespace feltwise::readers
