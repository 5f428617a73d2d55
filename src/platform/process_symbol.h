#pragma once

namespace quorvan::platform {

// The address of a function that the running program or a library loaded into it exports; null if none does.
// For calls that only newer hosts offer.
void* processSymbol(const char* name);

}  // namespace quorvan::platform
