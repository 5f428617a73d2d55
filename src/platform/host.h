#pragma once

#include <string>

namespace quorvan::platform {

// "localhost" when the system has no name.
std::string getComputerName();

// The user that the process runs as. Both are empty when the system does not know.
std::string getUserName();
std::string homeDirectory();

}  // namespace quorvan::platform
