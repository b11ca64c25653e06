/*
 * Looks the variable up with getenv and returns a copy, with null made an empty string.
 */
#include <cstdlib>

#include "environment.h"

namespace tobrelio::simlib {

std::string EnvironmentValue(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace tobrelio::simlib
