// Linked into every test binary: the source tree the tests read their tools and fixtures
// from, and the shared folder beside it, when the environment does not name them. ctest
// sets both variables; a binary started by hand, from any directory, finds the same
// folders as the tree it was configured from.
#include <cstdlib>

namespace {

// Before any static initializer of the binary, so that none of them sees them unset.
__attribute__((constructor(101))) void qx_default_source_dirs() {
  ::setenv("QX_SOURCE_DIR", QX_CONFIGURED_SOURCE_DIR, 0);
  ::setenv("QX_SHARED_DIR", QX_CONFIGURED_SOURCE_DIR "/../shared", 0);
}

}  // namespace
