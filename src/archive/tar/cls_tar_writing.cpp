/*
 * Writes an archive in up to two passes over the same sources: one adds up sizes for the progress,
 * the next writes the entries. `Sources::forEach` yields pairs of a local path and a name in the
 * archive, and `EntryFilter` decides which of them count. The bytes run from `TarWriter` through
 * an optional compressor into an `OutputFile`, which is committed only after every stage has
 * finished. A false result from a step ends the walk and fails the call.
 */
#include <algorithm>

#include "archive/tar/cls_tar.h"
#include "archive/tar/debian_package.h"
#include "compress/bzip2/bzip2.h"
#include "compress/deflate/deflate_coders.h"
#include "files/fs/directory_walker.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/memory_output.h"
#include "platform/file_system.h"
#include "runtime/progress_event.h"

namespace quorvan {
namespace {

using platform::FileKind;
using platform::FileStatus;

// Decides which of the sources enter an archive, and tells the application of each.
class EntryFilter {
public:
  // Neither the file being written nor the one that it will replace belongs in the archive.
  EntryFilter(TarSelection selection, OutputFile& archive, MethodFrame& call)
      : m_selection{std::move(selection)},
        m_ownFiles{archive.handle().getStatus(), FileSys::getStatus(archive.getPath())},
        m_call{call} {}

  // Gives 0 for whatever adds no content: excluded paths, the archive itself, directories and
  // other things that are not regular files. An unreadable path also counts as 0 here, since the
  // writing pass reads the status again and reports the error. `NextTarFile` is not called in this
  // pass.
  int64_t sizeOf(const std::string& localPath) const {
    FileStatus status;
    if (m_selection.isExcluded(localPath) || readStatus(localPath, status) || isOwnFile(status)) return 0;
    return status.kind == FileKind::Regular ? static_cast<int64_t>(status.size) : 0;
  }

  // True means "go on", not "written": an excluded or skipped source gives true as well. False is
  // for errors, and stops the whole archive.
  bool writeFileToOutput(TarWriter& writer, const std::string& localPath, std::string pathInTar) const {
    LogBase& log = m_call.log();
    if (pathInTar.empty()) return log.fail("pathInTar is empty.");
    // Tested before the status is read, so an excluded path may be missing or unreadable without
    // failing the call.
    if (m_selection.isExcluded(localPath)) return true;

    FileStatus status;
    if (!succeeded(readStatus(localPath, status), log)) return false;
    if (isOwnFile(status) || isSkippedByApplication(localPath, status)) return true;

    // Names in a TAR are divided by "/", so "docs\a.txt" is stored as "docs/a.txt". The selection
    // was judged by the local path, which this does not change.
    std::ranges::replace(pathInTar, '\\', '/');
    m_call.monitor()->progressInfo("pathInTar", pathInTar);
    return writer.add(localPath, status, pathInTar);
  }

private:
  static std::error_code readStatus(std::string_view path, FileStatus& status) {
    return platform::fileStatus(path, platform::Links::Keep, status);
  }

  // Compares the files themselves, not their paths, so the archive is recognised under another
  // spelling of its path too.
  bool isOwnFile(const FileStatus& status) const {
    return std::ranges::any_of(m_ownFiles, [&](const auto& own) { return own && own->isSameFile(status); });
  }

  // The application answers true to leave a source out. Without an event handler nothing is
  // skipped, and a directory is announced with size 0.
  bool isSkippedByApplication(std::string_view localPath, const FileStatus& status) const {
    ProgressEvent* events = m_call.monitor()->getProgressEvent();
    const bool isDirectory = status.kind == FileKind::Directory;
    return events &&
           events->NextTarFile(localPath, isDirectory ? 0 : static_cast<int64_t>(status.size), isDirectory);
  }

