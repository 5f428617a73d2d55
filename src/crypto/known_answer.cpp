#include "crypto/known_answer.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvan {

bool givesKnownAnswer(const void* kernel, std::string_view name, const std::function<bool()>& check) {
  // Few kernels are ever asked about; one lock keeps two threads from both checking and both writing.
  static std::mutex lock;
  static std::vector<std::pair<const void*, bool>> verdicts;
  const std::lock_guard guard{lock};
  for (const auto& [known, verdict] : verdicts) {
    if (known == kernel) return verdict;
  }

  const bool holds = check();
  verdicts.emplace_back(kernel, holds);
  if (!holds) {
    const std::string line =
        "quorvan: " + std::string{name} +
        " gave a wrong answer to its check on fixed input; the plain code is used instead.\n";
    std::fputs(line.c_str(), stderr);
  }
  return holds;
}

}  // namespace quorvan
