/*
 * Checks client profiles: JSON that parse_profile turns into a ClientProfile of regions, card
 * slots, seats, masks, thresholds and index layouts, and the readers that place those boxes on a
 * screenshot of any size. Tests start from TINY_PROFILE or inline JSON and draw synthetic tables
 * with OpenCV. They then check bounds, card names, player counts, hand counts and amounts. The
 * card reader test writes template images into the profile folder and parses the profile again
 * before reading. Failures are checked by message prefix on InputError, or by NotFoundError for a
 * missing folder.
 */
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/profile_json.hpp"
#include "Image2-Json/profile_reader.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Image2-Json/text_recognizer.hpp"

#include "platform/errors.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace feltwise::readers {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::failure_of;
using feltwise::testing::TempDir;

// A client that draws 20 x 30 cards: two hole cards anchored to the bottom edge, three board
// slots at the centre, one seat.
constexpr const char* TINY_PROFILE = R"({
  "name": "tiny",
  "enlarge": false,
  "regions": [
    {"name": "hero_cards", "anchor": "bottom", "offset": [-22, -40], "size": [44, 30],
     "slots": [{"anchor": [0.5, 1.0], "offset": [-22, -40], "size": [20, 30]},
               {"anchor": [0.5, 1.0], "offset": [2, -40], "size": [20, 30]}]},
    {"name": "board_cards", "x1": 0.2, "y1": 0.2, "x2": 0.8, "y2": 0.6,
     "slots": [{"anchor": "centre", "offset": [-35, -20], "size": [20, 30]},
               {"anchor": "centre", "offset": [-10, -20], "size": [20, 30]},
               {"anchor": "centre", "offset": [15, -20], "size": [20, 30]}]}
  ],
  "seats": [{"anchor": "top-left", "offset": [5, 5], "size": [20, 10]}],
  "thresholds": {"face_share": 0.4, "rank_accept": 0.8, "suit_accept": 0.8, "slack": 2},
  "layouts": [{"name": "default", "rank": [0.0, 0.0, 0.6, 0.5], "suit": [0.0, 0.5, 0.6, 0.9]}]
})";

TEST(Placement, FractionsAndAnchoredBoxesFollowTheWindow) {
    // A fraction box takes x1..x2 and y1..y2 as shares of the window and truncates them to pixels.
    // At width 100, 0.57 * 100 is 56.999... in doubles, so the right edge is 56, not 57.
    Placement fraction;
    fraction.x1 = 0.42;
    fraction.y1 = 0.66;
    fraction.x2 = 0.57;
    fraction.y2 = 0.82;
    // The fixed box starts at the anchor point (fx, fy) of the window plus the offset (dx, dy),
    // and w, h give its size. At 1024 x 600, 512 - 9 = 503 and 600 - 307 = 293, so the box spans
    // 503..550 across and 293..368 down.
    Placement bottom;
    bottom.fixed_size = true;
    bottom.fx = 0.5;
    bottom.fy = 1.0;
    bottom.dx = -9;
    bottom.dy = -307;
    bottom.w = 47;
    bottom.h = 75;
    struct Case {
        const Placement* place;
        int width, height;
        double scale;
        RegionBounds expected;
    };
    // In the scaled case, offsets and sizes are doubled to (-18, -614) and 94 x 150. On 512 x 300
    // that gives left 256 - 18 = 238 and right 332. Top is 300 - 614 = -314 and bottom is -164,
    // and both are clamped to 0.
    const Case cases[] = {
        {&fraction, 100, 100, 1.0, {42, 66, 56, 82}}, // the same truncation as REGIONS
        {&bottom, 1024, 600, 1.0, {503, 293, 550, 368}},
        {&bottom, 1280, 800, 1.0, {631, 493, 678, 568}}, // same size, same distance to the edge
        {&bottom, 512, 300, 2.0, {238, 0, 332, 0}},      // doubled, above the image: clamped
    };
    // Each field is compared on its own. The width is streamed with it because the four cases all
    // differ in width, so a failure names its case.
    for (const auto& c : cases) {
        const RegionBounds b = place_bounds(*c.place, c.width, c.height, c.scale);
        EXPECT_EQ(b.left, c.expected.left) << c.width;
        EXPECT_EQ(b.top, c.expected.top) << c.width;
        EXPECT_EQ(b.right, c.expected.right) << c.width;
        EXPECT_EQ(b.bottom, c.expected.bottom) << c.width;
    }
}

