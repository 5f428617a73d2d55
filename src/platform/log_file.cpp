#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvan::platform {

void appendToLogFile(const std::string& path, std::string_view text) {
  const int callersError = errno;  // The next line of the log may be about to report it.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (file >= 0) {
    while (write(file, text.data(), text.size()) < 0 && errno == EINTR) {
    }
    close(file);
  }
  errno = callersError;
}

}  // namespace quorvan::platform
