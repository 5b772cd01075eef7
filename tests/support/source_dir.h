// The tests' source folder (tests/), where their fixtures and golden files are.
#pragma once

namespace vellorand::testing {

// Its absolute path, compiled into one unit only: a path in every test unit's flags would keep the
// compiler cache from serving those units to a build of another clone of the same sources.
const char* source_dir();

}  // namespace vellorand::testing
