#pragma once
// Expected failures travel as values: a machine-readable code the app maps to its own texts
// ("not_configured", "timeout", "rate_limited", "provider_error", …) plus a Spanish message for
// logs and for the few places that show it verbatim.

#include <string>
#include <utility>
#include <variant>

namespace mirevo::pipeline {

struct Failure {
  std::string code;
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Failure failure) : v_(std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Failure& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

struct Done {};
using Status = Result<Done>;
inline Status success() {
  return Done{};
}

namespace codes {
inline constexpr const char* kNotConfigured = "not_configured";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kRateLimited = "rate_limited";
inline constexpr const char* kProviderError = "provider_error";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kInvalidAudio = "invalid_audio";
}  // namespace codes

}  // namespace mirevo::pipeline
