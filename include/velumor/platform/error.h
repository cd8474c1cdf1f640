/*
 * Bundles an error number, the name of its source and a text into one throwable value; the two
 * helpers at the end fix the number and text, so their callers supply just the source.
 */
#pragma once
// The one exception type that leaves public operations, for the few errors the engine raises.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velumor {

inline constexpr std::int32_t kErrSubscriptOutOfRange = 9;
inline constexpr std::int32_t kErrOverflow = 6;

class Error : public std::runtime_error {
 public:
  // The base class is initialised first and copies the text, so moving description into
  // description_ afterwards leaves what() intact.
  Error(std::int32_t number, std::string source, std::string description)
      : std::runtime_error(description), number_(number), source_(std::move(source)),
        description_(std::move(description)) {}

  std::int32_t Number() const { return number_; }
  const std::string& Source() const { return source_; }
  const std::string& Description() const { return description_; }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
};

// Being noreturn, it can end a branch of a value-returning function without a return statement.
[[noreturn]] inline void RaiseSubscriptOutOfRange(const std::string& source) {
  throw Error(kErrSubscriptOutOfRange, source, "Subscript out of range");
}
[[noreturn]] inline void RaiseOverflow(const std::string& source) {
  throw Error(kErrOverflow, source, "Overflow");
}

}  // namespace velumor
