/*
 * Tests how hand input from command-line options, an inline JSON text or a JSON file becomes one
 * normalised record, and the exact error text of each refusal. Helpers build CliOptions either
 * through parse_args or by setting input_json alone. payload_error and file_error turn an
 * InputError into its message, so tables of cases can be compared by string. The Payload tests
 * cover member normalisation, option precedence, the order in which validation steps fire, and the
 * number and position rules. The InputFile tests cover encoding fallback, syntax and nesting
 * errors, path resolution, and missing or unreadable files; several messages are also mapped to
 * error codes through infer_error_code.
 */
#include "Learning/cards.hpp"
#include "Learning/cli/poker_learning_cli.hpp"
#include "Learning/error_codes.hpp"
#include "platform/errors.hpp"
#include "platform/json_writer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace feltwise::engine {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;

// Options as the parser makes them from command-line arguments.
CliOptions options_from(const std::vector<std::string>& args) {
    // Both streams are captured so that a refusal's diagnostics can be attached to the test
    // failure instead of being printed.
    std::ostringstream out;
    std::ostringstream err;
    const ParsedArgs parsed = parse_args(args, out, err);
    // An empty optional means parse_args refused the arguments. ADD_FAILURE records a non-fatal
    // failure, and a default CliOptions is returned so the calling test keeps running and fails on
    // its own expectations.
    if (!parsed.options) {
        ADD_FAILURE() << "options refused: " << err.str();
        return {};
    }
    return *parsed.options;
}

// Only input_json is set and every other option keeps its default, so the record is built from the
// JSON alone.
CliOptions json_options(const std::string& json) {
    CliOptions options;
    options.input_json = json;
    return options;
}

// Gives one string for either outcome: an InputError yields its message, and success yields "no
// error, got " plus the record, so a wrongly accepted input shows what it became. Exceptions of
// other types are not caught and reach gtest.
std::string payload_error(const CliOptions& options) {
    try {
        const ordered_json hand = parse_payload(options);
        return "no error, got " + dump_line(hand);
    } catch (const InputError& error) {
        return error.what();
    }
}

// The expected line shows the rules. Numeric strings become numbers ("6" → 6, "12.5" → 12.5), the
// integer stack 40 becomes the real 40.0, and street and hero_action are lower-cased. Position is
// upper-cased with the spaces around '/' dropped, a hero list is joined with single spaces, the
// unknown "note" member is dropped, and variant defaults to texas_holdem. Members come out in a
// fixed order, not in input order.
TEST(Payload, JsonInputIsNormalisedIntoAHandInputRecord) {
    const ordered_json hand = parse_payload(json_options(
        R"({"players": "6", "street": "Flop", "hero": ["As", "kd"], "board": "qs,jh,2c",
            "hero_action": "CALL", "position": "sb / bb", "pot": "12.5", "hero_stack": 40,
            "note": "ignored"})"));
    EXPECT_EQ(dump_line(hand),
              R"({"players": 6, "street": "flop", "hero": "As kd", "board": "qs,jh,2c", )"
              R"("pot": 12.5, "hero_stack": 40.0, "hero_action": "call", "position": "SB/BB", )"
              R"("variant": "texas_holdem"})");
    // The stored card text keeps its input case and separators; parse_cards gives the canonical
    // cards, e.g. "kd" → "Kd", and the comma-separated board → three cards.
    EXPECT_EQ(parse_cards(hand["hero"].get<std::string>()), (std::vector<std::string>{"As", "Kd"}));
    EXPECT_EQ(parse_cards(hand["board"].get<std::string>()),
              (std::vector<std::string>{"Qs", "Jh", "2c"}));
}

