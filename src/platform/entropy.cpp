/*
 * Repeats getrandom, which may be interrupted or return fewer bytes than asked, until the span is
 * full.
 */
#include "platform/entropy.h"

#include <sys/random.h>

#include <cerrno>

namespace quorvan::platform {

bool systemEntropy(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t count = getrandom(out.data(), out.size(), 0);
    if (count < 0 && errno != EINTR) return false;
    if (count > 0) out = out.subspan(count);
  }
  return true;
}

}  // namespace quorvan::platform
