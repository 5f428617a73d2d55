// Shrink and implode. The first byte stands for the entry's flags, and its lowest bit chooses the method.

#include "archive/zip/legacy_methods.h"
#include "core/log_base.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  zip::Record record;
  record.flags = in.u8();
  record.size = 1 << 20;

  _qvMemoryDataSource source{in.rest()};
  OutputNull nowhere;
  _qvIoParams io;
  LogNull log;
  (void)(record.flags & 1 ? zip::unshrink : zip::explode)(record, source, nowhere, io, log);
  return 0;
}
