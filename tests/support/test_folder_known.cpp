// The end-to-end tests start programs built beside them. Where their
// folder cannot be known, every test ends at once with one line that says
// why: skipped (TESSERA_SKIP_STATUS, which CTest takes as a skip), or
// failed under CI (CI=true), where nothing may go untested. An exit, not
// a skip in Google Test's environment, which some of its versions count
// as a pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "support/child_process.h"

namespace {

class TestFolderKnown : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto why = TestFolderUnknown();
    if (!why) return;
    const char* ci = std::getenv("CI");
    const bool under_ci = ci != nullptr && std::string_view(ci) == "true";
    std::cerr << (under_ci ? "FAILED under CI: " : "skipped: ") << *why << '\n';
    std::exit(under_ci ? EXIT_FAILURE : TESSERA_SKIP_STATUS);
  }
};

// gtest_main runs every environment added before it starts.
[[maybe_unused]] ::testing::Environment* const test_folder_known =
    ::testing::AddGlobalTestEnvironment(new TestFolderKnown);

}  // namespace
