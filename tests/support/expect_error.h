#pragma once
// Runs a call that must fail with E and hands the error back for its texts;
// any other outcome is a test failure.
#include <stdexcept>

#include <gtest/gtest.h>

namespace vorka_test {

template <class E, class F>
E ExpectError(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other error: " << e.what();
    throw;
  }
  ADD_FAILURE() << "no error";
  throw std::logic_error("no error");
}

}  // namespace vorka_test
