// The learning command line's input file: UTF-8 (with or without a byte-order mark), then
// Windows-1257, then Windows-1252, then the hand it describes.
#include "Learning/cli/poker_learning_cli.hpp"
#include "platform/errors.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace engine = feltwise::engine;
    const std::string& path =
        feltwise::fuzz::write_scratch(feltwise::fuzz::text_of(data, size), ".json");
    try {
        engine::load_json_file_with_fallback(path);
        engine::CliOptions options;
        options.input_file = path;
        engine::parse_payload(options);
    } catch (const feltwise::Error&) {
    }
    return 0;
}
