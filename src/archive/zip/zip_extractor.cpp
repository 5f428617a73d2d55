#include "archive/zip/zip_extractor.h"

#include "core/log_base.h"
#include "core/wildcard.h"
#include "files/fs/file_info.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "platform/file_system.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr uint32_t writeBits = 0222;
constexpr uint32_t fileTypeBits = 0170000;
constexpr uint32_t linkType = 0120000;

uint32_t permissionsOf(const zip::Record& record, bool clearReadOnly) {
  uint32_t permissions = record.unixMode() & 0777;
  if (permissions == 0 || (record.unixMode() & fileTypeBits) == linkType) {
    permissions = platform::defaultFilePermissions;
  }
  if (clearReadOnly) return permissions | platform::ownerWritePermission;
  return record.externalAttributes & fileAttribute::readOnly ? permissions & ~writeBits : permissions;
}

}  // namespace

ZipExtractor::ZipExtractor(const ZipSettings& settings, std::string_view directory, Options options,
                           ProgressMonitor& monitor, LogBase& log)
    : m_settings{settings},
      m_folder{std::string{trimmed(directory)}},
      m_options{options},
      m_monitor{monitor},
      m_log{log} {
  log.logData("unzipDir", directory);
  if (options.pattern) log.logData("matchPattern", *options.pattern);
}

std::string_view ZipExtractor::nameOf(const ZipEntry& entry) const {
  const std::string_view name = entry.name;
  return m_options.dropDirectories ? _qvFilePath::getFinalPathPart(name) : name;
}

bool ZipExtractor::mustKeepExisting(const ZipEntry& entry) const {
  if (m_settings.overwriteExisting && !m_options.onlyNewer) return false;

  const std::optional<platform::FileStatus> existing = m_folder.existing(nameOf(entry));
  if (!existing) return false;
  if (!m_settings.overwriteExisting) return true;
  return !entry.isDirectory && entry.kind == ZipEntry::Kind::Mapped &&
         entry.modificationTime() <= existing->modified;
}

bool ZipExtractor::isSelected(const ZipEntry& entry) const {
  if (m_options.pattern &&
      !wildcardMatch(entry.name, *m_options.pattern, caseRule(m_settings.caseSensitive))) {
    return false;
  }

  ProgressEvent* events = m_monitor.getProgressEvent();
  const zip::Record& record = entry.record;
  if (mustKeepExisting(entry)) {
    if (events) events->SkippedForUnzip(entry.name, record.size, record.compressedSize, entry.isDirectory);
    m_monitor.progressInfo("skippedForUnzip", entry.name);
    return false;
  }
  return !events || !events->ToBeUnzipped(entry.name, record.size, record.compressedSize, entry.isDirectory);
}

std::optional<int> ZipExtractor::extractAll(const ZipSystem::Entries& entries) {
  const std::optional<int> count = extractSelected(entries);
  m_folder.finish(count.has_value(), m_log);
  return count;
}

bool ZipExtractor::extractOne(const ZipEntry& entry) {
  const bool extracted = extract(entry);
  m_folder.finish(extracted, m_log);
  return extracted;
}

std::optional<int> ZipExtractor::extractSelected(const ZipSystem::Entries& entries) {
  constexpr std::string_view aborted = "Unzip aborted by application";
  ZipSystem::Entries selected;
  uint64_t total = 0;
  for (const auto& entry : ZipSystem::Entries{entries}) {
    if (m_monitor.abortCheck(m_log)) return m_log.fail(aborted);
    if (!isSelected(*entry)) continue;
    selected.push_back(entry);
    total += entry->record.size;
  }
  m_log.logDataLong("totalSizeToUnzip", total);
  m_monitor.progressReset(total);

  ProgressEvent* events = m_monitor.getProgressEvent();
  bool complete = true;
  for (const auto& shared : selected) {
    const ZipEntry entry = *shared;
    if (!extract(entry)) {
      complete = false;
    } else if (events) {
      const zip::Record& record = entry.record;
      if (events->FileUnzipped(entry.name, record.size, record.compressedSize, entry.isDirectory)) {
        return m_log.fail(aborted);
      }
      m_monitor.progressInfo("fileUnzipped", entry.name);
    }
    if (m_monitor.abortCheck(m_log)) return m_log.fail(aborted);
  }

  m_log.logDataLong("numUnzipped", m_fileCount);
  if (!complete) return m_log.fail("Not all files extracted successfully.");
  return m_fileCount;
}

bool ZipExtractor::extract(const ZipEntry& entry) {
  if (entry.isDirectory && m_options.dropDirectories) return true;

  if (!entry.isDirectory) {
    if (extractFile(entry)) return true;
  } else if (m_folder.ensureDirectory(entry.name, m_log) || isPassedOver(m_folder.directoryError())) {
    return true;
  }
  return m_log.fail("Unzip failed", "UnzipFailedFilename", entry.name);
}

bool ZipExtractor::isPassedOver(OpenError error) const {
  if (!m_settings.ignoreAccessDenied || error != OpenError::AccessDenied) return false;
  m_log.logInfo("Access denied; the entry is passed over.");
  return true;
}

bool ZipExtractor::extractFile(const ZipEntry& entry) {
  OutputFile file;
  if (!m_folder.createFile(nameOf(entry), file, m_log,
                           permissionsOf(entry.record, m_settings.clearReadOnlyAttr))) {
    // Only a refusal by the file system can be passed over, never that of a name or a link.
    const OpenError error =
        file.getOpenError() != OpenError::None ? file.getOpenError() : m_folder.directoryError();
    if (error == OpenError::None) return false;
    return entry.record.size == 0 || entry.name.ends_with("Thumbs.db") || isPassedOver(error);
  }

  // A new file that fails goes again as it closes; a staged one leaves nothing.
  if (!fill(file, entry)) return false;
  ++m_fileCount;
  return true;
}

bool ZipExtractor::fill(OutputFile& file, const ZipEntry& entry) {
  _qvIoParams io{m_monitor};
  file.setProgressMode(true);
  if (!entry.inflateTo(file, m_settings, io, m_log)) return false;

  // A file system that keeps no times still gets the data.
  (void)file.handle().setLastModTime({entry.modificationTime()}, m_log);
  return file.commit(m_log);
}

}  // namespace quorvan
