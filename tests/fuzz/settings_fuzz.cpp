// The pipeline's settings file, read as the command line and the service read it.
#include "Corvale/pipeline.hpp"
#include "platform/errors.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path =
        feltwise::fuzz::write_scratch(feltwise::fuzz::text_of(data, size), ".json");
    try {
        feltwise::pipeline::load_settings(path);
    } catch (const feltwise::Error&) {
    }
    return 0;
}