// Each given option replaces its JSON member. Case is normalised ("OMAHA" → "omaha", "Fold" →
// "fold", "btn" → "BTN"). pot and hero_stack, given nowhere, appear as null rather than being left
// out.
TEST(Payload, OptionsTakePrecedenceOverJsonMembers) {
    CliOptions options = options_from({"--players", "3", "--street", "turn", "--hero", "Ah Ad",
                                       "--board", "2c 3d 4h 5s", "--variant", "OMAHA", "--position",
                                       "btn", "--hero-action", "Fold"});
    options.input_json = R"({"players": 9, "street": "flop", "hero": "Kh Kd", "board": "2c",
                            "variant": "texas_holdem", "position": "SB", "hero_action": "call"})";
    const ordered_json hand = parse_payload(options);
    EXPECT_EQ(dump_line(hand),
              R"({"players": 3, "street": "turn", "hero": "Ah Ad", "board": "2c 3d 4h 5s", )"
              R"("pot": null, "hero_stack": null, "hero_action": "fold", "position": "BTN", )"
              R"("variant": "omaha"})");
}

TEST(Payload, EmptyTextOptionsCountAsNotGiven) {
    // An empty --board falls back to the JSON member; an empty --input-file is no file.
    CliOptions options = options_from({"--board", "", "--input-file", ""});
    // The JSON board list is joined with spaces, so the result "Qs Jh 2c" also shows that the JSON
    // member, not the empty option, was used.
    options.input_json = R"({"players": 2, "street": "flop", "hero": "As Kd", "board": ["Qs",
                            "Jh", "2c"]})";
    EXPECT_EQ(parse_payload(options)["board"], "Qs Jh 2c");

    // With an empty --input-json and no file, the options alone form the record; an absent board
    // becomes the empty text rather than null.
    CliOptions empty_json = options_from(
        {"--input-json", "", "--players", "2", "--street", "preflop", "--hero", "As Kd"});
    const ordered_json hand = parse_payload(empty_json);
    EXPECT_EQ(hand["board"], "");
    EXPECT_EQ(hand["variant"], "texas_holdem");
}

// Mixed case "Omaha" is lower-cased, but an explicit null counts as given: it does not fall back
// to the default and is refused as an invalid variant.
TEST(Payload, VariantDefaultsOnlyWhenAbsent) {
    const std::string base = R"("players": 2, "street": "preflop", "hero": "As Kd")";
    EXPECT_EQ(parse_payload(json_options("{" + base + "}"))["variant"], "texas_holdem");
    EXPECT_EQ(parse_payload(json_options("{" + base + R"(, "variant": "Omaha"})"))["variant"],
              "omaha");
    EXPECT_EQ(payload_error(json_options("{" + base + R"(, "variant": null})")),
              "Invalid variant. Allowed: texas_holdem/omaha.");
}

