// Error values and results.
//
// An Error is a lower-case message without a final full stop and an optional
// cause. Wrapping keeps the cause as a value of its own, so a caller can test
// for it ("was this a timeout?") after layers have added their context:
//
//   Error("keeper: bad frame length")
//   Error("could not reach the host", cause)   -> "could not reach the host: <cause>"
//
// Functions that can fail return Result<T>; no exception crosses a library
// boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace norvo::base {

class Error {
 public:
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // An error from errno: "<message>: <strerror(err)>", with the number kept as the code.
  static Error fromErrno(std::string message, int err);

  // This layer's own text, without the cause.
  const std::string& message() const { return message_; }
  // A number the layer that made the error chose to keep (errno, a status); 0 when none.
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // The whole text: "message: cause: cause's cause".
  std::string text() const;

  // Whether this error or any cause has exactly this own message.
  bool has(std::string_view message) const;
  // The first error in the chain, starting with this one, that carries the code.
  const Error* findCode(int code) const;
  // The innermost cause (this error when it has none).
  const Error& root() const;

 private:
  std::string message_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> failErrno(std::string message, int err) {
  return std::unexpected(Error::fromErrno(std::move(message), err));
}

}  // namespace norvo::base

// Returns the error of a failed Result from the enclosing function.
#define NORVO_TRY(expr)                                                   \
  do {                                                                    \
    auto&& norvo_try_result_ = (expr);                                    \
    if (!norvo_try_result_) return std::unexpected(std::move(norvo_try_result_).error()); \
  } while (0)

#define NORVO_CONCAT_INNER(a, b) a##b
#define NORVO_CONCAT(a, b) NORVO_CONCAT_INNER(a, b)

// Declares `lhs` from a Result's value, or returns the Result's error.
#define NORVO_ASSIGN_OR_RETURN(lhs, expr) \
  NORVO_ASSIGN_OR_RETURN_IMPL(NORVO_CONCAT(norvo_assign_result_, __LINE__), lhs, expr)
#define NORVO_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                                         \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
