// The /analyze request body as the service sees it: a multipart form (the boundary "b" of the
// first line, "--b", or "x" when there is none) and its text fields turned into the override
// record.
#include "Corvale/analyze_request.hpp"
#include "Corvale/multipart.hpp"
#include "platform/errors.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pipeline = feltwise::pipeline;
    const std::string body = feltwise::fuzz::text_of(data, size);
    std::string boundary = "x";
    if (body.rfind("--", 0) == 0) {
        const auto end = body.find("\r\n");
        boundary = body.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    }
    const auto parts = pipeline::parse_multipart(body, boundary);
    if (!parts) {
        return 0;
    }
    pipeline::FormFields fields;
    for (const auto& part : *parts) {
        // Every part's content must lie inside the body it was cut from.
        if (!part.content.empty() &&
            (part.content.data() < body.data() ||
             part.content.data() + part.content.size() > body.data() + body.size())) {
            std::abort();
        }
        if (!part.filename) {
            fields.emplace_back(part.name, std::string(part.content));
        }
    }
    try {
        pipeline::parse_analyze_fields(fields);
    } catch (const feltwise::Error&) {
    }
    return 0;
}
