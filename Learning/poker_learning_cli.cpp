/*
 * Parses the command line and runs one learning request from start to finish. parse_args turns the
 * arguments into CliOptions through CLI11. parse_payload merges those options over JSON members
 * and normalises the result into a hand record; the JSON comes from --input-json or from a file
 * read with fallback text encodings. run_learning_cli builds the payload before it shows the
 * confirmation prompt, so input errors come first. After the phrase it checks cards and counts,
 * simulates, builds the envelope, optionally posts it to the webhook, and prints text or JSON. Any
 * std::exception raised in the run is caught once and reported with exit code 1, and a declined
 * confirmation returns 2.
 */
#include "Learning/poker_learning_cli.hpp"
#include "Learning/whole_number.hpp"

#include "Learning/cards.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/hand_options.hpp"
#include "Learning/range.hpp"
#include "Learning/result_envelope.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"
#include "platform/json_reader.hpp"
#include "platform/real_format.hpp"
#include "platform/text_codecs.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace feltwise::engine {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Payload fields.

ordered_json member_or_null(const ordered_json& object, const char* key) {
    // A missing key gives null, so the later checks treat an absent member and an explicit JSON
    // null alike as not given.
    const auto found = object.find(key);
    return found == object.end() ? ordered_json(nullptr) : *found;
}

// Integers print exactly from their signed or unsigned value, so a large number such as
// 18446744073709551615 is not rounded through double; only reals go through format_real.
std::string number_text(const ordered_json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return std::to_string(value.get<std::int64_t>());
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    return format_real(value.get<double>());
}

// The card list text of `hero` or `board`: a text as it is, a number as its decimal text, a
// list as the texts of its elements joined by single spaces. Anything else (true, an object, a
// list inside the list) is no card list.
std::string card_list_text(const ordered_json& value, const char* field) {
    // The refusal is built once and thrown by the lambda for any value that is neither a text nor
    // a number.
    const std::string refusal =
        std::string("Field '") + field + "' must be card text or a list of card texts.";
    // Traced: ["As","Kd"] gives "As Kd", 5 gives "5", an empty list gives "", and [["As"]] or null
    // throws because the item is not scalar.
    auto scalar_text = [&](const ordered_json& item) {
        if (item.is_string()) {
            return item.get<std::string>();
        }
        if (item.is_number()) {
            return number_text(item);
        }
        throw InputError(refusal);
    };
    if (!value.is_array()) {
        return scalar_text(value);
    }
    std::string text;
    bool first = true;
    for (const auto& item : value) {
        if (!first) {
            text += ' ';
        }
        first = false;
        text += scalar_text(item);
    }
    return text;
}

// Non-strings give false, so values of the wrong kind are left for the later vocabulary tests to
// refuse.
bool contains_bar(const ordered_json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('|') != std::string::npos;
}

// Used only in refusal messages; any type not listed, objects included, reads as "object".
std::string kind_name(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::array:
        return "array";
    case ordered_json::value_t::string:
        return "string";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
        return "integer";
    case ordered_json::value_t::number_float:
        return "real";
    case ordered_json::value_t::boolean:
        return "boolean";
    case ordered_json::value_t::null:
        return "null";
    default:
        return "object";
    }
}

// The parsed value is moved through, and a root such as [1] is refused with "got array".
ordered_json require_object(ordered_json value) {
    if (!value.is_object()) {
        throw InputError("Input JSON root must be an object, got " + kind_name(value) + ".");
    }
    return value;
}

// JSON nested deeper than this is refused before parsing: the parser's stack would overflow
// on deep enough input, and no hand description comes near it.
constexpr int MAX_JSON_DEPTH = 1000;

// Details of the refusal when `text` nests arrays and objects deeper than MAX_JSON_DEPTH
// (brackets inside strings do not count), or "" when it does not.
std::string nesting_refusal(std::string_view text) {
    // The scan tracks whether it is inside a string, including escaped quotes, so "[\"[[[\"]"
    // reaches a depth of only 1.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Only opening brackets are counted against the limit, and the reported byte is
            // 1-based. The 1001st nested '[' at index 1000 reports byte 1001. Whether the brackets
            // balance is left to the parser.
            if (++depth > MAX_JSON_DEPTH) {
                return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) +
                       " levels at byte " + std::to_string(i + 1);
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return "";
}