// The built-in profile must mirror the REGIONS table: the same names in the same order, and, at
// 1920 x 1080, bounds from place_bounds equal to region_bounds on each table entry. It has one
// seat for each SEAT_RECTS entry.
TEST(Profile, BuiltinProfileIsTheRegionTableAndSeats) {
    const ClientProfile& p = builtin_profile();
    EXPECT_TRUE(p.builtin);
    ASSERT_EQ(p.regions.size(), REGIONS.size());
    for (std::size_t i = 0; i < REGIONS.size(); ++i) {
        EXPECT_EQ(p.regions[i].name, REGIONS[i].name);
        const RegionBounds a = place_bounds(p.regions[i].place, 1920, 1080);
        const RegionBounds b = region_bounds(REGIONS[i], 1920, 1080);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(a.bottom, b.bottom);
    }
    EXPECT_EQ(p.seats.size(), SEAT_RECTS.size());
    // The built-in profile counts players exactly as the seat reader does.
    cv::Mat table(600, 800, CV_8UC3, cv::Scalar(30, 90, 30));
    // Three filled white boxes on plain felt. Both counters must agree, and both must find 3.
    cv::rectangle(table, cv::Rect(320, 500, 150, 40), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(table, cv::Rect(330, 40, 120, 40), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(table, cv::Rect(100, 80, 100, 40), cv::Scalar(255, 255, 255), cv::FILLED);
    EXPECT_EQ(count_players(table, p), count_players_from_stacks(table));
    EXPECT_EQ(count_players(table, p), 3);
}

// Each JSON text must throw InputError. rfind(message, 0) returns 0 only when the message is a
// prefix of what(), so detail after the listed text may vary. Input that parses at all is reported
// through ADD_FAILURE. The cases cover a non-object, missing regions, a region without a name, a
// zero-width region (x1 == x2), an unknown anchor, a fixed box without size, an unknown threshold,
// an unknown card model, a seat cards box missing y1, and broken JSON.
TEST(Profile, BadProfilesNameTheMemberAtFault) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"[]", "Bad profile: profile.json: an object is expected"},
        {"{}", "Bad profile: regions: a list of regions is expected"},
        {R"({"regions": [{"x1": 0, "y1": 0, "x2": 1, "y2": 1}]})",
         "Bad profile: regions[0]: a region needs a \"name\""},
        {R"({"regions": [{"name": "a", "x1": 0.5, "y1": 0, "x2": 0.5, "y2": 1}]})",
         "Bad profile: regions[0]: the region is empty"},
        {R"({"regions": [{"name": "a", "anchor": "middle", "size": [1, 1]}]})",
         "Bad profile: regions[0]: unknown anchor 'middle'"},
        {R"({"regions": [{"name": "a", "anchor": "centre"}]})",
         "Bad profile: regions[0]: a fixed-size box needs \"size\""},
        {R"({"regions": [], "thresholds": {"speed": 1}})",
         "Bad profile: thresholds.speed: unknown threshold"},
        {R"({"regions": [], "card_model": "blobs"})",
         "Bad profile: card_model: only \"slots\" is known to profiles"},
        {R"({"regions": [], "seats": [{"anchor": "top", "size": [5, 5], "cards": {"x1": 1}}]})",
         "Bad profile: seats[0].cards: \"y1\" or \"anchor\" is missing"},
        {"{", "Bad profile: profile.json does not parse"},
    };
    for (const auto& c : cases) {
        try {
            parse_profile(c.json, "/nowhere");
            ADD_FAILURE() << c.json;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// Names that climb out with .., are absolute, start with a dot, hold a slash or do not exist must
// all be refused with the same "Unknown profile" prefix. resolve_profile gives the built-in
// profile for an empty name and for "builtin". A path to a missing folder throws NotFoundError
// rather than InputError.
TEST(Profile, NamesNeverReachOutsideTheProfilesFolder) {
    for (const char* name : {"../Corvale", "/etc", "..", ".hidden", "no-such-profile", "a/b"}) {
        try {
            installed_profile(name);
            ADD_FAILURE() << name;
        } catch (const InputError& e) {
            EXPECT_EQ(
                std::string(e.what()).rfind("Unknown profile: '" + std::string(name) + "'.", 0), 0u)
                << e.what();
        }
    }
    EXPECT_TRUE(resolve_profile("")->builtin);
    EXPECT_TRUE(resolve_profile("builtin")->builtin);
    EXPECT_THROW(resolve_profile("/no/such/folder"), NotFoundError);
}

// take_profile_option removes the option and its value from the arguments and returns the value,
// whether written as two words or with "=". Without the option it returns an empty string and
// leaves the words unchanged.
TEST(Profile, ProfileOptionIsTakenOutOfTheArguments) {
    const struct {
        std::vector<std::string> words;
        const char* choice;
        std::vector<std::string> left;
    } cases[] = {
        {{"--profile", "dir", "image.png"}, "dir", {"image.png"}},
        {{"image.png", "--profile=x"}, "x", {"image.png"}},
        {{"image.png"}, "", {"image.png"}},
    };
    for (const auto& c : cases) {
        Arguments args(c.words);
        EXPECT_EQ(take_profile_option(args), c.choice);
        EXPECT_EQ(args.words(), c.left);
    }
    // A trailing option with no value, an empty value after "=", and an empty next word all fail
    // with the same message.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"image.png", "--profile"}, {"--profile="}, {"--profile", ""}}) {
        Arguments args(words);
        EXPECT_EQ(failure_of([&] { take_profile_option(args); }), "--profile needs a folder");
    }
}

// A white card with a dark rank mark (its shape by rank) over a suit mark (by suit).
void draw_card(cv::Mat& image, cv::Point at, int rank_shape, int suit_shape) {
    // The card is 20 x 30, the slot size TINY_PROFILE uses. All marks stay within 12 columns,
    // which is 0.6 of 20. Rank marks fall within rows 3..12, under 0.5 of 30 = 15. Suit marks fall
    // within rows 16..25, inside the 15..27 that the default layout's suit fractions give.
    cv::rectangle(image, cv::Rect(at.x, at.y, 20, 30), cv::Scalar(250, 250, 250), cv::FILLED);
    const cv::Scalar ink(20, 20, 20);
    if (rank_shape == 0) {
        cv::rectangle(image, cv::Rect(at.x + 3, at.y + 3, 3, 9), ink, cv::FILLED);
    } else {
        cv::rectangle(image, cv::Rect(at.x + 2, at.y + 4, 8, 3), ink, cv::FILLED);
    }
    if (suit_shape == 0) {
        cv::circle(image, cv::Point(at.x + 6, at.y + 21), 3, ink, cv::FILLED);
    } else {
        cv::rectangle(image, cv::Rect(at.x + 2, at.y + 16, 3, 9), ink, cv::FILLED);
    }
}

// Each file must map to its label and layout. The label is the text before the first "_", a
// trailing numeric part is dropped, "4c" and "two_word_x" stay whole, and a name with no layout
// gets "default". Every one of the five 6 x 8 files must become a template.
TEST(Profile, TemplateFileNamesGiveLabelAndLayout) {
    // calibrate_client writes <label>_<layout>_<n>.png; a layout name may hold "_".
    TempDir dir;
    const fs::path ranks = fs::path(dir.path()) / "templates" / "ranks";
    fs::create_directories(ranks);
    const struct {
        const char* file;
        const char* label;
        const char* layout;
    } cases[] = {
        {"A_default_1.png", "A", "default"},
        {"K_old_default_12.png", "K", "old_default"},
        {"Q_4c.png", "Q", "4c"},
        {"J.png", "J", "default"},
        {"T_two_word_x.png", "T", "two_word_x"},
    };
    for (const auto& c : cases) {
        cv::imwrite((ranks / c.file).string(), cv::Mat(8, 6, CV_8UC1, cv::Scalar(200)));
    }
    // The profile's folder is the temporary directory, so the templates/ranks written under it are
    // the ones rank_templates returns.
    const auto profile = parse_profile(TINY_PROFILE, dir.path());
    const auto templates = profile->rank_templates();
    ASSERT_EQ(templates->size(), std::size(cases));
    for (const auto& c : cases) {
        const auto found = std::find_if(templates->begin(), templates->end(),
                                        [&](const IndexTemplate& t) { return t.label == c.label; });
        ASSERT_NE(found, templates->end()) << c.file;
        EXPECT_EQ(found->layout, c.layout) << c.file;
    }
}

// Templates cut from one table must read cards on a table of another size. The second table pairs
// ranks and suits the other way round (Ks, Ah against As, Kh), which only reads right if rank and
// suit are each matched on their own.
TEST(ProfileReader, SlotsReadByTheirIndexAndEmptySlotsGiveNothing) {
    TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "tiny";
    fs::create_directories(folder);
    std::ofstream(folder / "profile.json") << TINY_PROFILE;
    auto profile = parse_profile(TINY_PROFILE, folder);

    // Templates cut from a first table: rank "A" = shape 0, "K" = shape 1; suit "s" = shape 0,
    // "h" = shape 1.
    cv::Mat first(200, 300, CV_8UC3, cv::Scalar(30, 100, 30));
    // In the 300 x 200 table the centre is (150, 100). The board slots lie 35, 10 and -15 pixels
    // left of it and 20 up, at x 115, 140 and 165 on row 80, and the first two get cards.
    draw_card(first, {150 - 35, 100 - 20}, 0, 0); // As
    draw_card(first, {150 - 10, 100 - 20}, 1, 1); // Kh
    fs::create_directories(folder / "templates" / "ranks");
    fs::create_directories(folder / "templates" / "suits");
    const auto slots = cut_slots(first, *profile->region("board_cards"));
    ASSERT_EQ(slots.size(), 3u);
    const auto cut = [&](const cv::Mat& slot, const std::string& rank, const std::string& suit) {
        cv::Mat gray;
        cv::cvtColor(slot, gray, cv::COLOR_BGR2GRAY);
        // Pieces are cut from the grayscale slot with the profile's first layout and saved as
        // <label>_default_1.png, the name form the template loader reads as label and layout.
        const IndexPieces pieces = cut_index_pieces(gray, profile->layouts.front());
        cv::imwrite((folder / "templates" / "ranks" / (rank + "_default_1.png")).string(),
                    pieces.rank.clone());
        cv::imwrite((folder / "templates" / "suits" / (suit + "_default_1.png")).string(),
                    pieces.suit.clone());
    };
    cut(slots[0], "A", "s");
    cut(slots[1], "K", "h");
    // Parsed again after the template files exist, and this profile replaces the one parsed before
    // them.
    profile = parse_profile(TINY_PROFILE, folder);

    // Another table, a window of another size: the board keeps its place at the centre, the
    // hole cards theirs above the bottom edge; a card back (dark) in the third slot.
    cv::Mat table(260, 400, CV_8UC3, cv::Scalar(30, 100, 30));
    // At 400 x 260 the centre is (200, 130), so the board slots are at x 165, 190 and 215 on row
    // 110. The hole-card slots anchor at [0.5, 1.0] with offsets (-22, -40) and (2, -40), which
    // gives (178, 220) and (202, 220) here.
    draw_card(table, {200 - 35, 130 - 20}, 1, 0); // Ks
    draw_card(table, {200 - 10, 130 - 20}, 0, 1); // Ah
    // The third board slot is one dark colour with no white face. The read returns only two names,
    // so a slot without a face adds no entry.
    cv::rectangle(table, cv::Rect(200 + 15, 130 - 20, 20, 30), cv::Scalar(120, 90, 20), cv::FILLED);
    draw_card(table, {200 - 22, 260 - 40}, 0, 0); // As
    draw_card(table, {200 + 2, 260 - 40}, 1, 1);  // Kh
    EXPECT_EQ(recognize_cards(table, *profile, "board_cards"),
              (std::vector<std::string>{"Ks", "Ah"}));
    EXPECT_EQ(recognize_cards(table, *profile, "hero_cards"),
              (std::vector<std::string>{"As", "Kh"}));

    // A face whose index matches nothing well is "??", never a guess.
    cv::Mat odd = table.clone();
    cv::rectangle(odd, cv::Rect(200 - 35, 130 - 20, 20, 30), cv::Scalar(250, 250, 250), cv::FILLED);
    cv::line(odd, cv::Point(200 - 34, 130 - 19), cv::Point(200 - 22, 130 + 8), cv::Scalar(0, 0, 0),
             1);
    EXPECT_EQ(recognize_cards(odd, *profile, "board_cards")[0], "??");
}

// Four fraction seats split the 100 x 100 window into quadrants. The mask anchored bottom-right,
// with offset -50 and size 50, covers exactly the quadrant 50..100 each way. That lit seat is not
// counted, and three remain.
TEST(ProfileReader, SeatsCountLitSeatsOutsideMasks) {
    auto profile = parse_profile(R"({"regions": [],
        "seats": [{"x1": 0.0, "y1": 0.0, "x2": 0.5, "y2": 0.5},
                  {"x1": 0.5, "y1": 0.0, "x2": 1.0, "y2": 0.5},
                  {"x1": 0.0, "y1": 0.5, "x2": 0.5, "y2": 1.0},
                  {"x1": 0.5, "y1": 0.5, "x2": 1.0, "y2": 1.0}],
        "masks": [{"anchor": "bottom-right", "offset": [-50, -50], "size": [50, 50]}]})",
                                 "/nowhere");
    cv::Mat table(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    table(cv::Rect(0, 0, 50, 50)).setTo(cv::Scalar(255, 255, 255));
    table(cv::Rect(50, 0, 50, 50)).setTo(cv::Scalar(255, 255, 255));
    table(cv::Rect(0, 50, 50, 50)).setTo(cv::Scalar(255, 255, 255));
    table(cv::Rect(50, 50, 50, 50)).setTo(cv::Scalar(255, 255, 255)); // masked
    EXPECT_EQ(count_players(table, *profile), 3);
    // One lit seat still reports two players, as the built-in count does.
    cv::Mat one(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    one(cv::Rect(0, 0, 50, 50)).setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(count_players(one, *profile), 2);
}

TEST(ProfileReader, SeatsHoldCardsWhileTheirCardsBoxShowsBacksOrFaces) {
    // Four seats along the top, each with a 20 x 20 cards box below it; PokerTH's colours.
    auto profile = parse_profile(R"({"regions": [],
        "seats": [{"anchor": "top-left", "offset": [0, 0], "size": [20, 10],
                   "cards": {"anchor": "top-left", "offset": [0, 20], "size": [20, 20]}},
                  {"anchor": "top-left", "offset": [30, 0], "size": [20, 10],
                   "cards": {"anchor": "top-left", "offset": [30, 20], "size": [20, 20]}},
                  {"anchor": "top-left", "offset": [60, 0], "size": [20, 10],
                   "cards": {"anchor": "top-left", "offset": [60, 20], "size": [20, 20]}},
                  {"anchor": "top-left", "offset": [90, 0], "size": [20, 10],
                   "cards": {"anchor": "top-left", "offset": [90, 20], "size": [20, 20]}},
                  {"anchor": "top-left", "offset": [0, 60], "size": [20, 10]}],
        "thresholds": {"held_share": 0.35, "held_blue": 50}})",
                                 "/nowhere");
    // Colours are BGR. The back has blue 123 and the face blue 255, both above the profile's
    // held_blue of 50. Felt, black and yellow all have blue 0. The fifth seat has no cards box.
    const cv::Scalar felt(0, 88, 20), back(123, 123, 16), face(255, 255, 255);
    cv::Mat table(80, 120, CV_8UC3, felt);
    table(cv::Rect(0, 20, 20, 20)).setTo(back);  // face down
    table(cv::Rect(30, 20, 20, 20)).setTo(face); // face up (the hero's, a showdown)
    // Face down under an action label: dark letters over the lower half.
    table(cv::Rect(60, 20, 20, 20)).setTo(back);
    // The lower half is black, so 200 of the box's 400 pixels keep the back colour. A share of 0.5
    // is above held_share 0.35, and the seat is expected to still count.
    table(cv::Rect(60, 30, 20, 10)).setTo(cv::Scalar(0, 0, 0));
    // Folded: felt with the seat's yellow bet amount drawn into the box.
    table(cv::Rect(90, 30, 20, 6)).setTo(cv::Scalar(0, 220, 240));
    EXPECT_EQ(count_in_hand(table, *profile), 3);
    // A fold more: one back less.
    table(cv::Rect(0, 20, 20, 20)).setTo(felt);
    EXPECT_EQ(count_in_hand(table, *profile), 2);
    // Without cards boxes a profile cannot tell, nor can the built-in one.
    const auto plain = parse_profile(R"({"regions": [],
        "seats": [{"anchor": "top-left", "offset": [0, 0], "size": [20, 10]}]})",
                                     "/nowhere");
    // Without any cards box the result is nullopt rather than a count, both for a parsed profile
    // and for the built-in one.
    EXPECT_FALSE(count_in_hand(table, *plain).has_value());
    EXPECT_FALSE(count_in_hand(table, builtin_profile()).has_value());
}

