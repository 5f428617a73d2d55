/*
 * Stops a resume whose copy is longer than its source, logging both sizes.
 */
#include "transfer/resume_sizes.h"

namespace quorvan {

bool copyFitsSource(ResumeTarget copy, uint64_t copySize, uint64_t sourceSize, LogBase& log) {
  if (copySize <= sourceSize) return true;
  // In a download the copy is the local file: a copy of 120 bytes against a source of 100 logs
  // localSize 120 and remoteSize 100.
  const bool local = copy == ResumeTarget::Local;
  log.logDataLong("localSize", static_cast<int64_t>(local ? copySize : sourceSize));
  log.logDataLong("remoteSize", static_cast<int64_t>(local ? sourceSize : copySize));
  return log.fail(local ? "The local file is longer than the remote file, so there is nothing to resume; "
                          "neither was changed."
                        : "The remote file is longer than the local file, so there is nothing to resume; "
                          "neither was changed.");
}

}  // namespace quorvan
