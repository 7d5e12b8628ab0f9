#include "platform/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace feltwise {
namespace {

ordered_json sample() {
    ordered_json value = ordered_json::object();
    value["status"] = "OK";
    value["result"] = ordered_json::array({ordered_json::object()});
    value["result"][0]["iterations"] = 15000;
    value["result"][0]["win_pct"] = 50.0;
    value["board"] = ordered_json::array();
    value["pot"] = nullptr;
    value["note"] = "Bankas: €0.04 \"x\"\n";
    value["flag"] = true;
    value["empty"] = ordered_json::object();
    return value;
}

TEST(JsonWriter, PrettyFormKeepsOrderAndWritesNonAsciiAsIs) {
    EXPECT_EQ(dump_pretty(sample()), "{\n"
                                     "  \"status\": \"OK\",\n"
                                     "  \"result\": [\n"
                                     "    {\n"
                                     "      \"iterations\": 15000,\n"
                                     "      \"win_pct\": 50.0\n"
                                     "    }\n"
                                     "  ],\n"
                                     "  \"board\": [],\n"
                                     "  \"pot\": null,\n"
                                     "  \"note\": \"Bankas: €0.04 \\\"x\\\"\\n\",\n"
                                     "  \"flag\": true,\n"
                                     "  \"empty\": {}\n"
                                     "}");
}

TEST(JsonWriter, OneLineForm) {
    EXPECT_EQ(dump_line(sample()),
              "{\"status\": \"OK\", \"result\": [{\"iterations\": 15000, \"win_pct\": 50.0}], "
              "\"board\": [], \"pot\": null, \"note\": \"Bankas: €0.04 \\\"x\\\"\\n\", "
              "\"flag\": true, \"empty\": {}}");
}

TEST(JsonWriter, RealsFollowTheRealNumberRule) {
    // nlohmann's own dump writes 1e15 as 1e+15 and NaN as null.
    const ordered_json value = ordered_json::array({1e15, 1e16, 0.1, -3, 7u});
    EXPECT_EQ(dump_line(value), "[1000000000000000.0, 1e+16, 0.1, -3, 7]");
}

TEST(JsonWriter, ControlCharactersAreEscaped) {
    EXPECT_EQ(json_quote(std::string("a\x01"
                                     "b\tc\\",
                                     6)),
              "\"a\\u0001b\\tc\\\\\"");
}

TEST(ValueText, TextsAsTheyAreOtherValuesInTheOneLineForm) {
    const std::vector<std::pair<ordered_json, std::string>> cases = {
        {"As kd", "As kd"}, {"", ""},
        {1e16, "1e+16"},    {2.0, "2.0"},
        {7, "7"},           {nullptr, "null"},
        {true, "true"},     {ordered_json::array({1, "a"}), "[1, \"a\"]"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(value_text(value), text) << value.dump();
    }
}

} // namespace
} // namespace feltwise