// Each step's message, with inputs that show the order of the steps.
TEST(Payload, EveryRefusalGivesItsMessage) {
    // ok holds the three required members with valid values, so each row adds only the members
    // under test.
    const std::string ok = R"("players": 6, "street": "flop", "hero": "As Kd")";
    // Rows with two faults show which check runs first: missing fields, then the "|" checks
    // (street, hero_action, position, variant), then the vocabularies (street, hero_action,
    // variant, position, duplicates), then pot and hero_stack, then players, then the card shape
    // of hero and board. A null member counts as missing, and a wrongly typed value gets the same
    // message as a wrong word.
    const struct {
        std::string json;
        std::string message;
    } cases[] = {
        {"{}", "Missing required fields: players, street, hero."},
        {R"({"street": "flop"})", "Missing required fields: players, hero."},
        {R"({"players": null, "street": "flop", "hero": "As Kd"})",
         "Missing required fields: players."},
        // Missing fields come before every other test.
        {R"({"street": "x|y", "hero_action": "bet"})", "Missing required fields: players, hero."},
        {R"({"players": 6, "street": "flop|turn", "hero": "As Kd", "hero_action": "a|b"})",
         "Field 'street' must be one value: preflop/flop/turn/river."},
        {"{" + ok + R"(, "hero_action": "call|raise", "position": "SB|BB"})",
         "Field 'hero_action' must be one value: call/raise/fold/check."},
        {"{" + ok + R"(, "position": "SB|BB", "variant": "a|b"})",
         "Field 'position' must use '/' for multiple values, e.g. SB/BB."},
        {"{" + ok + R"(, "variant": "omaha|texas_holdem"})",
         "Field 'variant' must be one value: texas_holdem or omaha."},
        // The "|" tests come before the vocabularies.
        {R"({"players": 6, "street": "river", "hero": "As Kd", "hero_action": "bet",
             "variant": "a|b"})",
         "Field 'variant' must be one value: texas_holdem or omaha."},
        {R"({"players": 6, "street": "showdown", "hero": "As Kd", "hero_action": "bet"})",
         "Invalid street. Allowed: preflop/flop/turn/river."},
        {R"({"players": 6, "street": 3, "hero": "As Kd"})",
         "Invalid street. Allowed: preflop/flop/turn/river."},
        {R"({"players": 6, "street": ["flop"], "hero": "As Kd"})",
         "Invalid street. Allowed: preflop/flop/turn/river."},
        {"{" + ok + R"(, "hero_action": "bet", "variant": "stud"})",
         "Invalid hero_action. Allowed: call/raise/fold/check."},
        {"{" + ok + R"(, "hero_action": 1})",
         "Invalid hero_action. Allowed: call/raise/fold/check."},
        {"{" + ok + R"(, "variant": "stud", "position": "HJ"})",
         "Invalid variant. Allowed: texas_holdem/omaha."},
        {"{" + ok + R"(, "variant": 2})", "Invalid variant. Allowed: texas_holdem/omaha."},
        {"{" + ok + R"(, "position": "HJ", "pot": -1})",
         "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO or slash combinations."},
        {"{" + ok + R"(, "position": 5})",
         "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO or slash combinations."},
        {"{" + ok + R"(, "position": "sb/SB"})",
         "Invalid position: duplicate values in slash combination."},
        {"{" + ok + R"(, "pot": "lots", "hero_stack": -1})", "Field 'pot' must be a number."},
        {"{" + ok + R"(, "pot": -0.5})", "Field 'pot' must be >= 0."},
        {"{" + ok + R"(, "pot": true})", "Field 'pot' must be a number."},
        {"{" + ok + R"(, "pot": [1]})", "Field 'pot' must be a number."},
        {"{" + ok + R"(, "hero_stack": "x"})", "Field 'hero_stack' must be a number."},
        {"{" + ok + R"(, "hero_stack": "-3"})", "Field 'hero_stack' must be >= 0."},
        // pot and stack come before players.
        {R"({"players": "six", "street": "flop", "hero": "As Kd", "pot": -2})",
         "Field 'pot' must be >= 0."},
        {R"({"players": "six", "street": "flop", "hero": "As Kd"})",
         "Field 'players' must be a whole number."},
        {R"({"players": "6.0", "street": "flop", "hero": "As Kd"})",
         "Field 'players' must be a whole number."},
        {R"({"players": true, "street": "flop", "hero": "As Kd"})",
         "Field 'players' must be a whole number."},
        {R"({"players": [6], "street": "flop", "hero": "As Kd"})",
         "Field 'players' must be a whole number."},
        {R"({"players": 6, "street": "flop", "hero": {"a": 1}})",
         "Field 'hero' must be card text or a list of card texts."},
        {R"({"players": 6, "street": "flop", "hero": ["As", ["Kd"]]})",
         "Field 'hero' must be card text or a list of card texts."},
        {"{" + ok + R"(, "board": [true]})",
         "Field 'board' must be card text or a list of card texts."},
        {"[1, 2]", "Input JSON root must be an object, got array."},
        {"\"text\"", "Input JSON root must be an object, got string."},
        {"7", "Input JSON root must be an object, got integer."},
        {"7.5", "Input JSON root must be an object, got real."},
        {"false", "Input JSON root must be an object, got boolean."},
        {"null", "Input JSON root must be an object, got null."},
    };
    // The JSON text is streamed into the failure so the failing row can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(payload_error(json_options(c.json)), c.message) << c.json;
    }
}