  const TarSelection m_selection;
  // Taken once, when the filter is built, so the archive must have been created by then. The
  // second is empty when no file stands at the final path yet.
  const std::array<std::optional<FileStatus>, 2> m_ownFiles;
  MethodFrame& m_call;
};

}  // namespace

bool ClsTar::Sources::forEach(const Visit& visit, LogBase& log) const {
  using _qvFilePath::joinLocal;
  for (const File& file : files) {
    // With the prefix "backup", the file "/home/a.txt" becomes "backup/a.txt": its local folders
    // are dropped.
    const std::string byName = joinLocal(prefix, _qvFilePath::getLocalName(file.path));
    if (!visit(file.path, file.pathInTar.value_or(byName))) return false;
  }
  for (const DirRoot& root : roots) {
    // With the prefix "p", a root's own prefix "q" and a file "d/x" below the root, the name is
    // "p/q/d/x". The root directory's own name does not appear.
    const std::string rootPrefix = joinLocal(prefix, root.prefix);
    const std::string rootPath = _qvFilePath::getFullPath(root.path);
    DirectoryWalker walk{rootPath};
    while (walk.advance(true)) {
      if (!visit(walk.fullPath(), joinLocal(rootPrefix, walk.relativePath()))) return false;
    }
    // The archive would lack what the directory holds.
    if (walk.unlistedDirectory())
      return log.fail("Failed to list directory.", "directory",
                      joinLocal(rootPath, *walk.unlistedDirectory()));
  }
  return true;
}

bool ClsTar::WriteTar(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "WriteTar", events};
  call.log().logData("outputFile", path);
  return call.finish(writeArchive(path, nullptr, call));
}

bool ClsTar::WriteTarGz(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "WriteTarGz", events};
  call.log().logData("tarGzFilePath", path);
  return call.finish(writeArchive(path, std::make_unique<DeflateEncoder>(Framing::Gzip), call));
}

bool ClsTar::WriteTarBz2(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "WriteTarBz2", events};
  call.log().logData("tarBz2FilePath", path);
  return call.finish(writeArchive(path, QuorvanBzip2::makeEncoder(), call));
}

bool ClsTar::CreateDeb(const XString& controlPath, const XString& dataPath, const XString& debPath) {
  MethodFrame call{*this, "CreateDeb"};
  return call.finish(writeDebianPackage(controlPath, dataPath, debPath, call.log()));
}

// The order matters: the archive file is created first so that `filter` can recognise it, and the
// sources are copied before the first callback can run.
bool ClsTar::writeArchive(std::string_view path, std::unique_ptr<Coder> compressor, MethodFrame& call) {
  LogBase& log = call.log();
  log.logData("tarFormat", get_WriteFormat());
  OutputFile archive;
  if (!archive.create(path, log)) return false;

  // Copied, because a callback may change the object.
  const Sources sources = m_sources;
  const EntryFilter filter{m_selection, archive, call};
  _qvIoParams io{call.monitor()};
  // Asked after each source in both passes, so the application can stop the call between two
  // files.
  const auto mayContinue = [&]() -> bool {
    if (io.abortCheck(log)) return log.fail("Write TAR to output aborted by application.");
    return true;
  };

  const auto addToTotal = [&](const std::string& localPath, const std::string&) {
    call.monitor()->addToTotal(filter.sizeOf(localPath));
    return mayContinue();
  };
  // The total serves only the progress events, so without a handler the directories are walked
  // once, not twice.
  if (call.monitor()->getProgressEvent() && !sources.forEach(addToTotal, log)) return false;

  // `compressor` is captured by reference and is still needed after the last entry, so it must not
  // be moved from here.
  OutputFunction output{[&](ByteView bytes) {
    return compressor ? compressor->write(bytes, archive, io, log) : archive.writeBytes(bytes, io, log);
  }};
  TarWriter writer{m_write, output, io, log};
  const auto addEntry = [&](const std::string& localPath, std::string pathInTar) -> bool {
    if (filter.writeFileToOutput(writer, localPath, std::move(pathInTar))) return mayContinue();
    return log.fail("Failed to write file to output.", "fullFilePath", localPath);
  };
  // Each stage may still hold bytes for the next. The writer finishes through `output` and so
  // needs the compressor open; the compressor then puts its remainder into the archive; the commit
  // comes last. A failure or an abort skips all the later steps, so an incomplete archive is not
  // committed.
  return sources.forEach(addEntry, log) && writer.finish() &&
         (!compressor || compressor->finish(archive, io, log)) && archive.commit(log);
}

}  // namespace quorvan
