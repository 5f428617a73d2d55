/*
 * Turns the entries a TAR parser reports into files and directories below one folder. For each
 * entry the parser calls `beginEntry`, which chooses between skipping, failing and reading; a read
 * entry's bytes then go through `entryData`, and `endEntry` completes the file. `m_file` and
 * `m_isGathering` carry the open entry from one call to the next. With a compressed source, bytes
 * are parsed as they are decoded, and small new files are collected in memory and handed to
 * `FileWriters`, while others are written directly.
 */
#include "archive/tar/tar_extractor.h"

#include "archive/tar/decoding_thread.h"
#include "archive/tar/file_writers.h"

#include <algorithm>

#include "compress/deflate/deflate_coders.h"
#include "compress/lzw/lzw.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/io/buffered_source.h"
#include "files/io/io_params.h"
#include "platform/file_system.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

std::optional<std::string> UntarSettings::relativePath(std::string_view storedPath, bool inUtf8,
                                                       LogBase& log) const {
  // Decoded first: in Shift-JIS, a '\' may be half of a character.
  std::optional<std::string> decoded = tarNameText(storedPath, charset, log, inUtf8);
  if (!decoded) return std::nullopt;
  std::string path = std::move(*decoded);
  std::ranges::replace(path, '\\', '/');

  // This may be a view into `path`, so the result is copied into a string of its own before
  // returning.
  const std::string_view kept = discardPaths ? _qvFilePath::getLocalName(path) : std::string_view{path};
  return std::string{noAbsolutePaths ? trimmedLeft(kept, "/") : kept};
}

bool decompressTarGz(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  return DeflateDecoder{Framing::Gzip}.run(source, output, io, log);
}

bool decompressTarZ(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  BufferedSource buffered{source, io, log};
  return QuorvanLzw::lzwDecompress(buffered, output, QuorvanLzw::Magic::Present, io, log);
}

// `m_folder` is built from `m_settings`, because the parameter has been moved from by then.
// `m_settings` must therefore stay declared before it.
TarExtractor::TarExtractor(UntarSettings settings, TarSelection selection, std::string* listing,
                           _qvIoParams& io, LogBase& log)
    : m_settings{std::move(settings)},
      m_selection{std::move(selection)},
      m_listing{listing},
      m_io{io},
      m_log{log},
      m_folder{m_settings.directory} {
  log.logData("UntarFromDir", m_settings.directory);
}

TarExtractor::~TarExtractor() {
  discardOpenFile();
}

// A file that is written in place is new, so it goes again when its entry fails; a staged one leaves
// nothing once abandoned either.
void TarExtractor::discardOpenFile() {
  // There is no file before the first one is created, nor after a gathered one has moved to the
  // writers.
  if (m_file) m_file->abandon();
}

// Counts only the entries that `failEntry` passed over; those left out by the selection or the
// application do not make the result incomplete.
bool TarExtractor::isComplete() const {
  if (m_failedCount == 0) return true;
  m_log.logDataLong("numNotExtracted", m_failedCount);
  return m_log.fail("Not all files extracted successfully.");
}

// The writers live only for this call, and `m_writers` is cleared before they go. A null
// `m_writers` makes the other methods write everything on the calling thread.
bool TarExtractor::extractCompressed(_qvDataSource& source, const Codec& decompress,
                                     const Complaints& complaints) {
  m_isStreaming = true;
  FileWriters writers{m_log};
  m_writers = &writers;
  const bool extracted = extractStream(source, decompress, complaints);
  m_writers = nullptr;
  // `finish` stands first so that it also waits, and reports a writer's failure, when the
  // extraction itself failed. Calling it again after `extractStream` did is harmless: the answer
  // is the same and the lines are logged once.
  return writers.finish(m_log) && extracted;
}

bool TarExtractor::extractStream(_qvDataSource& source, const Codec& decompress,
                                 const Complaints& complaints) {
  TarParser parser{*this, m_log};
  const auto parse = [&](ByteView bytes) {
    return parser.write(bytes) || m_log.fail("StreamingUntarNext failed.");
  };
  // The last files fail as the others do.
  const auto written = [&] { return m_writers->finish(m_log) || m_log.fail("StreamingUntarNext failed."); };
  // Returns false in every case, so that it can end a return expression.
  const auto complain = [&](std::string_view text) {
    if (!text.empty()) m_log.logError(text);
    return false;
  };
  // The writers are waited for only once decoding succeeded, and the parser is asked about the
  // archive's end only after both.
  if (!decompressAhead(source, decompress, parse, m_io, m_log) || !written()) {
    return complain(complaints.decoding);
  }
  return parser.finish() || complain(complaints.ending);
}