// Parses JSON text; on failure throws InputError with `prefix` and the parser's details.
ordered_json parse_json_text(const std::string& text, const std::string& prefix) {
    // The depth test runs before json::parse, so deeply nested text never reaches the recursive
    // parser.
    if (const std::string refusal = nesting_refusal(text); !refusal.empty()) {
        throw InputError(prefix + refusal);
    }
    try {
        return json::parse(text);
    } catch (const JsonParseError& error) {
        // Parser errors are rewrapped as InputError, so run_learning_cli reports them like any
        // other input refusal.
        throw InputError(prefix + error.what());
    }
}

ordered_json parse_input_json(const std::string& text) {
    return require_object(parse_json_text(text, "Invalid --input-json: "));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += parts[i];
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Options.

bool given(const std::optional<std::string>& value) {
    // An option given as empty text counts as absent, so --input-json "" falls through to
    // --input-file or to no JSON at all.
    return value && !value->empty();
}

// This line is passed to parse_command_line, which prints it when it refuses the arguments.
std::string usage_line() {
    return "usage: " + std::string(PROGRAM_NAME) +
           " [-h] [--players PLAYERS] [--street {preflop,flop,turn,river}] [--hero HERO]"
           " [--board BOARD] [--pot POT] [--hero-stack HERO_STACK] [--hero-action HERO_ACTION]"
           " [--position POSITION] [--variant VARIANT] [--iterations ITERATIONS] [--seed SEED]"
           " [--range RANGE]"
           " [--json] [--include-input] [--webhook-url WEBHOOK_URL] [--send-webhook]"
           " [--input-json INPUT_JSON] [--input-file INPUT_FILE]";
}

// The absolute path with every symbolic link replaced by its target, "." and ".." applied in
// order, as realpath does, but also through links whose target does not exist and past parts
// that do not exist (they are kept as written). Gives up on loops after 40 links.
fs::path resolve_links(const fs::path& absolute) {
    // A deque lets a link's target components be pushed to the front and resolved before the rest.
    // For /a/l/b with l -> ../x, ".." steps from /a to /, then /x, then /x/b.
    const fs::path parts = absolute.relative_path();
    std::deque<fs::path> pending(parts.begin(), parts.end());
    fs::path result = absolute.root_path();
    int links = 0;
    while (!pending.empty()) {
        const fs::path part = pending.front();
        pending.pop_front();
        // Empty parts come from a trailing separator and are dropped like ".".
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // ".." steps back from the path resolved so far, so after a link it leaves the
            // target's directory, not the link's written parent.
            result = result.parent_path();
            continue;
        }
        const fs::path candidate = result / part;
        std::error_code error;
        // After 40 links, any further link is appended as a plain component. If symlink_status or
        // read_symlink fails, the candidate is appended unchanged.
        if (links < 40 && fs::is_symlink(fs::symlink_status(candidate, error))) {
            const fs::path target = fs::read_symlink(candidate, error);
            if (!error) {
                ++links;
                const fs::path relative = target.relative_path();
                pending.insert(pending.begin(), relative.begin(), relative.end());
                // An absolute target restarts from its root; a relative one resolves against the
                // directory that holds the link, which result still is.
                if (target.is_absolute()) {
                    result = target.root_path();
                }
                continue;
            }
        }
        result = candidate;
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ParsedArgs parse_args(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{std::string(PROGRAM_DESCRIPTION), std::string(PROGRAM_NAME)};
    app.footer(std::string(HELP_FOOTER));
    // With TakeLast, a repeated option keeps its last value instead of being refused.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    bool json = false;
    bool include_input = false;
    std::string webhook_url;
    bool send_webhook = false;
    std::string input_json;
    std::string input_file;
    // --precision and --exact-budget are held as text, checked by their validators, and converted
    // only after a successful parse.
    std::string precision;
    std::string exact_budget;

    // HandOptionSet registers the shared hand options with these help texts; their values are read
    // back through values() after parsing.
    HandOptionSet hand_options(
        app, {.players = "Total players (2-10).",
              .street = "Hand street: preflop/flop/turn/river.",
              .hero = "Hero cards, e.g. \"As Kd\".",
              .board = "Board cards, e.g. \"Qs Jh 2c\" (optional on preflop).",
              .pot = "Current pot size.",
              .hero_stack = "Hero stack size.",
              .hero_action = "Hero action: call/raise/fold/check.",
              .position = "Position: BTN/SB/BB/UTG/MP/CO.",
              .variant = "Game variant: texas_holdem or omaha.",
              .iterations = "Monte Carlo iterations. Default: 15000.",
              .seed = "Optional random seed for reproducible simulations."});
    hand_options.add_range_option(
        app, "Opponents' range, e.g. \"QQ+,AKs,AhKh\", \"top 15%\", weights \"AA@50\": once for "
             "every opponent, or once per opponent in seat order. Default: random.");
    auto* o_precision =
        app.add_option("--precision", precision,
                       "Deal until the standard error of the equity is at most this many "
                       "points (within --iterations; default bound 10000000).")
            ->type_name("FLOAT")
            ->check(real_number_check());
    auto* o_exact_budget =
        app.add_option("--exact-budget", exact_budget,
                       "Count the equity exactly when the work is at most this (about one "
                       "hand ranked per unit; 0 never). Default: 250000.")
            ->type_name("INT")
            ->check(whole_number_check());
    app.add_flag("--json", json, "Output result in JSON.");
    app.add_flag("--include-input", include_input,
                 "Include normalized input object in JSON output payload.");
    auto* o_webhook_url =
        app.add_option("--webhook-url", webhook_url,
                       "Webhook URL for result delivery (used with --send-webhook).");
    app.add_flag("--send-webhook", send_webhook, "Send result payload to --webhook-url.");
    auto* o_input_json = app.add_option(
        "--input-json", input_json,
        "Input JSON string, e.g. "
        "{\"players\":6,\"street\":\"flop\",\"hero\":\"As Kd\",\"board\":\"Qs Jh 2c\"}");
    auto* o_input_file =
        app.add_option("--input-file", input_file, "Path to JSON file with input payload.")
            ->type_name("PATH");

    ParsedArgs parsed;
    // parse_command_line returns a code only when the run ends here (help or refusal); options
    // then stays absent.
    if (const auto code =
            parse_command_line(app, args, out, err, usage_line(), PROGRAM_NAME)) {
        parsed.exit_code = *code;
        return parsed;
    }

    CliOptions options;
    // Fills the HandOptions base of options with the hand option values.
    static_cast<HandOptions&>(options) = hand_options.values();
    if (o_precision->count() > 0) {
        options.precision = parse_real_field(precision);
        // When precision is given without iterations, the bound becomes PRECISION_MAX_ITERATIONS,
        // so the precision stop decides the length of the run.
        if (!options.iterations) {
            options.iterations = PRECISION_MAX_ITERATIONS;
        }
    }
    if (o_exact_budget->count() > 0) {
        options.exact_budget = saturate_int64(*parse_whole_number(exact_budget));
    }
    // The default is applied after the precision branch, so that branch's bound wins when no
    // iterations were given.
    if (!options.iterations) {
        options.iterations = DEFAULT_ITERATIONS;
    }
    // The optional is absent when the option was not on the command line, which keeps "not given"
    // apart from "given as empty text".
    auto text_of = [](CLI::Option* option, const std::string& value) {
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    options.json = json;
    options.include_input = include_input;
    options.webhook_url = text_of(o_webhook_url, webhook_url);
    options.send_webhook = send_webhook;
    options.input_json = text_of(o_input_json, input_json);
    options.input_file = text_of(o_input_file, input_file);
    parsed.options = std::move(options);
    return parsed;
}

std::string resolve_input_path(const std::string& path) {
    std::string expanded = path;
    // "~" and "~/x" use HOME, then the current user's password entry; "~bob/data.json" looks up
    // bob with rest "/data.json". An unknown user or missing home leaves the path as written.
    if (!path.empty() && path.front() == '~') {
        const std::size_t slash = path.find('/');
        const std::string user =
            path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
        std::optional<std::string> home;
        if (user.empty()) {
            // An empty HOME is treated as unset.
            if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
                home = env;
            } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) {
                home = entry->pw_dir;
            }
        } else if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr) {
            home = entry->pw_dir;
        }
        if (home) {
            expanded = *home + rest;
        }
    }
    std::error_code error;
    // Relative paths resolve against the current directory; if that fails, the expanded text is
    // returned without link resolution.
    const fs::path absolute = fs::absolute(fs::path(expanded), error);
    if (error) {
        return expanded;
    }
    return resolve_links(absolute).string();
}

