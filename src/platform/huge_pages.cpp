#include "platform/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quorvan::platform {

void preferHugePages(void* block, size_t size) {
  constexpr size_t kWorthwhileSize = 8 << 20;
  if (size < kWorthwhileSize) return;

  // Advice on only part of a mapping would split it, and `realloc` could then no longer move it without a
  // copy.
  const size_t offset = reinterpret_cast<uintptr_t>(block) % sysconf(_SC_PAGESIZE);
  madvise(static_cast<char*>(block) - offset, offset + size, MADV_HUGEPAGE);
}

}  // namespace quorvan::platform
