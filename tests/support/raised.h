#pragma once
// The velumor::Error a call raises; a test failure (and an empty error) when it raises none.
#include <gtest/gtest.h>

#include <velumor/platform/error.h>

namespace velumor::testing {

template <class F>
Error Raised(F&& call) {
  try {
    call();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return Error(0, "", "");
}

}  // namespace velumor::testing
