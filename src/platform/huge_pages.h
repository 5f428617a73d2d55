#pragma once

#include <cstddef>
#include <string>

namespace quorvan::platform {

// Asks for a fresh heap block that is about to be filled to be backed by huge pages. Touching many megabytes
// one small page at a time takes several times longer than computing their content. Small blocks are ignored.
void preferHugePages(void* block, size_t size);

// `reserve`, with that hint.
inline void reserveForFilling(std::string& text, size_t size) {
  text.reserve(size);
  preferHugePages(text.data(), size);
}

// `resize`, with that hint.
inline void resizeForFilling(std::string& text, size_t size) {
  reserveForFilling(text, size);
  text.resize(size);
}

}  // namespace quorvan::platform