ordered_json load_json_file_with_fallback(const std::string& path) {
    // Binary mode hands the bytes to the decoders without newline translation.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw InputError("Could not read input file " + path + ": " + std::strerror(errno));
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Only bad() means a read error here; reading to the end with istreambuf_iterator is expected
    // to set eof.
    if (file.bad()) {
        throw InputError("Could not read input file " + path + ": read error");
    }

    // The order matters: utf-8-sig comes first to strip a byte-order mark. The first encoding that
    // decodes wins, and a JSON error in that text is final; later encodings are not tried.
    static constexpr std::array<std::string_view, 4> ENCODINGS = {"utf-8-sig", "utf-8", "cp1257",
                                                                  "cp1252"};
    std::vector<std::string> failures;
    for (const std::string_view encoding : ENCODINGS) {
        DecodeResult decoded = decode_text(bytes, encoding);
        if (!decoded.text) {
            failures.push_back(std::string(encoding) + ": " + decoded.error);
            continue;
        }
        return require_object(parse_json_text(*decoded.text, "Invalid JSON in file " + path +
                                                                 " (decoded as " +
                                                                 std::string(encoding) + "): "));
    }
    // This is reached only when every encoding fails to decode, and the message lists each
    // encoding with its failure.
    std::vector<std::string> names(ENCODINGS.begin(), ENCODINGS.end());
    throw InputError("Could not decode input file " + path + ". Tried encodings: " +
                     join(names, ", ") + ". Details: " + join(failures, "; "));
}