TEST(ProfileReader, AmountsAreReadFromTextLighterThanTheFeltInRed) {
    auto profile = parse_profile(R"({"regions": [
        {"name": "pot_text", "anchor": "top-left", "offset": [0, 0], "size": [200, 24]}]})",
                                 "/nowhere");
    // PokerTH's pot line: dim green text on green felt.
    cv::Mat table(40, 220, CV_8UC3, cv::Scalar(0, 100, 24));
    // Text (0, 150, 96) and felt (0, 100, 24) are BGR. The text is 72 higher in red and 50 higher
    // in green. The comma is a thousands separator, so "$5,380" must give 5380.
    cv::putText(table, "Total: $5,380", cv::Point(4, 18), cv::FONT_HERSHEY_SIMPLEX, 0.55,
                cv::Scalar(0, 150, 96), 1, cv::LINE_AA);
    const TextOcr ocr = default_text_ocr();
    EXPECT_EQ(read_profile_amount(table, *profile, "pot_text", ocr), 5380.0);
    // A region the profile lacks, or no OCR, reads nothing.
    EXPECT_FALSE(read_profile_amount(table, *profile, "hero_stack", ocr).has_value());
    TextOcr none = ocr;
    // With available false the reader returns nullopt instead of throwing.
    none.available = false;
    EXPECT_FALSE(read_profile_amount(table, *profile, "pot_text", none).has_value());
}

} // namespace
} // namespace feltwise::readers
