#include "platform/anthropic_client.hpp"

#include <utility>

namespace feltwise {

AnthropicClient::AnthropicClient(std::string api_key, VendorTimeouts timeouts)
    : api_key_(std::move(api_key)),
      base_url_(vendor::base_url_from_env("ANTHROPIC_BASE_URL", ANTHROPIC_DEFAULT_BASE_URL)),
      timeouts_(timeouts) {
    vendor::check_api_key("Anthropic", api_key_, "ANTHROPIC_API_KEY");
}

ordered_json AnthropicClient::create_message(const ordered_json& request) const {
    return vendor::post_json("Anthropic", base_url_ + "/v1/messages",
                             {{"x-api-key", api_key_},
                              {"anthropic-version", ANTHROPIC_VERSION},
                              {"content-type", "application/json"},
                              {"accept", "application/json"}},
                             request, timeouts_, api_key_);
}

} // namespace feltwise