ordered_json parse_position_value(const ordered_json& value) {
    const auto position = read_position(
        value, "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO or slash combinations.");
    // A position that read_position yields as absent becomes JSON null.
    return position ? ordered_json(*position) : ordered_json(nullptr);
}

ordered_json parse_payload(const CliOptions& options) {
    // 1-2: the source of JSON members.
    if (given(options.input_json) && given(options.input_file)) {
        throw InputError("Use only one of --input-json or --input-file.");
    }
    // With neither source the payload stays an empty object, so every field comes from options or
    // defaults.
    ordered_json payload = ordered_json::object();
    if (given(options.input_json)) {
        payload = parse_input_json(*options.input_json);
    } else if (given(options.input_file)) {
        const std::string path = resolve_input_path(*options.input_file);
        std::error_code error;
        // Tested on the resolved path, so the message shows it, and a directory is reported as not
        // found too.
        if (!fs::is_regular_file(fs::path(path), error)) {
            throw InputError("Input file not found: " + path);
        }
        payload = load_json_file_with_fallback(path);
    }

    // 3: each field from its option when given, else from the JSON member.
    auto text_or_member = [&](const std::optional<std::string>& option, const char* key) {
        // A given option wins over the member, even when its value is empty text.
        return option ? ordered_json(*option) : member_or_null(payload, key);
    };
    ordered_json players =
        options.players ? ordered_json(*options.players) : member_or_null(payload, "players");
    ordered_json street = text_or_member(options.street, "street");
    ordered_json hero = text_or_member(options.hero, "hero");
    ordered_json pot = options.pot ? ordered_json(*options.pot) : member_or_null(payload, "pot");
    ordered_json hero_stack = options.hero_stack ? ordered_json(*options.hero_stack)
                                                 : member_or_null(payload, "hero_stack");
    ordered_json hero_action = text_or_member(options.hero_action, "hero_action");
    ordered_json position = text_or_member(options.position, "position");
    // The board treats an empty option as not given and defaults to "". The variant defaults to
    // texas_holdem only when the member is absent, so a null member stays null and later fails the
    // variant test.
    ordered_json board = !options.board.empty()      ? ordered_json(options.board)
                         : payload.contains("board") ? payload["board"]
                                                     : ordered_json("");
    ordered_json variant = options.variant               ? ordered_json(*options.variant)
                           : payload.contains("variant") ? payload["variant"]
                                                         : ordered_json("texas_holdem");

    // 4: required fields.
    std::vector<std::string> missing;
    // All missing required fields are reported together, for example "Missing required fields:
    // players, hero.", and a null member counts as missing.
    if (players.is_null()) {
        missing.emplace_back("players");
    }
    if (street.is_null()) {
        missing.emplace_back("street");
    }
    if (hero.is_null()) {
        missing.emplace_back("hero");
    }
    if (!missing.empty()) {
        throw InputError("Missing required fields: " + join(missing, ", ") + ".");
    }

    // 5: lists of cards become card list texts.
    if (hero.is_array()) {
        hero = card_list_text(hero, "hero");
    }
    if (board.is_null()) {
        board = "";
    } else if (board.is_array()) {
        board = card_list_text(board, "board");
    }

    // 6: case.
    for (ordered_json* field : {&street, &hero_action, &variant}) {
        // Only texts change case; other kinds are left for the vocabulary tests to refuse.
        if (field->is_string()) {
            *field = ascii_lower(field->get<std::string>());
        }
    }
    if (position.is_string()) {
        position = ascii_upper(position.get<std::string>());
    }

    // 7: one value per field.
    if (contains_bar(street)) {
        throw InputError("Field 'street' must be one value: preflop/flop/turn/river.");
    }
    if (contains_bar(hero_action)) {
        throw InputError("Field 'hero_action' must be one value: call/raise/fold/check.");
    }
    if (contains_bar(position)) {
        throw InputError("Field 'position' must use '/' for multiple values, e.g. SB/BB.");
    }
    if (contains_bar(variant)) {
        throw InputError("Field 'variant' must be one value: texas_holdem or omaha.");
    }

    // 8: vocabularies; a value of the wrong kind fails the same test.
    if (!street.is_string() || !street_board_count(street.get_ref<const std::string&>())) {
        throw InputError("Invalid street. Allowed: preflop/flop/turn/river.");
    }
    // hero_action is optional, so null passes and only a present value is checked.
    if (!hero_action.is_null() &&
        (!hero_action.is_string() ||
         !is_valid_hero_action(hero_action.get_ref<const std::string&>()))) {
        throw InputError("Invalid hero_action. Allowed: call/raise/fold/check.");
    }
    if (!variant.is_string() || !is_valid_variant(variant.get_ref<const std::string&>())) {
        throw InputError("Invalid variant. Allowed: texas_holdem/omaha.");
    }

    // 9-12.
    const ordered_json normal_position = parse_position_value(position);
    HandFields fields;
    fields.pot = read_amount(pot, "pot");
    fields.hero_stack = read_amount(hero_stack, "hero_stack");
    fields.players = read_players(players, "Field 'players' must be a whole number.");
    fields.street = street.get<std::string>();
    // card_list_text accepts the joined text from step 5 or a scalar number, and throws for a
    // non-scalar such as true.
    fields.hero = card_list_text(hero, "hero");
    fields.board = card_list_text(board, "board");
    if (hero_action.is_string()) {
        fields.hero_action = hero_action.get<std::string>();
    }
    if (normal_position.is_string()) {
        fields.position = normal_position.get<std::string>();
    }
    fields.variant = variant.get<std::string>();

    // 13: ranges, from the options when given, else from the member; their grammar is
    // checked here, and their count and variant too when the players are in bounds.
    fields.ranges = !options.ranges.empty() ? options.ranges
                                            : read_ranges(member_or_null(payload, "ranges"));
    // Out-of-bounds players skip the count check and keep only the grammar check. Players 12 with
    // two valid ranges passes here and is refused later in run_learning_cli.
    if (fields.players >= 2 && fields.players <= MAX_PLAYERS) {
        validate_ranges(fields.ranges, static_cast<int>(fields.players), fields.variant);
    } else {
        for (const auto& text : fields.ranges) {
            parse_range(text);
        }
    }
    return make_hand_input(fields);
}

