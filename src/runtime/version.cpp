/*
 * Returns the version and the build date from two macros, fixed at compile time.
 */
#include "runtime/version.h"

namespace quorvan {

std::string_view libraryVersion() {
  return QUORVAN_VERSION;
}

std::string_view buildDate() {
  return QUORVAN_BUILD_DATE;
}

}  // namespace quorvan
