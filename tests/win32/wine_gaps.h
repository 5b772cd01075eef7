// Calls the Windows tests need that Wine does not implement. A test that meets one under Wine says so by
// name, is marked skipped (never passed) and the program lists every such call at the end. On Windows the
// same outcome is a failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellorand::platform::win32::testing {

bool running_under_wine();
void record_wine_gap(const std::string& call, const std::string& detail);
std::vector<std::string> wine_gaps();

}  // namespace vellorand::platform::win32::testing

// Ends the test when `failed`: skipped with the call's name under Wine, failed elsewhere.
#define WINE_GAP_IF(failed, call, detail)                                                 \
  do {                                                                                    \
    if (failed) {                                                                         \
      if (::vellorand::platform::win32::testing::running_under_wine()) {                  \
        ::vellorand::platform::win32::testing::record_wine_gap((call), (detail));         \
        GTEST_SKIP() << "not implemented by Wine: " << (call) << " (" << (detail) << ")"; \
      }                                                                                   \
      FAIL() << (call) << " failed: " << (detail);                                        \
    }                                                                                     \
  } while (false)
