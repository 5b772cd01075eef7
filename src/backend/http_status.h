#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellorand::backend {

// The standard reason phrase of an HTTP status code, or an empty view for a code that has none.
std::string_view reason_phrase(std::uint16_t status);

// "404 Not Found", or "599 <unknown status code>" for a code without a standard phrase: the form the
// service-client log lines use.
std::string status_with_reason(std::uint16_t status);

}  // namespace vellorand::backend
