#pragma once
// The engine's names for the whole-number reader of platform/text.hpp (the grammar of option
// values and JSON texts), which the hand options and fields use.

#include "platform/text.hpp"

namespace feltwise::engine {

using feltwise::modulo_2_64;
using feltwise::parse_whole_number;
using feltwise::saturate_int;
using feltwise::saturate_int64;
using feltwise::WholeNumber;

} // namespace feltwise::engine
