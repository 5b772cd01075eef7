// How the Linux substitutes read the environment: a function, so tests give them a table instead of
// changing the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellorand::platform::linux_host {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// getenv; an unset variable is none.
EnvLookup process_env();

}  // namespace vellorand::platform::linux_host