// Each text fails in the JSON parser, including NaN, Infinity and the overflowing 1e999, so none
// reaches the number checks. The message must start with the --input-json prefix, carry details
// after it, hide the library's "[json.exception" tag, and map to INVALID_INPUT_JSON.
TEST(Payload, SyntaxErrorsInInputJsonNameTheParserDetails) {
    for (const std::string text : {"{", "{\"players\": 6,}", "not json", "{\"pot\": NaN}",
                                   "{\"pot\": Infinity}", "{\"pot\": 1e999}"}) {
        const std::string message = payload_error(json_options(text));
        EXPECT_EQ(message.rfind("Invalid --input-json: ", 0), 0U) << message;
        EXPECT_GT(message.size(), std::string("Invalid --input-json: ").size()) << message;
        EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
        EXPECT_EQ(infer_error_code(message), "INVALID_INPUT_JSON");
    }
    EXPECT_NE(payload_error(json_options("{")).find("line 1, column 2"), std::string::npos);
    // Deep nesting is refused before the parser sees it, also inside ignored members; brackets
    // inside strings do not count.
    const std::string deep = "{\"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(payload_error(json_options(deep)),
              "Invalid --input-json: nesting deeper than 1000 levels at byte 1006");
    // 999 brackets inside the object reach exactly level 1000 and pass. The 5000 '[' inside the
    // string "s" are not counted, so the record is built and the unknown members are dropped.
    const std::string allowed = R"({"players": 2, "street": "preflop", "hero": "As Kd", "x": )" +
                                std::string(999, '[') + std::string(999, ']') + R"(, "s": ")" +
                                std::string(5000, '[') + "\"}";
    EXPECT_EQ(parse_payload(json_options(allowed))["hero"], "As Kd");
    // Giving both sources is refused even with an empty JSON object; the conflict is reported
    // before "x.json" is looked for, since the message is not a not-found error.
    CliOptions both = json_options("{}");
    both.input_file = "x.json";
    EXPECT_EQ(payload_error(both), "Use only one of --input-json or --input-file.");
}

// Numeric players are truncated toward zero (6.9 → 6, -6.9 → -6, 0.5 → 0). Strings are trimmed of
// whitespace and may carry a sign. Values beyond int64 clamp to its max or min, whether given as a
// real, an unsigned integer too large for int64, or a long digit string. This step accepts
// negative counts such as -4.
TEST(Payload, PlayersBecomeAWholeNumber) {
    const struct {
        std::string json;
        std::int64_t players;
    } cases[] = {
        {"6", 6},
        {"6.9", 6},
        {"-6.9", -6},
        {"0.5", 0},
        {"\"6\"", 6},
        {"\" 7 \"", 7},
        {"\"+3\"", 3},
        {"\"-4\"", -4},
        {"\"\\t8\\n\"", 8},
        {"1e300", std::numeric_limits<std::int64_t>::max()},
        {"-1e300", std::numeric_limits<std::int64_t>::min()},
        {"18446744073709551615", std::numeric_limits<std::int64_t>::max()},
        {"\"99999999999999999999999\"", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        const ordered_json hand = parse_payload(
            json_options(R"({"street": "preflop", "hero": "As Kd", "players": )" + c.json + "}"));
        EXPECT_EQ(hand["players"].get<std::int64_t>(), c.players) << c.json;
    }
    // The option is a whole number already.
    EXPECT_EQ(parse_payload(
                  options_from({"--players", " 5", "--street", "flop", "--hero", "x"}))["players"],
              5);
}

// Every accepted value is stored as a real even when written as an integer or a string (3 → 3.0, "
// 1e2 " → 100.0). Each row uses the same text for pot and hero_stack.
TEST(Payload, PotAndStackAreFiniteNonNegativeReals) {
    const struct {
        std::string json;
        double value;
    } accepted[] = {{"3", 3.0}, {"12.5", 12.5},   {"\" 1e2 \"", 100.0}, {"\"+7.25\"", 7.25},
                    {"0", 0.0}, {"\"0.0\"", 0.0}, {"1e308", 1e308}};
    for (const auto& c : accepted) {
        const ordered_json hand = parse_payload(
            json_options(R"({"players": 2, "street": "preflop", "hero": "As Kd", "pot": )" +
                         c.json + R"(, "hero_stack": )" + c.json + "}"));
        // The type is asserted on its own because get<double> would also succeed on a stored
        // integer.
        ASSERT_TRUE(hand["pot"].is_number_float()) << c.json;
        EXPECT_EQ(hand["pot"].get<double>(), c.value) << c.json;
        EXPECT_EQ(hand["hero_stack"].get<double>(), c.value) << c.json;
    }
    // Texts that spell a non-finite value, and such option values, are not numbers here.
    for (const std::string text : {"nan", "NaN", "inf", "-inf", "Infinity", "1e400", "0x10", ""}) {
        // The empty text is refused here as well, unlike an empty text option, which counts as not
        // given.
        EXPECT_EQ(
            payload_error(json_options(
                R"({"players": 2, "street": "preflop", "hero": "As Kd", "pot": ")" + text + "\"}")),
            "Field 'pot' must be a number.")
            << text;
    }
    // options_from raises no failure for these texts, so the option parser accepts them.
    // parse_payload then refuses them with the field's message, while --pot 1 passes.
    for (const std::string text : {"nan", "inf", "-inf", "1e400"}) {
        EXPECT_EQ(payload_error(options_from({"--players", "2", "--street", "preflop", "--hero",
                                              "As Kd", "--pot", "1", "--hero-stack", text})),
                  "Field 'hero_stack' must be a number.")
            << text;
    }
    // A NaN written straight into the options, bypassing parse_args, is still refused by
    // parse_payload.
    CliOptions nan_pot = options_from({"--players", "2", "--street", "preflop", "--hero", "x"});
    nan_pot.pot = std::nan("");
    EXPECT_EQ(payload_error(nan_pot), "Field 'pot' must be a number.");
}

