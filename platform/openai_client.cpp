#include "platform/openai_client.hpp"

#include <utility>

namespace feltwise {

OpenAIClient::OpenAIClient(std::string api_key, VendorTimeouts timeouts)
    : api_key_(std::move(api_key)),
      base_url_(vendor::base_url_from_env("OPENAI_BASE_URL", OPENAI_DEFAULT_BASE_URL)),
      timeouts_(timeouts) {
    vendor::check_api_key("OpenAI", api_key_, "OPENAI_API_KEY");
}

ordered_json OpenAIClient::create_chat_completion(const ordered_json& request) const {
    return vendor::post_json("OpenAI", base_url_ + "/chat/completions",
                             {{"Authorization", "Bearer " + api_key_},
                              {"Content-Type", "application/json"},
                              {"Accept", "application/json"}},
                             request, timeouts_, api_key_);
}

} // namespace feltwise
