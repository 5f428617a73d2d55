#pragma once

#include "archive/tar/tar_header.h"
#include "core/atomic_value.h"
#include "files/io/buffered_output.h"
#include "files/io/file_source.h"
#include "platform/file.h"

namespace quorvan {

enum class TarFormat { Gnu, Pax, Ustar };

// What the headers say in place of a file's own mode and owner.
struct TarWriteSettings {
  TarFormat format = TarFormat::Gnu;
  AtomicValue<int> dirMode = 0755;
  AtomicValue<int> fileMode = 0644;
  AtomicValue<int> scriptFileMode = 0755;
  AtomicValue<int> userId = 1000;
  AtomicValue<int> groupId = 1000;
  std::string userName;
  std::string groupName;
};

// Writes an archive, entry by entry.
class TarWriter {
public:
  TarWriter(TarWriteSettings settings, _qvOutput& output, _qvIoParams& io, LogBase& log)
      : m_settings{std::move(settings)}, m_output{output, io, log}, m_io{io}, m_log{log} {}

  // `status` is that of the name itself: a link is stored as a link.
  [[nodiscard]] bool add(std::string_view localPath, const platform::FileStatus& status,
                         std::string_view pathInTar);
  [[nodiscard]] bool finish();

private:
  TarHeader describe(std::string_view pathInTar, const platform::FileStatus& status) const;
  bool writeHeaders(TarHeader header);
  bool writeGnuLongLinkHeader(char typeFlag, std::string_view text);
  bool writePaxHeader(const TarHeader& entry);
  bool writeMetadata(TarHeader header, std::string_view data, bool gnuForm);
  bool splitUstarPath(TarHeader& header);
  bool copyFileDataToTar(_qvFileDataSource& file, uint64_t size);
  bool writeZeros(size_t count);

  const TarWriteSettings m_settings;
  BufferedOutput m_output;
  _qvIoParams& m_io;
  LogBase& m_log;
};

}  // namespace quorvan