// Null, blank and slash-only texts all become null. Otherwise parts are trimmed and upper-cased,
// empty parts between slashes are dropped, and the given order is kept (BB/SB stays BB/SB).
TEST(Payload, PositionsTakeTheirNormalForm) {
    const struct {
        ordered_json value;
        ordered_json expected;
    } accepted[] = {
        {nullptr, nullptr}, {"", nullptr},
        {"  ", nullptr},    {"/", nullptr},
        {" / / ", nullptr}, {"sb / bb", "SB/BB"},
        {"BB/SB", "BB/SB"}, {"btn", "BTN"},
        {"/utg/", "UTG"},   {"co/mp/btn", "CO/MP/BTN"},
    };
    for (const auto& c : accepted) {
        EXPECT_EQ(parse_position_value(c.value), c.expected) << c.value.dump();
    }
    const std::string invalid =
        "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO or slash combinations.";
    const std::string duplicate = "Invalid position: duplicate values in slash combination.";
    // Non-string values are refused as invalid, and a space is not a separator. Duplicates are
    // found after upper-casing, so "sb/bb/Sb" counts SB twice.
    const struct {
        ordered_json value;
        std::string message;
    } refused[] = {{"HJ", invalid},
                   {"SB/HJ", invalid},
                   {"SB BB", invalid},
                   {5, invalid},
                   {ordered_json::array({"SB"}), invalid},
                   {true, invalid},
                   {"SB/SB", duplicate},
                   {"sb/bb/Sb", duplicate}};
    for (const auto& c : refused) {
        // A refused value must throw InputError; reaching ADD_FAILURE means it was accepted.
        try {
            parse_position_value(c.value);
            ADD_FAILURE() << "accepted " << c.value.dump();
        } catch (const InputError& error) {
            EXPECT_EQ(error.what(), c.message) << c.value.dump();
        }
    }
}

// --- input files ---------------------------------------------------------------------------

std::string file_error(const std::string& path) {
    // Calls the file loader directly, bypassing parse_payload's field checks, so only reading,
    // decoding and JSON errors show; the loaded value is discarded.
    try {
        load_json_file_with_fallback(path);
        return "no error";
    } catch (const InputError& error) {
        return error.what();
    }
}

