#pragma once

#include <memory>
#include <vector>

#include "archive/extraction_folder.h"
#include "archive/tar/tar_parser.h"
#include "archive/tar/tar_selection.h"
#include "compress/codec_call.h"
#include "files/io/file_output.h"

namespace quorvan {

class FileWriters;

struct UntarSettings {
  // An entry's path as patterns see it.
  std::optional<std::string> relativePath(std::string_view storedPath, bool inUtf8, LogBase& log) const;

  std::string directory = ".";
  std::string charset = "utf-8";
  AtomicValue<bool> noAbsolutePaths = true;  // only for patterns: no entry is written outside the directory
  AtomicValue<bool> discardPaths = false;
  AtomicValue<bool> suppressOutput = false;
  AtomicValue<bool> debugLog = false;
  AtomicValue<int> maxCount = 0;
};

// The codecs of ".tar.gz" and ".tar.Z".
bool decompressTarGz(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log);
bool decompressTarZ(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log);

// Writes the selected entries below a directory. Links become empty files; modes and owners are not applied.
class TarExtractor final : public TarVisitor {
public:
  // Every entry, selected or not, is added to `listing` if there is one.
  TarExtractor(UntarSettings settings, TarSelection selection, std::string* listing, _qvIoParams& io,
               LogBase& log);
  // Removes the file of an entry that did not end.
  ~TarExtractor() override;

  TarExtractor(const TarExtractor&) = delete;
  TarExtractor& operator=(const TarExtractor&) = delete;

  // The number of entries selected so far.
  int count() const { return m_count; }

  // False, with a line in the log, when an entry was passed over because its name cannot exist here.
  [[nodiscard]] bool isComplete() const;
  // Ends the extraction: one that did not finish puts back the caller's links that its files replaced.
  void finish(bool finished) { m_folder.finish(finished, m_log); }

  // What each caller says when the decompression fails, or the archive then ends too soon. Empty says
  // nothing.
  struct Complaints {
    std::string_view decoding;
    std::string_view ending;
  };

  // Extracts in one pass, as the archive is decompressed.
  [[nodiscard]] bool extractCompressed(_qvDataSource& source, const Codec& decompress,
                                       const Complaints& complaints = {});

  Verdict beginEntry(const TarHeader& entry) override;
  bool entryData(ByteView bytes) override;
  bool endEntry() override;
  bool isSatisfied() const override;

private:
  bool extractStream(_qvDataSource& source, const Codec& decompress, const Complaints& complaints);
  bool gather(ByteView bytes);
  Verdict skip(std::string_view path);
  bool isSkippedByApplication(std::string_view outputPath, const TarHeader& entry) const;
  bool createDirectory(std::string_view path, std::string_view outputPath);
  bool createFile(std::string_view path, uint64_t size);
  Verdict failEntry(std::string_view outputPath);
  void discardOpenFile();

  const UntarSettings m_settings;
  const TarSelection m_selection;
  std::string* m_listing;
  _qvIoParams& m_io;
  LogBase& m_log;
  ExtractionFolder m_folder;
  std::unique_ptr<OutputFile> m_file;
  FileWriters* m_writers = nullptr;  // while a stream is extracted
  bool m_isGathering = false;        // into `m_gathered`, for a writer
  std::vector<uint8_t> m_gathered;
  uint32_t m_accessed = 0;
  uint32_t m_modified = 0;
  int m_count = 0;
  int m_failedCount = 0;
  bool m_isStreaming = false;
};

}  // namespace quorvan
