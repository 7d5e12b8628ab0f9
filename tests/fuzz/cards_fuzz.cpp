// Card text as users and readers type it: "As Kd", "Qs,Jh,2c", with any bytes.
#include "Learning/cards.hpp"
#include "platform/errors.hpp"
#include "tests/fuzz/fuzz_input.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = feltwise::fuzz::text_of(data, size);
    try {
        const auto cards = feltwise::engine::parse_cards(text);
        // Every card given back must be a real card, and the list must read back the same.
        for (const auto& card : cards) {
            if (!feltwise::engine::card_index(card)) {
                std::abort();
            }
        }
        if (feltwise::engine::parse_cards(feltwise::engine::join_cards(cards)) != cards) {
            std::abort();
        }
    } catch (const feltwise::Error&) {
    }
    return 0;
}
