/*
 * Finds temporary names and claims them, as a new file or as a second name for an existing one.
 * randomName builds a candidate, and the callers try up to maxCandidates of them, going on while a
 * name is taken. When creating, an error other than file_exists ends the search. The call that
 * creates a file or link also tests the name, so testing and taking are one step; getTempFilename
 * only tests. A failure gives an empty optional.
 */
#include "files/fs/temp_file.h"

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "platform/entropy.h"
#include "platform/file_system.h"

namespace quorvan::FileSys {
namespace {

constexpr int maxCandidates = 201;

// Puts "_" and four random characters before the last dot: "dir/report.txt" may give
// "report_K3ZQ.txt", and an empty base name "x_K3ZQ.tmp".
std::optional<std::string> randomName(std::string_view baseName, LogBase& log) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

  uint8_t random[4];
  if (!platform::systemEntropy(random)) return log.fail("No random bytes for a temporary name.");

  std::string mark = "_";
  for (const uint8_t byte : random) mark += alphabet[byte % alphabet.size()];

  std::string name{_qvFilePath::getFinalPathPart(baseName)};
  if (name.empty()) name = "x";
  // There has to be a dot, or rfind below would give npos and insert would throw.
  if (name.find('.') == std::string::npos) name += ".tmp";
  return name.insert(name.rfind('.'), mark);
}

std::optional<std::string> randomCandidate(std::string_view directory, std::string_view baseName,
                                           LogBase& log) {
  std::optional<std::string> name = randomName(baseName, log);
  if (!name) return std::nullopt;
  return _qvFilePath::joinLocal(directory, *name);
}

// The first candidate for which `isTaken` answers false.
template <class Test>
std::optional<std::string> findFreeName(std::string_view directory, std::string_view baseName, Test isTaken,
                                        LogBase& log) {
  std::optional<std::string> path;
  for (int attempt = 0; attempt < maxCandidates; ++attempt) {
    path = randomCandidate(directory, baseName, log);
    // A failed randomName ends the search too, as an empty path, so after the loop `path` does
    // hold the last name tried.
    if (!path || !isTaken(*path)) return path;
  }
  return log.fail("No temporary name is free.", "targetAlreadyExists", *path);
}

}  // namespace

std::string getTempDirectory() {
  return platform::temporaryDirectory();
}

std::optional<std::string> createTempFile(std::string_view directory, std::string_view baseName,
                                          QuorvanHandle& file, LogBase& log, uint32_t permissions) {
  const platform::OpenOptions options{platform::FileAccessMode::ReadWrite,
                                      platform::FileDisposition::CreateNew, permissions};
  LogNull quiet;
  // This test also creates the file: with CreateNew, open fails with file_exists when the name is
  // taken. Another error counts as not taken, which stops the loop and leaves the error in `file`
  // for the check below.
  const auto isTaken = [&](const std::string& path) {
    return !file.open(path, options, quiet) && file.getSystemError() == std::errc::file_exists;
  };

  std::optional<std::string> path = findFreeName(directory, baseName, isTaken, log);
  if (path && !succeeded(file.getSystemError(), log))
    return log.fail("Failed to open file (3)", "filePath", *path);
  return path;
}

std::optional<std::string> createTempFileIn(const platform::Folder& folder, std::string_view directory,
                                            std::string_view baseName, QuorvanHandle& file, LogBase& log,
                                            uint32_t permissions) {
  const platform::OpenOptions options{platform::FileAccessMode::ReadWrite,
                                      platform::FileDisposition::CreateNew, permissions};
  // Taken names are an ordinary case, so openIn gets a quiet log; an error that ends the loop is
  // logged separately.
  LogNull quiet;
  for (int attempt = 0; attempt < maxCandidates; ++attempt) {
    std::optional<std::string> name = randomName(baseName, log);
    if (!name) return std::nullopt;
    const std::string path = _qvFilePath::joinLocal(directory, *name);
    if (file.openIn(folder, *name, options, path, quiet)) return name;
    if (file.getSystemError() != std::errc::file_exists) {
      (void)succeeded(file.getSystemError(), log);
      return log.fail("Failed to open file (3)", "filePath", path);
    }
  }
  return log.fail("No temporary name is free.", "directory", directory);
}

// `name` is the existing file, and `baseName` only shapes the new name: ".quorvan.kept" may become
// ".quorvan_K3ZQ.kept".
std::optional<std::string> linkTempNameIn(const platform::Folder& folder, std::string_view directory,
                                          std::string_view name, std::string_view baseName, LogBase& log) {
  for (int attempt = 0; attempt < maxCandidates; ++attempt) {
    std::optional<std::string> candidate = randomName(baseName, log);
    if (!candidate) return std::nullopt;
    const std::error_code error = folder.createHardLink(name, *candidate);
    if (!error) return candidate;
    if (error != std::errc::file_exists) {
      (void)succeeded(error, log);
      return log.fail("The file cannot be given a second name.", "filePath",
                      _qvFilePath::joinLocal(directory, name));
    }
  }
  return log.fail("No temporary name is free.", "directory", directory);
}

std::optional<std::string> writeTempFile(std::string_view directory, std::string_view baseName,
                                         ByteView bytes, LogBase& log) {
  QuorvanHandle file;
  std::optional<std::string> path = createTempFile(directory, baseName, file, log);
  // An empty path from createTempFile is returned here as well. The deletion below is for a file
  // that was created but not fully written and closed.
  if (!path || (file.writeBytes(bytes, log) && file.closeHandle(log))) return path;

  deleteFile(*path, log);
  return std::nullopt;
}

std::optional<std::string> getTempFilename(std::string_view directory, std::string_view baseName,
                                           LogBase& log) {
  const LogContextExitor context{log, "getTempFilename"};
  // No file is made, so the name is known to be free only as of the check.
  return findFreeName(directory, baseName, fileExists, log);
}

}  // namespace quorvan::FileSys