// The order matters: the entry is listed before any filter, so the listing also holds excluded
// ones, and the application is asked only about entries that the selection lets through.
TarVisitor::Verdict TarExtractor::beginEntry(const TarHeader& entry) {
  if (m_listing && !entry.appendXmlEntry(*m_listing, {}, m_settings.charset, m_log)) return Verdict::Fail;
  // Looks without waiting, so a writer's failure with an earlier file stops the extraction at the
  // next entry and not at the archive's end.
  if (m_writers && !m_writers->check(m_log)) return Verdict::Fail;

  const std::optional<std::string> stored = m_settings.relativePath(entry.fullPath, entry.pathInUtf8, m_log);
  if (!stored) return Verdict::Fail;
  const std::string& path = *stored;
  // A path that cannot be joined to the directory skips its entry without failing the call.
  const std::optional<std::string> outputPath = _qvFilePath::checkedJoin(m_settings.directory, path, m_log);
  if (!outputPath || m_selection.isExcluded(path)) return skip(path);
  if (!m_settings.suppressOutput && isSkippedByApplication(*outputPath, entry)) return skip(path);

  // Counted before anything is created, so directories, suppressed entries and names that turn out
  // too long all count towards `maxCount`.
  ++m_count;
  if (m_settings.suppressOutput) return Verdict::Skip;
  if (entry.isDirectory()) {
    if (createDirectory(path, *outputPath)) return Verdict::Skip;
    return m_folder.wasNameTooLong() ? failEntry(*outputPath) : Verdict::Fail;
  }

  if (m_settings.debugLog) m_log.logData("file", *outputPath);
  if (!createFile(path, entry.size)) {
    m_log.logError(m_isStreaming ? "Failed to create output file for untar." : "Failed to create OutputFile");
    return m_folder.wasNameTooLong() ? failEntry(*outputPath) : Verdict::Fail;
  }
  m_modified = entry.mtime;
  // An access time of zero counts as not given: with mtime 1000 and atime 0, both times are set to
  // 1000.
  m_accessed = entry.atime != 0 ? entry.atime : entry.mtime;

  // A writer takes a small new file whole. Anything else waits for them, and is written here.
  m_isGathering = m_writers && FileWriters::takes(*m_file, entry.size);
  m_gathered.clear();
  // `takes` has already refused anything over 1 MiB, so the size in a header cannot make this
  // reserve more.
  if (m_isGathering) m_gathered.reserve(entry.size);
  // If a writer has failed, the file just opened stays in `m_file`, and the destructor abandons
  // it.
  if (!m_isGathering && m_writers && !m_writers->finish(m_log)) return Verdict::Fail;
  return Verdict::Read;
}

// A small file for the writers is made in place, where its name is free: it is written whole, at once, and
// removed again if that fails. Every other file takes its name only once it is complete.
bool TarExtractor::createFile(std::string_view path, uint64_t size) {
  // The object is reused from entry to entry until a gathered file gives it away to the writers.
  if (!m_file) m_file = std::make_unique<OutputFile>();
  if (!m_writers || size > FileWriters::maxFileSize) return m_folder.createStagedFile(path, *m_file, m_log);
  return m_folder.createFile(path, *m_file, m_log);
}

// A name that cannot exist here fails its entry alone; the call fails at the end.
TarVisitor::Verdict TarExtractor::failEntry(std::string_view outputPath) {
  m_log.logData("notExtracted", outputPath);
  ++m_failedCount;
  return Verdict::Skip;
}

bool TarExtractor::entryData(ByteView bytes) {
  if (!(m_isGathering ? gather(bytes) : m_file->writeBytes(bytes, m_io, m_log)))
    return m_log.fail(m_isStreaming ? "Failed to write tar data to output. (2)"
                                    : "Failed to extract to file.");
  return true;
}

// The flag is cleared before the hand-over, whatever its outcome. A false answer from `hand` may
// concern an earlier file, since the writers finish this one later.
bool TarExtractor::endEntry() {
  if (std::exchange(m_isGathering, false)) {
    return m_writers->hand({std::move(m_file), std::move(m_gathered), m_accessed, m_modified}, m_log);
  }

  // Some file systems keep no times; the data matter more.
  std::ignore = m_file->handle().setFileTimes({m_accessed}, {m_modified}, m_log);
  // Comes after the times are set, which needs the file's open handle.
  if (!m_file->commit(m_log)) return m_log.fail("Failed to extract to file.");
  return true;
}

// The file itself is written later by `FileWriters::write`, which does not consult the
// application's `m_io`.
bool TarExtractor::gather(ByteView bytes) {
  // As a write to the file would, this lets the application stop.
  if (m_io.abortCheck(m_log)) return m_log.fail("Output aborted by application callback.");
  m_gathered.insert(m_gathered.end(), bytes.begin(), bytes.end());
  return true;
}

// Zero or a negative `maxCount` means no limit, and none applies while output is suppressed. With
// a limit of 2, this turns true once the second entry has been counted.
bool TarExtractor::isSatisfied() const {
  if (m_settings.maxCount <= 0 || m_settings.suppressOutput || m_count < m_settings.maxCount) return false;

  m_log.logInfo("Reached untar maximum count");
  m_log.logDataLong("UntarMaxCount", m_settings.maxCount);
  return true;
}

TarVisitor::Verdict TarExtractor::skip(std::string_view path) {
  if (m_settings.debugLog) m_log.logData("skipping", path);
  return Verdict::Skip;
}

// Without a monitor or an event object, nothing is skipped here.
bool TarExtractor::isSkippedByApplication(std::string_view outputPath, const TarHeader& entry) const {
  ProgressEvent* events = m_io.progressMonitor ? m_io.progressMonitor->getProgressEvent() : nullptr;
  return events && events->NextTarFile(outputPath, static_cast<int64_t>(entry.size), entry.isDirectory());
}

// With `discardPaths` all files land directly in the target directory, so no directory is made,
// yet the entry succeeds.
bool TarExtractor::createDirectory(std::string_view path, std::string_view outputPath) {
  if (m_settings.discardPaths) return true;
  if (m_settings.debugLog) m_log.logData("dir", outputPath);
  if (m_folder.ensureDirectory(path, m_log)) return true;
  if (m_isStreaming) return m_log.fail("Failed to ensure untar directory.", "dirPath", outputPath);
  return m_log.fail("Unable to create directory", "dirPath", outputPath);
}

}  // namespace quorvan
