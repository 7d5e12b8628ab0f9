/*
 * Builds the three top-level JSON replies (OK, ERROR, BLOCK) as ordered_json objects whose keys
 * keep the order they are inserted. Both one-argument ERROR builders find a code and hand it on to
 * the code-and-message builder.
 */
#include "Learning/result_envelope.hpp"

#include "Learning/error_codes.hpp"
#include "platform/text_codecs.hpp"

namespace feltwise::engine {

ordered_json make_ok_envelope(const SimulationResult& result, const OkExtras& extras) {
    ordered_json envelope = ordered_json::object();
    envelope["status"] = "OK";
    // The single result goes inside a one-element array rather than as a bare object.
    envelope["result"] = ordered_json::array({result.to_json()});
    // Each extra is written only when present, after status and result, so absent extras leave no
    // key.
    if (extras.input) {
        envelope["input"] = *extras.input;
    }
    if (extras.analysis) {
        envelope["analysis"] = *extras.analysis;
    }
    if (extras.elapsed_ms) {
        envelope["elapsed_ms"] = *extras.elapsed_ms;
    }
    return envelope;
}

ordered_json make_error_envelope(const std::string& message) {
    // Delegating here means every ERROR form passes through one UTF-8 repair.
    return make_error_envelope(infer_error_code(message), message);
}

ordered_json make_error_envelope(const std::exception& failure) {
    return make_error_envelope(error_code_of(failure), failure.what());
}

ordered_json make_error_envelope(const std::string& code, const std::string& message) {
    ordered_json envelope = ordered_json::object();
    envelope["status"] = "ERROR";
    envelope["error_code"] = code;
    // Messages may quote raw input; the JSON forms need valid UTF-8.
    envelope["error_description"] = to_valid_utf8(message);
    return envelope;
}

ordered_json make_block_envelope() {
    ordered_json envelope = ordered_json::object();
    envelope["status"] = "BLOCK";
    envelope["reason"] = std::string(BLOCK_REASON);
    return envelope;
}

} // namespace feltwise::engine
