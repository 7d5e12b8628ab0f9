#include "Learning/hand_category.hpp"

#include "platform/errors.hpp"

#include <array>

namespace feltwise::engine {

HandScore best_five_of(std::span<const std::string> cards) {
    const std::size_t n = cards.size();
    if (n < 5 || n > 7) {
        throw InputError("Best hand needs 5 to 7 cards");
    }
    HandScore best;
    // Every five of the n cards: leave out the pairs (i, j) of a seven, the single i of a six.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            if ((n == 5 && (i > 0 || j > 0)) || (n == 6 && i != j) || (n == 7 && i == j)) {
                continue;
            }
            std::array<std::string, 5> five;
            std::size_t k = 0;
            for (std::size_t c = 0; c < n; ++c) {
                if (n == 5 || (c != i && c != j)) {
                    five[k++] = cards[c];
                }
            }
            const HandScore score = evaluate_5(five);
            if (score > best) {
                best = score;
            }
        }
    }
    return best;
}

std::string_view best_category_name(std::span<const std::string> cards) {
    return CATEGORY_NAMES.at(static_cast<std::size_t>(best_five_of(cards).category));
}

} // namespace feltwise::engine