// The file starts with the UTF-8 byte order mark, which is stripped before parsing; the multibyte
// note comes back byte for byte.
TEST(InputFile, Utf8WithByteOrderMarkIsReadAsUtf8) {
    TempDir dir;
    const std::string path = dir.write(
        "bom.json", "\xEF\xBB\xBF{\"players\": 4, \"street\": \"turn\", \"hero\": \"Ah Kh\", "
                    "\"note\": \"\xC5\xBD"
                    "aid\xC4\x97jas\"}");
    const ordered_json value = load_json_file_with_fallback(path);
    EXPECT_EQ(value["players"], 4);
    EXPECT_EQ(value["note"], "\xC5\xBD"
                             "aid\xC4\x97jas");
}

TEST(InputFile, Windows1257FileWithBalticLettersIsReadAsSuch) {
    TempDir dir;
    // "Žaidėjas šūvis" in Windows-1257.
    const std::string path = dir.write("baltic.json", "{\"players\": 3, \"note\": \"\xDE"
                                                      "aid\xEBjas \xF0\xFBvis\"}");
    // The bytes are not valid UTF-8, so the loader falls back to Windows-1257 and returns the text
    // re-encoded as UTF-8.
    const ordered_json value = load_json_file_with_fallback(path);
    EXPECT_EQ(value["note"], "\xC5\xBD"
                             "aid\xC4\x97jas \xC5\xA1\xC5\xABvis");
}

TEST(InputFile, Windows1252IsTriedWhenWindows1257LeavesAByteUndefined) {
    TempDir dir;
    // 0x83 is undefined in Windows-1257 and "ƒ" in Windows-1252; 0xE9 is "é" in both.
    const std::string path = dir.write("western.json", "{\"note\": \"\x83 caf\xE9\"}");
    // Once Windows-1257 fails on 0x83, the whole file is decoded as Windows-1252, so 0xE9 is
    // re-encoded as well.
    EXPECT_EQ(load_json_file_with_fallback(path)["note"], "\xC6\x92 caf\xC3\xA9");
}

TEST(InputFile, BytesUndefinedInBothCodePagesFailToDecode) {
    TempDir dir;
    // Each byte fails all four decoders in turn, and the message lists every attempt with its
    // reason. Positions count from 0: the ten bytes of `{"note": "` come first, so the byte is at
    // 10.
    for (const std::string byte : {"\x81", "\x90"}) {
        const std::string path = dir.write("bad.json", "{\"note\": \"" + byte + "\"}");
        char hex[8];
        // The byte is formatted as 0xNN to match how each decoder names it in the message.
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(byte[0]));
        const std::string expected =
            "Could not decode input file " + path +
            ". Tried encodings: utf-8-sig, utf-8, cp1257, cp1252. Details: "
            "utf-8-sig: byte " +
            hex +
            " at position 10: invalid start byte; "
            "utf-8: byte " +
            hex +
            " at position 10: invalid start byte; "
            "cp1257: byte " +
            hex +
            " at position 10: undefined in Windows-1257; "
            "cp1252: byte " +
            hex + " at position 10: undefined in Windows-1252";
        const std::string message = file_error(path);
        EXPECT_EQ(message, expected);
        EXPECT_EQ(infer_error_code(message), "INPUT_FILE_DECODE_ERROR");
    }
}

