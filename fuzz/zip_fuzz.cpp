// A ZIP archive: its end records, headers and names, and the data of each entry.

#include "archive/zip/zip_system.h"
#include "core/log_base.h"
#include "files/io/memory_data.h"
#include "files/io/memory_output.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t largestEntry = 1 << 20;
  LogNull log;
  const auto image = std::make_shared<MemoryData>();
  image->setDataFromMemory({data, size});

  ZipSystem system;
  system.settings.decryptPassword = "p";
  (void)system.load(image, log);
  system.directoryAsXml();

  _qvIoParams io;
  for (const auto& entry : system.entries()) {
    OutputNull nowhere;
    entry->modificationTime();
    if (entry->record.size <= largestEntry) (void)entry->inflateTo(nowhere, system.settings, io, log);
  }
  return 0;
}
