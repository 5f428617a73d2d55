#pragma once

#include <string>

namespace quorvan::js {

// Every class with its members and their TypeScript types, as JSON. index.d.ts is made from it, and tests
// that walk all members read it.
std::string describeDeclarations();

}  // namespace quorvan::js