TEST(InputFile, SyntaxErrorNamesTheEncodingItWasDecodedAs) {
    TempDir dir;
    // The encoding named is the one that decoded the file. Both valid UTF-8 cases, with or without
    // a byte order mark, are named utf-8-sig. The third decodes under cp1257, and the fourth needs
    // cp1252 for 0x83.
    const struct {
        std::string content;
        std::string encoding;
    } cases[] = {
        {"{\"players\": 6,", "utf-8-sig"},
        {"\xEF\xBB\xBF{oops}", "utf-8-sig"},
        {"{\"note\": \"\xE0\xE8\"", "cp1257"},
        {"{\"note\": \"\x83\" x}", "cp1252"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("syntax.json", c.content);
        const std::string message = file_error(path);
        const std::string prefix =
            "Invalid JSON in file " + path + " (decoded as " + c.encoding + "): ";
        EXPECT_EQ(message.rfind(prefix, 0), 0U) << message;
        EXPECT_GT(message.size(), prefix.size());
        EXPECT_EQ(infer_error_code(message), "INPUT_FILE_INVALID_JSON");
    }
    // Files get the same nesting limit after decoding. With positions counted from 1, the 1001st
    // '{' at byte 1001 is the first past level 1000.
    const std::string deep = dir.write("deep.json", std::string(100000, '{'));
    EXPECT_EQ(file_error(deep), "Invalid JSON in file " + deep +
                                    " (decoded as utf-8-sig): nesting deeper than 1000 levels "
                                    "at byte 1001");
    // A root that is not an object gets the same message as for --input-json, without the file
    // path.
    const std::string path = dir.write("root.json", "[\"As\"]");
    EXPECT_EQ(file_error(path), "Input JSON root must be an object, got array.");
}

// resolve_input_path follows links to the real file, expands "~" from HOME, and makes relative
// paths absolute against the working directory.
TEST(InputFile, PathsAreExpandedMadeAbsoluteAndResolved) {
    TempDir dir;
    const std::string real = dir.write("hand.json", R"({"players": 2, "street": "preflop",
                                                       "hero": "As Kd"})");
    // The expected value is fs::canonical of the target, so any link within the temporary
    // directory's own path is resolved too.
    const std::string canonical = fs::canonical(real).string();
    const std::string link = dir.path() + "/link.json";
    fs::create_symlink(real, link);
    EXPECT_EQ(resolve_input_path(link), canonical);
    {
        // ScopedEnv sets HOME only for this block, so the tilde cases do not depend on the
        // runner's home directory.
        ScopedEnv home("HOME", dir.path());
        EXPECT_EQ(resolve_input_path("~/link.json"), canonical);
        EXPECT_EQ(resolve_input_path("~"), fs::canonical(dir.path()).string());
        // parse_payload resolves --input-file the same way before reading it.
        CliOptions options;
        options.input_file = "~/hand.json";
        EXPECT_EQ(parse_payload(options)["hero"], "As Kd");
    }
    // The path need not exist: it is joined to the current directory and normalised lexically, so
    // "dir/.." is removed.
    const std::string relative = "no/such/dir/../file.json";
    EXPECT_EQ(resolve_input_path(relative),
              (fs::current_path() / "no/such/file.json").lexically_normal().string());
}

// A missing file, a directory and a dangling link all give the same not-found message and code.
// The path shown is the resolved one, so for the dangling link it names the missing target.
TEST(InputFile, MissingFilesFoldersAndBrokenLinksAreNotFound) {
    TempDir dir;
    const std::string dangling = dir.path() + "/dangling.json";
    fs::create_symlink(dir.path() + "/gone.json", dangling);
    const std::string base = fs::canonical(dir.path()).string();
    const struct {
        std::string path;
        std::string shown;
    } cases[] = {
        {dir.path() + "/absent.json", base + "/absent.json"},
        {dir.path(), base},
        {dangling, base + "/gone.json"},
    };
    for (const auto& c : cases) {
        CliOptions options;
        options.input_file = c.path;
        const std::string message = payload_error(options);
        EXPECT_EQ(message, "Input file not found: " + c.shown);
        EXPECT_EQ(infer_error_code(message), "INPUT_FILE_NOT_FOUND");
    }
}

TEST(InputFile, UnreadableFileIsAnInputError) {
    // The superuser can read files whatever their mode bits are, so chmod 0 would not make the
    // read fail.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind the superuser";
    }
    TempDir dir;
    const std::string path = dir.write("locked.json", "{}");
    ::chmod(path.c_str(), 0);
    const std::string message = file_error(path);
    EXPECT_EQ(message.rfind("Could not read input file " + path, 0), 0U) << message;
}

} // namespace
} // namespace feltwise::engine
