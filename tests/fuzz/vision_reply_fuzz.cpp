// A vision model's reply: the first byte chooses the vendor's form (Anthropic or OpenAI), the
// rest is the reply body as it comes off the wire; the body is also tried as the reading text
// itself, fenced or not.
#include "Image2-Json/json_reply.hpp"
#include "Image2-Json/poker_analyzer.hpp"
#include "platform/errors.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_writer.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace readers = feltwise::readers;
    if (size == 0) {
        return 0;
    }
    const bool claude = (data[0] & 1) == 0;
    const std::string body = feltwise::fuzz::text_of(data + 1, size - 1);
    try {
        const auto reply = feltwise::json::parse(body);
        const auto reading =
            claude ? readers::claude_reading(reply) : readers::openai_reading(reply);
        feltwise::dump_pretty(reading);
    } catch (const feltwise::Error&) {
    }
    try {
        feltwise::dump_line(readers::parse_reply(body));
    } catch (const feltwise::Error&) {
    }
    return 0;
}
