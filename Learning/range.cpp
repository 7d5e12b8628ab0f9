/*
 * Turns range notation into a weight per two-card combo plus a normalised spelling. parse splits
 * the text on commas, drops white space, peels off an optional "@" or ":" weight and hands the
 * body to read_part. read_part builds the part's combo indices through hand_combos and its normal
 * spelling. parse then writes the weight into every combo it named, so later parts overwrite
 * earlier ones, and joins the spellings. parse_range, range_label and validate_ranges all run
 * parse and read only its range.
 */
#include "Learning/range.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <optional>

namespace feltwise::engine {

// Filled from the included list. read_part walks it in order for top-X parts, and starting_hand
// reads each entry as two rank letters with an optional third letter.
const std::array<std::string_view, 169> STARTING_HAND_ORDER = {
#include "Learning/starting_hand_order.inc"
};

namespace {

// Inverts combo_index at compile time. Each pair lo < hi is visited once, so every slot is filled
// with the lower card first. For example, cards (0,1) give index 0, (0,2) give 1 and (1,2) give 2.
constexpr std::array<std::pair<Card, Card>, COMBO_COUNT> COMBO_CARDS = [] {
    std::array<std::pair<Card, Card>, COMBO_COUNT> cards{};
    for (int hi = 1; hi < DECK_SIZE; ++hi) {
        for (int lo = 0; lo < hi; ++lo) {
            cards[static_cast<size_t>(combo_index(static_cast<Card>(lo), static_cast<Card>(hi)))] =
                {static_cast<Card>(lo), static_cast<Card>(hi)};
        }
    }
    return cards;
}();

// Rank index 0 (deuce) to 12 (ace) of a rank character in either case, or -1.
int rank_of(char c) {
    const auto at = RANKS.find(ascii_upper(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Suit index in SUITS after lowering, or -1; read_part numbers a card rank * 4 + suit.
int suit_of(char c) {
    const auto at = SUITS.find(ascii_lower(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// A decimal number ("15", "12.5", ".5") in units of 10^-digits, rounded half up; nothing for
// another form or a value beyond `most`.
std::optional<std::uint32_t> parse_units(std::string_view text, int digits, std::uint32_t most) {
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        any = true;
        // Checking inside the loop stops a long digit string before `whole` can overflow.
        if (whole > most) {
            return std::nullopt;
        }
    }
    std::uint64_t fraction = 0;
    int kept = 0;
    bool round_up = false;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            any = true;
            if (kept < digits) {
                fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
                ++kept;
            } else if (kept == digits) {
                // Only the first digit past `digits` decides rounding. "0.125" with two digits
                // keeps 12, sees the 5 and yields 13; any later digits are read but ignored.
                round_up = text[i] >= '5';
                ++kept;
            }
        }
    }
    // An empty text or a lone "." has no digit, and any trailing character refuses the whole text.
    if (!any || i != text.size()) {
        return std::nullopt;
    }
    for (; kept < digits; ++kept) {
        fraction *= 10;
    }
    std::uint64_t scale = 1;
    for (int d = 0; d < digits; ++d) {
        scale *= 10;
    }
    const std::uint64_t units =
        whole * scale + std::min<std::uint64_t>(fraction, scale) + (round_up ? 1 : 0);
    // Rounding can push a value past the cap: "100.005" with two digits gives 10001, over 100 *
    // 100, so it is refused. "12.5" with two digits pads the fraction to 50 and gives 1250.
    if (units > static_cast<std::uint64_t>(most) * scale) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(units);
}

// A whole number of hundredths as text: 1500 "15", 1250 "12.5", 5 "0.05".
std::string hundredths_text(std::uint32_t units) {
    // A zero second decimal is dropped: 1205 gives "12.05", and 1250 gives "12.5".
    std::string text = std::to_string(units / 100);
    const std::uint32_t rest = units % 100;
    if (rest != 0) {
        text += '.';
        text += static_cast<char>('0' + rest / 10);
        if (rest % 10 != 0) {
            text += static_cast<char>('0' + rest % 10);
        }
    }
    return text;
}

// The combos of a starting hand of ranks hi >= lo: a pair, suited, offsuit, or both.
enum class Kind { PAIR, SUITED, OFFSUIT, BOTH };

// For a pair, `s < t` takes each unordered suit pair once, giving 6 combos. Otherwise s == t gives
// the 4 suited combos and s != t the 12 offsuit ones, and BOTH takes all 16. Kind is ignored for
// pairs.
template <class Add> void hand_combos(int hi, int lo, Kind kind, Add add) {
    for (int s = 0; s < 4; ++s) {
        for (int t = 0; t < 4; ++t) {
            const auto a = static_cast<Card>(hi * 4 + s);
            const auto b = static_cast<Card>(lo * 4 + t);
            if (hi == lo) {
                if (s < t) {
                    add(combo_index(a, b));
                }
            } else if ((s == t && kind != Kind::OFFSUIT) || (s != t && kind != Kind::SUITED)) {
                add(combo_index(a, b));
            }
        }
    }
}

// A starting hand's name ("AA", "AKs", "AKo", "AK") from the two ranks (hi >= lo).
std::string hand_name(int hi, int lo, Kind kind) {
    // PAIR and BOTH get no suffix, so "AK" names all 16 combos.
    std::string name{RANKS[static_cast<size_t>(hi)], RANKS[static_cast<size_t>(lo)]};
    if (kind == Kind::SUITED) {
        name += 's';
    } else if (kind == Kind::OFFSUIT) {
        name += 'o';
    }
    return name;
}

// One starting hand as the top-X form names them.
struct StartingHand {
    int hi = 0;
    int lo = 0;
    Kind kind = Kind::PAIR;
    // Must equal what hand_combos adds for the hand, since the top-X loop adds these counts to
    // measure its share.
    int combos = 0;
};

// Does no checking and expects valid order entries; any third letter other than 's' reads as
// offsuit.
StartingHand starting_hand(std::string_view name) {
    StartingHand hand;
    hand.hi = rank_of(name[0]);
    hand.lo = rank_of(name[1]);
    hand.kind = name.size() == 2 ? Kind::PAIR : name[2] == 's' ? Kind::SUITED : Kind::OFFSUIT;
    hand.combos = hand.kind == Kind::PAIR ? 6 : hand.kind == Kind::SUITED ? 4 : 12;
    return hand;
}

// A hand body: ranks and suitedness, e.g. "AK", "ATs", "99".
struct Body {
    int hi = 0;
    int lo = 0;
    Kind kind = Kind::BOTH;
};

// Sorts the two ranks so "TA" reads as AT. A suffix on a pair ("99s") is refused. Two distinct
// ranks without a suffix stay BOTH.
std::optional<Body> read_body(std::string_view text) {
    if (text.size() != 2 && text.size() != 3) {
        return std::nullopt;
    }
    Body body;
    const int a = rank_of(text[0]);
    const int b = rank_of(text[1]);
    if (a < 0 || b < 0) {
        return std::nullopt;
    }
    body.hi = std::max(a, b);
    body.lo = std::min(a, b);
    if (text.size() == 3) {
        const char s = ascii_lower(text[2]);
        if (a == b || (s != 's' && s != 'o')) {
            return std::nullopt;
        }
        body.kind = s == 's' ? Kind::SUITED : Kind::OFFSUIT;
    } else if (a == b) {
        body.kind = Kind::PAIR;
    }
    return body;
}

// One part parsed: its combos (by the add callback) and its normal spelling; false when the
// part is not of the grammar.
struct PartResult {
    std::vector<int> combos;
    std::string normal;
    bool random = false;
    // random and top feed parse's all_random and single_top flags.
    bool top = false;
};

std::optional<PartResult> read_part(std::string_view body) {
    PartResult part;
    auto add = [&](int combo) { part.combos.push_back(combo); };
    // The lowered copy is only for the keyword forms; the later forms read `body` through rank_of
    // and suit_of, which ignore case.
    const std::string lowered = ascii_lower(std::string(body));
    if (lowered == "random" || lowered == "*") {
        for (int c = 0; c < COMBO_COUNT; ++c) {
            add(c);
        }
        part.normal = "random";
        part.random = true;
        return part;
    }
    // parse has already removed spaces, so "top 15%" arrives as "top15%" and the substring is
    // "15". A size over 4 guarantees at least one character between "top" and "%".
    if (lowered.size() > 4 && lowered.starts_with("top") && lowered.back() == '%') {
        const auto units =
            parse_units(std::string_view(lowered).substr(3, lowered.size() - 4), 2, 100);
        if (!units || *units == 0 || *units > 10000) {
            return std::nullopt;
        }
        // The smallest leading run of hands whose combos reach the share of all 1,326.
        std::uint64_t combos = 0;
        for (std::string_view name : STARTING_HAND_ORDER) {
            // The share is tested before each hand is added, so the run ends at the first prefix
            // with combos * 10000 >= units * 1326. Top 1% (units 100) needs combos >= 13.26, so it
            // stops once 14 or more combos are in.
            if (combos * 10000 >= static_cast<std::uint64_t>(*units) * COMBO_COUNT) {
                break;
            }
            const StartingHand hand = starting_hand(name);
            hand_combos(hand.hi, hand.lo, hand.kind, add);
            combos += static_cast<std::uint64_t>(hand.combos);
        }
        // The spelling comes from the parsed units, so "top 15.0%" becomes "top 15%".
        part.normal = "top " + hundredths_text(*units) + "%";
        part.top = true;
        return part;
    }
    // Tried before '+' and '-'. A four-character body such as "AKs+" fails here because 'K' is no
    // suit, and falls through to the '+' form.
    if (body.size() == 4) {
        const int r0 = rank_of(body[0]);
        const int s0 = suit_of(body[1]);
        const int r1 = rank_of(body[2]);
        const int s1 = suit_of(body[3]);
        if (r0 >= 0 && s0 >= 0 && r1 >= 0 && s1 >= 0) {
            const auto a = static_cast<Card>(r0 * 4 + s0);
            const auto b = static_cast<Card>(r1 * 4 + s1);
            // The same card twice, as in "AhAh", is refused.
            if (a == b) {
                return std::nullopt;
            }
            add(combo_index(a, b));
            // The higher card number is spelled first, so "KhAh" and "AhKh" normalise alike.
            const Card high = std::max(a, b);
            const Card low = std::min(a, b);
            part.normal = card_name(high) + card_name(low);
            return part;
        }
    }
    if (!body.empty() && body.back() == '+') {
        const auto first = read_body(body.substr(0, body.size() - 1));
        if (!first) {
            return std::nullopt;
        }
        if (first->kind == Kind::PAIR) {
            // "QQ+" runs from queens up to rank 12, aces.
            for (int r = first->hi; r < 13; ++r) {
                hand_combos(r, r, Kind::PAIR, add);
            }
        } else {
            // "ATs+" takes lo from T up to one below A: ATs, AJs, AQs, AKs. The kind, including
            // BOTH for "AT+", is kept.
            for (int lo = first->lo; lo < first->hi; ++lo) {
                hand_combos(first->hi, lo, first->kind, add);
            }
        }
        part.normal = hand_name(first->hi, first->lo, first->kind) + "+";
        return part;
    }
    // The split is at the first '-', and both ends must be of the same kind.
    if (const auto dash = body.find('-'); dash != std::string_view::npos) {
        const auto from = read_body(body.substr(0, dash));
        const auto to = read_body(body.substr(dash + 1));
        if (!from || !to || from->kind != to->kind) {
            return std::nullopt;
        }
        // The ends are sorted, so "66-99" and "99-66" give the same combos and the spelling
        // "99-66".
        if (from->kind == Kind::PAIR) {
            const int top = std::max(from->hi, to->hi);
            const int bottom = std::min(from->hi, to->hi);
            for (int r = bottom; r <= top; ++r) {
                hand_combos(r, r, Kind::PAIR, add);
            }
            part.normal =
                hand_name(top, top, Kind::PAIR) + "-" + hand_name(bottom, bottom, Kind::PAIR);
            return part;
        }
        // A non-pair span keeps its first rank, so "A5s-K2s" is refused.
        if (from->hi != to->hi) {
            return std::nullopt;
        }
        const int top = std::max(from->lo, to->lo);
        const int bottom = std::min(from->lo, to->lo);
        for (int lo = bottom; lo <= top; ++lo) {
            hand_combos(from->hi, lo, from->kind, add);
        }
        part.normal =
            hand_name(from->hi, top, from->kind) + "-" + hand_name(from->hi, bottom, from->kind);
        return part;
    }
    const auto hand = read_body(body);
    if (!hand) {
        return std::nullopt;
    }
    hand_combos(hand->hi, hand->lo, hand->kind, add);
    part.normal = hand_name(hand->hi, hand->lo, hand->kind);
    return part;
}

// `text` is the whole range and `part` the trimmed part as written, before spaces were removed.
[[noreturn]] void refuse(std::string_view text, std::string_view part) {
    throw InputError("Invalid range '" + std::string(text) + "' at '" + std::string(part) + "'",
                     std::string(INVALID_RANGE_CODE));
}

struct Parsed {
    Range range;
    int parts = 0;
    bool single_top = false; // one top part without a weight
};

Parsed parse(std::string_view text) {
    Parsed parsed;
    Range& range = parsed.range;
    range.text = std::string(text);
    std::size_t start = 0;
    bool all_random = true;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view written = trim_space(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!written.empty()) {
            // Removing every space lets "top 15 %" and "AK @ 50" parse.
            std::string compact;
            for (char c : written) {
                if (!is_ascii_space(c)) {
                    compact += c;
                }
            }
            std::uint32_t weight = FULL_WEIGHT;
            bool weighted = false;
            std::string_view body = compact;
            // '@' takes a percent with two decimals up to 100, and ':' a fraction with four
            // decimals up to 1. Both land in hundredths of a percent: "@50" and ":0.5" each give
            // 5000.
            if (const auto at = compact.find_first_of("@:"); at != std::string::npos) {
                const auto units =
                    parse_units(std::string_view(compact).substr(at + 1),
                                compact[at] == '@' ? 2 : 4, compact[at] == '@' ? 100 : 1);
                if (!units || *units > FULL_WEIGHT) {
                    refuse(text, written);
                }
                weight = *units;
                weighted = true;
                body = std::string_view(compact).substr(0, at);
            }
            const auto part = read_part(body);
            if (!part) {
                refuse(text, written);
            }
            // Overwriting means a combo named twice keeps the last part's weight.
            for (int combo : part->combos) {
                range.weights[static_cast<size_t>(combo)] = static_cast<std::uint16_t>(weight);
            }
            if (!range.normal.empty()) {
                range.normal += ',';
            }
            range.normal += part->normal;
            if (weighted) {
                // Weights are always spelled as percents, so ":0.5" normalises to "@50".
                range.normal += '@';
                range.normal += hundredths_text(weight);
            }
            all_random = all_random && part->random && weight == FULL_WEIGHT;
            // Any part after the first clears this flag, so it survives only for a single
            // unweighted top part.
            parsed.single_top = parsed.parts == 0 && part->top && !weighted;
            ++parsed.parts;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // Text of only spaces and commas has no part and is refused.
    if (parsed.parts == 0) {
        refuse(text, trim_space(text));
    }
    // Random when every combo is at full weight, however it was written.
    range.random = std::all_of(range.weights.begin(), range.weights.end(),
                               [](std::uint16_t w) { return w == FULL_WEIGHT; });
    // A union of hands that covers every combo sets `random` but keeps its own spelling. Only text
    // made of full-weight random parts is respelled "random".
    if (range.random && all_random) {
        range.normal = "random";
    }
    parsed.single_top = parsed.single_top && parsed.parts == 1;
    return parsed;
}

} // namespace

// `index` must be a combo_index value, 0 to 1325.
std::pair<Card, Card> combo_cards(int index) {
    return COMBO_CARDS[static_cast<size_t>(index)];
}

// Counts the combos of weight above 0, whatever their weights.
int Range::combo_count() const {
    return static_cast<int>(
        std::count_if(weights.begin(), weights.end(), [](std::uint16_t w) { return w > 0; }));
}

Range parse_range(std::string_view text) {
    return parse(text).range;
}

std::string range_label(const std::string& text) {
    const Parsed parsed = parse(text);
    // Any all-full-weight range shows as "random", even one written as hands.
    if (parsed.range.random) {
        return "random";
    }
    return parsed.range.normal;
}

void validate_ranges(const std::vector<std::string>& ranges, int players,
                     std::string_view variant) {
    if (ranges.empty()) {
        return;
    }
    const int opponents = players - 1;
    // One text serves every opponent. With two players, a single text passes either test.
    if (ranges.size() != 1 && static_cast<int>(ranges.size()) != opponents) {
        throw InputError("Ranges must be one for every opponent or one per opponent (" +
                             std::to_string(opponents) + ").",
                         std::string(INVALID_RANGE_CODE));
    }
    bool all_random = true;
    for (const auto& text : ranges) {
        // parse_range comes first in the `&&`, so every text is parsed and grammar errors throw
        // before the Omaha check.
        all_random = parse_range(text).random && all_random;
    }
    if (!all_random && variant == "omaha") {
        throw InputError("Ranges are for Hold'em; Omaha opponents hold random hands.",
                         std::string(INVALID_RANGE_CODE));
    }
}

} // namespace feltwise::engine
