#include "archive/zip/zip_file_adder.h"

#include "core/log_base.h"
#include "core/wildcard.h"
#include "files/fs/file_list.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/io_params.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {

using namespace _qvFilePath;

namespace {

// A path as the name of an entry, which never climbs out of the folder that it is extracted to.
std::string entryName(std::string_view base, std::string_view name) {
  return stripToRelative(canonicalizePath("/" + joinLocal(stripToRelative(base), name)));
}

}  // namespace

std::string ZipFileAdder::fullPathOf(std::string_view path) const {
  return getFullPath(absoluteOrCombine(m_system.settings.appendFromDir, path));
}

std::string ZipFileAdder::inZipBase(std::string_view path, const std::string& directory,
                                    bool namesDirectory) const {
  const ZipSettings& settings = m_system.settings;
  const std::string& prefix = settings.pathPrefix.getUtf8();
  if (namesDirectory || isAbsolutePath(path)) {
    if (!m_options.saveExtraPath) return prefix;
    return settings.discardPaths ? "" : directory;
  }
  return std::string{stripFinalPathPart(settings.discardPaths ? prefix : joinLocal(prefix, path))};
}

bool ZipFileAdder::appendFiles(std::string_view pattern) {
  m_log.logData("FilePattern", pattern);
  const std::string fullPath = fullPathOf(pattern);
  if (containsChar(pattern, '*')) {
    const std::string directory{getLocalDirectory(fullPath)};
    return walk(directory, getLocalName(fullPath), inZipBase(pattern, directory, false));
  }
  if (FileSys::isDirectory(fullPath)) return walk(fullPath, "*", inZipBase(pattern, fullPath, true));
  return appendOneFileOrDir(pattern);
}

bool ZipFileAdder::appendOneFileOrDir(std::string_view path) {
  const std::string fullPath = fullPathOf(path);
  m_log.logData("FullFilePath", fullPath);
  qvFileInfo file;
  if (!file.loadFileInfo(fullPath, m_log)) return m_log.fail("File or directory not found.");
  if (file.isSpecial) return m_log.fail("Not a regular file.");

  const std::string_view name = getLocalName(trimmedRight(fullPath, "/"));
  const std::string directory{getLocalDirectory(trimmedRight(fullPath, "/"))};
  const std::string inZip = entryName(inZipBase(path, directory, file.isDirectory), name);
  if (file.isDirectory) {
    m_log.logInfo("Appending directory...");
    m_system.appendNew(ZipEntry::Kind::Directory, inZip);
  } else {
    add(file, inZip);
  }
  return true;
}

bool ZipFileAdder::walk(const std::string& directory, std::string_view pattern, const std::string& base) {
  m_log.logData("BaseDir", directory);
  m_log.logData("InzipBase", base);
  const ZipSettings& settings = m_system.settings;
  const _qvFileList2 list{.baseDir = directory,
                          .pattern = std::string{pattern},
                          .recurse = m_options.recurse,
                          .includeHidden = m_options.includeHidden,
                          .skipInaccessibleDirs = settings.ignoreAccessDenied,
                          .excludedDirNames = settings.excludedDirs};
  _qvIoParams io{m_monitor};
  const std::optional<std::vector<ListedFile>> files = list.addFiles(io, m_log);
  if (!files) return m_log.fail("Failed to add files.");

  const int64_t countBefore = std::ssize(m_system.entries());
  for (const ListedFile& file : *files) {
    if (file.isSpecial || (file.isDirectory && settings.discardPaths)) continue;
    if (matchesAnyWildcard(file.relativePath, settings.exclusions, Case::Ignore)) continue;

    const std::string_view relative = file.relativePath;
    if (!add(file, entryName(base, settings.discardPaths ? getLocalName(relative) : relative))) {
      m_log.logError("Aborted by application callback.");
      break;
    }
  }
  m_log.logDataLong("numAdded", std::ssize(m_system.entries()) - countBefore);
  return true;
}

bool ZipFileAdder::add(const qvFileInfo& file, std::string_view name) {
  ProgressEvent* events = m_monitor.getProgressEvent();
  if (events &&
      (file.isDirectory ? events->DirToBeAdded(file.path) : events->ToBeAdded(file.path, file.size))) {
    return true;
  }

  ZipEntry& entry = m_system.appendNew(ZipEntry::Kind::File, name);
  entry.isDirectory = file.isDirectory;
  entry.path = file.path;
  entry.modified = file.lastModified.unixTime;
  if (file.isDirectory) return true;

  entry.record.size = entry.record.compressedSize = file.size;
  const bool stop = events && events->FileAdded(file.path, file.size);
  m_monitor.progressInfo("fileAdded", file.path);
  return !stop;
}

}  // namespace quorvan
