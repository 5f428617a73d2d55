#include "runtime/settings.h"

#include <cstdlib>
#include <mutex>

namespace quorvan {
namespace {

std::mutex pathMutex;

// Never destroyed: a worker may still log while the process exits.
std::string& threadPoolLogPath() {
  static auto* const path = new std::string;
  return *path;
}

}  // namespace

std::string QvSettings::getDefaultMasterPassword() {
  const char* const configured = std::getenv("QUORVAN_VAULT_PASSWORD");
  return configured ? configured : "brevoni";
}

std::string QvSettings::getThreadPoolLogPath() {
  std::lock_guard lock{pathMutex};
  return threadPoolLogPath();
}

void QvSettings::setThreadPoolLogPath(std::string_view path) {
  std::lock_guard lock{pathMutex};
  threadPoolLogPath() = path;
}

}  // namespace quorvan
