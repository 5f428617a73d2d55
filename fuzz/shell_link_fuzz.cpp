/*
 * Parses the input as a shell link and, if that succeeds, asks for its target.
 */
#include "core/log_base.h"
#include "files/fs/shell_link.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  if (const auto link = ShellLink::parse({data, size}, log)) link->target();
  return 0;
}
