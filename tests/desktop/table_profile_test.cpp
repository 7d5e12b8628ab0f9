/*
 * Tests how the saved "profile" member of the settings maps to the table-profile selector: which
 * choices are offered, which label is shown for the current value, and how a choice is written
 * back without disturbing the other members.
 */
#include "desktop/table_profile.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace feltwise::desktop {
namespace {

// Flattens each choice into a label and value pair so that a whole list compares with one
// EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> rows(const AppSettings& record) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& choice : profile_choices(record)) {
        out.emplace_back(choice.label, choice.value);
    }
    return out;
}

TEST(TableProfile, ChoicesLabelsAndTheSavedMember) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The built-in entry has an empty value and comes first; a missing, empty, null or "builtin"
    // member all show it.
    const Rows installed = {{"Built-in", ""}, {"pokerth", "pokerth"}};
    const struct {
        const char* settings;
        Rows choices;
        const char* label;
    } cases[] = {
        {R"({})", installed, "Built-in"},
        {R"({"profile": ""})", installed, "Built-in"},
        {R"({"profile": "builtin"})", installed, "Built-in"},
        {R"({"profile": null})", installed, "Built-in"},
        {R"({"profile": "pokerth"})", installed, "pokerth"},
        // A folder written into the file by hand stays a choice of its own.
        {R"({"profile": "/home/me/my client"})",
         {{"Built-in", ""}, {"pokerth", "pokerth"}, {"/home/me/my client", "/home/me/my client"}},
         "/home/me/my client"},
    };
    for (const auto& c : cases) {
        const AppSettings record = AppSettings::parse(c.settings);
        EXPECT_EQ(rows(record), c.choices) << c.settings;
        EXPECT_EQ(profile_label(record), c.label) << c.settings;
    }
}

TEST(TableProfile, ChoosingTheBuiltInOneRemovesTheMemberAndKeepsTheOthersInPlace) {
    AppSettings record = AppSettings::parse(R"({"model": "local", "profile": "x", "note": 1})");
    // Replacing an existing value keeps "profile" in its original place between the other members.
    apply_profile_choice(record, "pokerth");
    EXPECT_EQ(record.dump(), R"({"model":"local","profile":"pokerth","note":1})");
    // An empty value removes the member rather than storing an empty string, and removing it again
    // leaves the record unchanged.
    apply_profile_choice(record, "");
    EXPECT_EQ(record.dump(), R"({"model":"local","note":1})");
    apply_profile_choice(record, "");
    EXPECT_EQ(record.dump(), R"({"model":"local","note":1})");
}

} // namespace
} // namespace feltwise::desktop
