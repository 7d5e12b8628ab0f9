#include "simulation.hpp"

#include "evaluator.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"
#include "simulation_core.hpp"

#include <mutex>
#include <random>

namespace feltwise::engine {

ordered_json SimulationResult::to_json() const {
    ordered_json out = ordered_json::object();
    out["iterations"] = iterations;
    out["win_pct"] = win_pct;
    out["tie_pct"] = tie_pct;
    out["loss_pct"] = loss_pct;
    out["equity_pct"] = equity_pct;
    return out;
}

namespace {

std::mutex generator_mutex;

std::mt19937_64& generator() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

} // namespace

void seed_generator(std::uint64_t seed) {
    const std::lock_guard lock(generator_mutex);
    generator().seed(seed);
}

std::uint64_t draw_from_generator() {
    const std::lock_guard lock(generator_mutex);
    return generator()();
}

void validate_street_board(std::string_view street, const std::vector<std::string>& board) {
    const int expected = street_board_count(street).value_or(0);
    if (static_cast<int>(board.size()) != expected) {
        throw InputError("Street '" + std::string(street) + "' expects " +
                         std::to_string(expected) + " board cards, got " +
                         std::to_string(board.size()) + ".");
    }
}

namespace detail {

Setup make_setup(const std::vector<std::string>& hero, const std::vector<std::string>& board,
                 int players, std::string_view variant) {
    Setup setup;
    std::array<bool, DECK_SIZE> dead{};
    auto take = [&](const std::vector<std::string>& cards, std::vector<Card>& out) {
        for (const auto& card : cards) {
            const auto index = card_index(card);
            if (!index) {
                throw InputError("Invalid card in hand/board: " + card);
            }
            dead[*index] = true;
            out.push_back(*index);
        }
    };
    take(hero, setup.hero);
    take(board, setup.board);
    for (int i = 0; i < DECK_SIZE; ++i) {
        if (!dead[static_cast<size_t>(i)]) {
            setup.live.push_back(static_cast<Card>(i));
        }
    }
    setup.opponents = players - 1;
    if (setup.opponents < 1) {
        throw InputError("Players must be at least 2.");
    }
    setup.omaha = variant == "omaha";
    setup.hole = hole_cards_for(variant);
    setup.missing = 5 - static_cast<int>(setup.board.size());
    setup.needed = setup.opponents * setup.hole + setup.missing;
    if (setup.missing < 0 || setup.needed > static_cast<int>(setup.live.size())) {
        throw InputError("Not enough cards for the requested simulation.");
    }
    return setup;
}

SimulationResult make_result(const Tally& tally, int iterations) {
    double tie_share = 0.0;
    double split_losses = 0.0;
    for (size_t w = 2; w < tally.splits.size(); ++w) {
        const auto n = static_cast<double>(tally.splits[w]);
        tie_share += n / static_cast<double>(w);
        split_losses += n * static_cast<double>(w - 1) / static_cast<double>(w);
    }
    const double wins = static_cast<double>(tally.wins);
    const double losses = static_cast<double>(tally.losses) + split_losses;
    const double n = iterations;
    SimulationResult result;
    result.iterations = iterations;
    result.win_pct = round_percent(wins / n * 100.0);
    result.tie_pct = round_percent(tie_share / n * 100.0);
    result.loss_pct = round_percent(losses / n * 100.0);
    result.equity_pct = round_percent((wins + tie_share) / n * 100.0);
    return result;
}

namespace {

// Scores every hand of a deal with the straightforward evaluator.
class ReferenceScorer {
public:
    explicit ReferenceScorer(const Setup& setup) : setup_(setup) {}

    int operator()(const Card* opponent_cards, const Card* runout) const {
        const HandScore hero = score(setup_.hero.data(), runout);
        int split = 1;
        for (int p = 0; p < setup_.opponents; ++p) {
            const HandScore other = score(opponent_cards + p * setup_.hole, runout);
            if (other > hero) {
                return 0;
            }
            if (other == hero) {
                ++split;
            }
        }
        return split;
    }

private:
    HandScore score(const Card* hole, const Card* runout) const {
        if (setup_.omaha) {
            return evaluate_omaha_cards(hole, runout);
        }
        const std::array<Card, 7> seven{hole[0],   hole[1],   runout[0], runout[1],
                                        runout[2], runout[3], runout[4]};
        return evaluate_7_cards(seven.data());
    }

    const Setup& setup_;
};

} // namespace
} // namespace detail

SimulationResult run_simulation_reference(const std::vector<std::string>& hero,
                                          const std::vector<std::string>& board, int players,
                                          int iterations, std::string_view variant) {
    const detail::Setup setup = detail::make_setup(hero, board, players, variant);
    const std::uint64_t base = draw_from_generator();
    detail::ReferenceScorer scorer(setup);
    detail::Tally total;
    for (int start = 0, block = 0; start < iterations; start += detail::BLOCK_DEALS, ++block) {
        const int deals = std::min(detail::BLOCK_DEALS, iterations - start);
        total.add(detail::run_block(setup, base, static_cast<std::uint64_t>(block), deals, scorer));
    }
    return detail::make_result(total, iterations);
}

SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players,
                                int iterations, std::string_view variant) {
    return run_simulation_reference(hero, board, players, iterations, variant);
}

} // namespace feltwise::engine
