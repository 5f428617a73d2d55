#include "core/bytes.h"

namespace quorvan {

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;

  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= a[i] ^ b[i];
    asm("" : "+r"(difference));  // Hides the value, so that the loop cannot be ended early.
  }
  return difference == 0;
}

void secureWipe(void* memory, size_t size) {
  if (size == 0) return;
  std::memset(memory, 0, size);
  asm volatile("" : : "r"(memory) : "memory");  // The zeros count as read.
}

}  // namespace quorvan
