#pragma once
// The one way an operation reports failure: its value or one message string.
#include <expected>
#include <string>

namespace talven {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace talven
