#include "tests/support/paths.h"

#include <cstdlib>

namespace cp::test {

std::string SourceDir() {
  const char* env = std::getenv("CP_SOURCE_DIR");
  return env && env[0] ? env : CP_TEST_SOURCE_DIR;
}

std::string BinDir() {
  const char* env = std::getenv("CP_BIN_DIR");
  return env && env[0] ? env : CP_TEST_BIN_DIR;
}

}  // namespace cp::test
