/*
 * Returns a path that the build must define as a string literal.
 */
#include "support/source_dir.h"

namespace vellorand::testing {

const char* source_dir() {
  return VELLORAND_TEST_SOURCE_DIR;
}

}  // namespace vellorand::testing