bool ask_manual_confirm(std::istream& in, std::ostream& out) {
    // Flushing makes the prompt visible before the blocking read.
    out << "Type exactly '" << CONFIRM_PHRASE << "': " << std::flush;
    // A bounded line: the phrase is short, so anything much longer is refused without reading
    // the rest (a stream of bytes without a line feed would otherwise grow without end).
    constexpr std::size_t MAX_LINE = 4096;
    std::string line;
    // Reading byte by byte lets the limit be tested before storing. End of input with nothing read
    // is a refusal, and end of input after some text compares that text. A 4097th byte before the
    // line feed is refused.
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (line.empty()) {
                return false;
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        if (line.size() >= MAX_LINE) {
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    // The line is compared after trim_space, so surrounding white space around the exact phrase is
    // accepted.
    return trim_space(line) == CONFIRM_PHRASE;
}

namespace {

struct Outcome {
    ordered_json envelope;
    int exit_code = 0;
};

// The webhook error takes precedence over the webhook result; when neither is set, no webhook
// lines are printed.
void write_text_result(std::ostream& out, const ordered_json& hand,
                       const std::vector<std::string>& hero_cards,
                       const std::vector<std::string>& board_cards, const SimulationResult& result,
                       const std::optional<WebhookResult>& webhook,
                       const std::optional<std::string>& webhook_error) {
    out << "Status: OK\n";
    out << "Players: " << hand["players"].get<std::int64_t>() << "\n";
    out << "Street: " << hand["street"].get<std::string>() << "\n";
    out << "Hero: " << join_cards(hero_cards) << "\n";
    // An empty board prints as "-".
    out << "Board: " << (board_cards.empty() ? std::string("-") : join_cards(board_cards)) << "\n";
    out << "Iterations: " << result.iterations << "\n";
    out << "Win%: " << format_real(result.win_pct) << "\n";
    out << "Tie%: " << format_real(result.tie_pct) << "\n";
    out << "Loss%: " << format_real(result.loss_pct) << "\n";
    out << "Equity%: " << format_real(result.equity_pct) << "\n";
    out << "Method: " << result.method << "\n";
    out << "Outcomes: " << result.outcomes << "\n";
    out << "Std error%: " << format_real(result.std_error_pct) << "\n";
    // A Ranges line appears only when the hand record has a ranges member.
    if (const auto ranges = hand.find("ranges"); ranges != hand.end()) {
        std::string labels;
        for (const auto& text : *ranges) {
            labels += (labels.empty() ? "" : "; ") + range_label(text.get<std::string>());
        }
        out << "Ranges: " << labels << "\n";
    }
    if (webhook_error) {
        out << "Webhook sent: False\n";
        out << "Webhook error: " << *webhook_error << "\n";
    } else if (webhook) {
        out << "Webhook sent: " << (webhook->sent ? "True" : "False") << "\n";
        if (!webhook->text.empty()) {
            out << "Webhook response: " << webhook->text << "\n";
        }
    }
}

// With --json, the error envelope goes to out; otherwise, a one-line message goes to err.
void write_failure(const CliOptions& options, const std::exception& failure, std::ostream& out,
                   std::ostream& err) {
    if (options.json) {
        out << dump_pretty(make_error_envelope(failure)) << "\n";
    } else {
        err << "Error: " << failure.what() << "\n";
    }
}

} // namespace

int run_learning_cli(const CliOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err) {
    try {
        // The payload is built before the prompt, so bad input fails without asking for the
        // phrase.
        const ordered_json hand = parse_payload(options);

        // A declined confirmation returns 2 directly instead of going through the catch, which
        // would give 1.
        if (!ask_manual_confirm(in, out)) {
            if (options.json) {
                out << dump_pretty(make_block_envelope()) << "\n";
            } else {
                out << "Status: BLOCK\n"
                    << "Reason: " << BLOCK_REASON << "\n";
            }
            out.flush();
            return 2;
        }

        const std::string variant = hand["variant"].get<std::string>();
        const std::string street = hand["street"].get<std::string>();
        const std::int64_t players = hand["players"].get<std::int64_t>();
        const std::vector<std::string> hero_cards = parse_cards(hand["hero"].get<std::string>());
        const std::vector<std::string> board_cards = parse_cards(hand["board"].get<std::string>());
        // Hero card counts depend on the variant: 4 for omaha, 2 for texas_holdem.
        if (variant == "omaha" && hero_cards.size() != 4) {
            throw InputError("Omaha requires exactly 4 hero cards.");
        }
        if (variant == "texas_holdem" && hero_cards.size() != 2) {
            throw InputError("Texas Hold'em requires exactly 2 hero cards.");
        }
        validate_street_board(street, board_cards);
        // Players are range-checked only here, after the confirmation, with their own error code.
        if (players < 2 || players > MAX_PLAYERS) {
            throw InputError("Players must be between 2 and 10.", "INVALID_PLAYERS");
        }
        // Only hero cards repeated on the board are refused here.
        for (const auto& card : hero_cards) {
            if (std::find(board_cards.begin(), board_cards.end(), card) != board_cards.end()) {
                throw InputError("Duplicate card between hero and board: " + card + ".");
            }
        }

        SimulationOptions run_options;
        run_options.seed = options.seed;
        run_options.precision = options.precision;
        if (options.exact_budget) {
            // A negative budget is clamped to 0.
            run_options.exact_budget = std::max<std::int64_t>(0, *options.exact_budget);
        }
        if (const auto ranges = hand.find("ranges"); ranges != hand.end()) {
            run_options.ranges = ranges->get<std::vector<std::string>>();
        }
        // Iterations are raised to at least MIN_ITERATIONS, so --iterations 10 runs 100.
        const SimulationResult result =
            run_simulation(hero_cards, board_cards, static_cast<int>(players),
                           std::max(MIN_ITERATIONS, options.iterations.value_or(DEFAULT_ITERATIONS)), variant, run_options);
        OkExtras extras;
        if (options.include_input) {
            extras.input = make_input_echo(hand, hero_cards, board_cards);
        }
        // The envelope is built before the webhook call, so the posted payload matches the JSON
        // printed. The webhook outcome appears only in the text output.
        const ordered_json envelope = make_ok_envelope(result, extras);

        std::optional<WebhookResult> webhook;
        std::optional<std::string> webhook_error;
        if (options.send_webhook) {
            // A missing URL is not a failure: the run still exits 0 and the text output shows the
            // webhook error.
            if (!given(options.webhook_url)) {
                webhook_error =
                    "Webhook URL not provided. Use --webhook-url when using --send-webhook.";
            } else {
                webhook = send_webhook(*options.webhook_url, envelope, options.webhook_timeout);
            }
        }

        if (options.json) {
            out << dump_pretty(envelope) << "\n";
        } else {
            write_text_result(out, hand, hero_cards, board_cards, result, webhook, webhook_error);
        }
        out.flush();
        return 0;
    } catch (const std::exception& error) {
        // Every failure of the run is reported the same way, with the code it carries or the
        // code of its wording.
        write_failure(options, error, out, err);
        out.flush();
        return 1;
    }
}

} // namespace feltwise::engine
