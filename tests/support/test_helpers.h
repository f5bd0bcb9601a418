// What the suites share that builds on GoogleTest: the error a call throws and
// a fixture with a fresh folder per test. The rest of tests/support does not
// need GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/run_error.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"

// Defined in a build with AddressSanitizer, which reserves far more address
// space than a test's tight limit of it leaves.
#if defined(__SANITIZE_ADDRESS__)
#define PATENTES_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PATENTES_ADDRESS_SANITIZER 1
#endif
#endif

namespace patentes::testing {

// Runs `operation` and returns the number of the RunError it threw, or 0.
inline int errorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RunError& error) {
    return error.code;
  }
  return 0;
}

// Names each case of a parameterised suite by its `name` member (letters,
// digits and '_', not digits alone), so that the test's name says what the
// case holds: INSTANTIATE_TEST_SUITE_P(Cases, Suite, Values(...), CaseName()).
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// A fresh folder for the running test, removed with everything in it at the
// end of the test.
// The fixture of the tests that run a full-screen program in tmux: without
// tmux each says so and is skipped.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxInstalled()) {
      GTEST_SKIP() << "tmux is not installed: the tests in a terminal are skipped";
    }
  }
};

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_.emplace(std::string(test->test_suite_name()) + "-" + test->name());
  }
  void TearDown() override { folder_.reset(); }

  // The path of `name` inside the folder.
  std::filesystem::path path(const std::string& name) const { return folder_->path() / name; }
  const std::filesystem::path& dir() const { return folder_->path(); }

 private:
  std::optional<TempFolder> folder_;
};

}  // namespace patentes::testing
