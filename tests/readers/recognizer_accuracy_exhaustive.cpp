// The card recognizer over 240 tables of the stand-in client: random cards, eight window sizes,
// four felt colours, window-only shots enlarged as the local analyzer enlarges them. Long (the
// painting dominates), hence left out of the default test run.
#include "tests/readers/painted_tables.hpp"

namespace feltwise::readers {
namespace {

using namespace painted;

TEST(RecognizerAccuracy, TwoHundredFortyPaintedTables) {
    ASSERT_TRUE(have_renderer()) << "table_renderer is missing from the build";
    ASSERT_FALSE(load_templates()->empty()) << "no whole-card templates at " << recognizer_dir();
    Tally tally;
    for_each_painted(table_mix(240, 1000), [&](const Rendered& table) { tally.read(table); });
    tally.print(std::cout);
    RecordProperty("accuracy_percent", std::to_string(tally.accuracy()));
    expect_accurate(tally);
}

// Hole cards are the hard part (8 to 20 pixel ranks on leaning cards), and the hero templates are
// cut from a few dozen window sizes: 600 tables at random sizes check that they carry over.
TEST(RecognizerAccuracy, HoleCardsAtRandomWindowSizes) {
    ASSERT_TRUE(have_renderer()) << "table_renderer is missing from the build";
    Tally tally;
    for_each_painted(random_size_mix(600, 500000, 77),
                     [&](const Rendered& table) { tally.read(table, false); });
    tally.print(std::cout);
    RecordProperty("accuracy_percent", std::to_string(tally.accuracy()));
    expect_accurate(tally);
}

} // namespace
} // namespace feltwise::readers
