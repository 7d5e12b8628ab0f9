// pokerth_cards on PokerTH screenshots with known cards (profiles/pokerth/samples: both decks,
// both window sizes, preflop to river) and on a table that is not PokerTH's.
#include "platform/json_writer.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using feltwise::ordered_json;

// Directory of the installed PokerTH card pictures; when it is absent the whole test is skipped
// rather than failed.
constexpr const char* GFX = "/usr/share/games/pokerth/gfx/cards";

TEST(PokerthCards, FindsTheHeroAndBoardOfEverySample) {
    if (!fs::is_directory(GFX)) {
        GTEST_SKIP() << "pokerth-data is not installed (scripts/install-deps)";
    }
    const fs::path samples = fs::path(FELTWISE_SOURCE_DIR) / "profiles/pokerth/samples";
    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (entry.path().extension() == ".png") {
            images.push_back(entry.path().string());
        }
    }
    // At least six PokerTH samples must be present; the table that is not PokerTH's is appended
    // last, so its output line is the final one.
    ASSERT_GE(images.size(), 6u);
    images.push_back(std::string(FELTWISE_SOURCE_DIR) + "/samples/table_flop.png");
    const auto run =
        feltwise::testing::run_process(feltwise::testing::program_path("pokerth_cards"), images);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::size_t read = 0;
    // The tool prints one JSON object per line, and lines must come in the order of the image
    // arguments, checked through `read`.
    while (std::getline(lines, line)) {
        const ordered_json found = ordered_json::parse(line);
        const fs::path image = found["image"].get<std::string>();
        ASSERT_EQ(image.string(), images[read]);
        ++read;
        // Only the appended table_flop.png lies outside the samples directory, so it is the one
        // image without a truth file beside it.
        if (image.parent_path() != samples) {
            // The stand-in client draws no PokerTH card picture.
            EXPECT_TRUE(found["hero"].is_null()) << line;
            EXPECT_EQ(found["board"], "") << line;
            continue;
        }
        std::ifstream file(fs::path(image).replace_extension(".json"));
        const ordered_json truth = ordered_json::parse(file);
        EXPECT_EQ(found["hero"], truth["hero"]) << line;
        // A null board in the truth file (preflop) means the tool must report an empty board
        // string.
        EXPECT_EQ(found["board"], truth["board"].is_null() ? ordered_json("") : truth["board"])
            << line;
        // Truth layout "4c" maps to deck "default4c"; any other layout maps to "default_800x480".
        EXPECT_EQ(found["deck"], truth["layout"] == "4c" ? "default4c" : "default_800x480") << line;
    }
    // Confirms a line was printed for every image, not just for a leading part of them.
    EXPECT_EQ(read, images.size());

    // An unreadable input must give exit status 1 and name the file on stderr.
    const auto missing = feltwise::testing::run_process(
        feltwise::testing::program_path("pokerth_cards"), {"/nonexistent.png"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot read /nonexistent.png"), std::string::npos) << missing.err;
}

} // namespace
