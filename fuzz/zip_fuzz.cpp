// A ZIP archive: its end records, headers and names, the data of each entry, and the archive written from it,
// with some entries copied and others decoded and stored.

#include "archive/zip/zip_system.h"
#include "archive/zip/zip_writer.h"
#include "core/log_base.h"
#include "files/io/memory_data.h"
#include "files/io/memory_output.h"
#include "runtime/progress_monitor.h"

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
  bool recodes = false;
  for (const auto& entry : system.entries()) {
    OutputNull nowhere;
    entry->modificationTime();
    if (entry->record.size > largestEntry) continue;
    (void)entry->inflateTo(nowhere, system.settings, io, log);
    if ((recodes = !recodes)) entry->method = zip::Method::Stored;
  }

  DataBuffer written;
  OutputDataBuffer output{written};
  ProgressMonitor monitor;
  if (system.entries().size() > 64 || !writeZipToOutput(system, output, monitor, log)) return 0;

  ZipSystem again;
  const auto rewritten = std::make_shared<MemoryData>();
  rewritten->setDataFromMemory(written.view());
  if (!again.load(rewritten, log)) return 0;
  for (const auto& entry : again.entries()) {
    OutputNull nowhere;
    if (entry->record.size <= largestEntry) (void)entry->inflateTo(nowhere, again.settings, io, log);
  }
  return 0;
}
