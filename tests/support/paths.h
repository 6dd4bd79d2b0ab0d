// Folders of the source tree and of the built programs, for tests that run
// programs or read shipped files.
#pragma once

#include <string>

namespace cp::test {

std::string SourceDir();
std::string BinDir();

}  // namespace cp::test
