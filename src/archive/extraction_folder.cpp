#include "archive/extraction_folder.h"

#include <vector>

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"
#include "files/io/file_output.h"
#include "platform/file_system.h"

namespace quorvan {
namespace {

// Each is a descriptor. Archives mostly keep a folder's entries together, so few are needed at a time.
constexpr size_t maxHeldFolders = 128;

}  // namespace

ExtractionFolder::~ExtractionFolder() {
  LogNull quiet;
  finish(false, quiet);
}

void ExtractionFolder::finish(bool finished, LogBase& log) {
  if (!finished && !m_replacedLinks.empty()) {
    log.logInfo("Putting back the links at entries' names that this extraction replaced.");
    m_replacedLinks.putBack(log);
  }
  m_replacedLinks = {};
}

bool ExtractionFolder::ensureDirectory(std::string_view name, LogBase& log) {
  m_error = {};
  m_directoryError = OpenError::None;
  std::optional<std::string> relative = _qvFilePath::checkedJoin("", name, log);
  if (!relative) return false;
  if (relative->ends_with('/')) relative->pop_back();
  return folderFor(*relative, log) != nullptr;
}

std::optional<ExtractionFolder::Target> ExtractionFolder::prepareFile(std::string_view name, LogBase& log) {
  m_error = {};
  m_directoryError = OpenError::None;
  const std::optional<std::string> relative = _qvFilePath::checkedJoin("", name, log);
  if (!relative) return std::nullopt;

  Target target{.path = _qvFilePath::joinLocal(m_root, *relative),
                .folder = nullptr,
                .leaf = std::string{_qvFilePath::getLocalName(*relative)}};
  if (target.leaf.empty()) return log.fail("The entry's name names no file.", "filePath", target.path);
  std::string_view directory = _qvFilePath::getLocalDirectory(*relative);
  if (directory.ends_with('/')) directory.remove_suffix(1);
  target.folder = folderFor(directory, log);
  if (!target.folder) return log.fail("Failed to ensure directory exists.", "filePath", target.path);
  return target;
}

bool ExtractionFolder::holdFolder(const Target& target, platform::Folder& copy, LogBase& log) {
  if (succeeded(target.folder->duplicate(copy), log)) return true;
  return log.fail("Failed to create the output file.", "filePath", target.path);
}

bool ExtractionFolder::failForName(std::error_code error, const std::string& path, LogBase& log) {
  m_error = error;
  return log.fail("The name is too long for the file system.", "filePath", path);
}

bool ExtractionFolder::createFile(std::string_view name, OutputFile& output, LogBase& log,
                                  std::optional<uint32_t> permissions) {
  const std::optional<Target> target = prepareFile(name, log);
  platform::Folder copy;
  if (!target || !holdFolder(*target, copy, log)) return false;

  LogNull quiet;
  if (output.createNewIn(std::move(copy), target->leaf, target->path, quiet, permissions)) return true;
  const std::error_code error = output.handle().getSystemError();
  if (error == std::errc::filename_too_long) return failForName(error, target->path, log);

  const platform::Folder& folder = *target->folder;
  platform::FileStatus status;
  const bool exists = !folder.status(target->leaf, status);
  if (exists && (status.kind == platform::FileKind::Regular || status.kind == platform::FileKind::Symlink)) {
    // A link goes only when the file takes its place, so that an extraction that stops leaves it as it was.
    if (status.kind == platform::FileKind::Symlink &&
        !m_replacedLinks.note(folder, target->leaf, target->path))
      return log.fail("Failed to create the output file.", "filePath", target->path);
    return holdFolder(*target, copy, log) &&
           output.createIn(std::move(copy), target->leaf, target->path, log, permissions);
  }
  if (exists && status.kind == platform::FileKind::Directory) {
    return log.fail("A folder stands at the file's name.", "filePath", target->path);
  }
  if (exists) return failForSpecialFile(target->path, log);
  // Gone meanwhile: the creation fails again and says why.
  return holdFolder(*target, copy, log) &&
         output.createNewIn(std::move(copy), target->leaf, target->path, log, permissions);
}

// A pipe, a socket or a device belongs to someone else: it is neither written into nor taken away.
bool ExtractionFolder::failForSpecialFile(const std::string& path, LogBase& log) {
  return log.fail("A pipe, a socket or a device stands at the file's name: nothing is written into it.",
                  "filePath", path);
}

bool ExtractionFolder::createStagedFile(std::string_view name, OutputFile& output, LogBase& log) {
  const std::optional<Target> target = prepareFile(name, log);
  platform::Folder copy;
  if (!target || !holdFolder(*target, copy, log)) return false;

  // The temporary name is short, so the file system would refuse this name only when it is put in place.
  platform::FileStatus status;
  const std::error_code error = target->folder->status(target->leaf, status);
  if (error == std::errc::filename_too_long) return failForName(error, target->path, log);
  if (!error && status.kind == platform::FileKind::Symlink &&
      !m_replacedLinks.note(*target->folder, target->leaf, target->path))
    return log.fail("Failed to create the output file.", "filePath", target->path);
  return output.createIn(std::move(copy), target->leaf, target->path, log);
}

std::optional<platform::FileStatus> ExtractionFolder::existing(std::string_view name) const {
  LogNull quiet;
  const std::optional<std::string> relative = _qvFilePath::checkedJoin("", name, quiet);
  if (!relative) return std::nullopt;
  platform::Folder root;
  const platform::Folder* folder = &m_rootFolder;
  if (!m_rootFolder.isOpen()) {
    if (root.open(m_root.empty() ? "." : m_root)) return std::nullopt;
    folder = &root;
  }
  // The folders on the way, one name at a time from the root, as `folderFor` goes.
  std::vector<std::string_view> steps;
  for (size_t start = 0; start <= relative->size();) {
    const size_t end = std::min(relative->find('/', start), relative->size());
    const std::string_view step = std::string_view{*relative}.substr(start, end - start);
    if (!step.empty() && step != ".") steps.push_back(step);
    start = end + 1;
  }
  if (steps.empty()) return std::nullopt;
  platform::Folder child;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    bool made = false;
    platform::Folder next;
    if (folder->openChild(steps[i], false, next, made)) return std::nullopt;
    child = std::move(next);
    folder = &child;
  }
  platform::FileStatus status;
  if (folder->status(steps.back(), status)) return std::nullopt;
  return status;
}

bool ExtractionFolder::ensureRoot(LogBase& log) {
  if (m_rootFolder.isOpen()) return true;
  const std::string root = m_root.empty() ? "." : m_root;
  if (!FileSys::ensureDir(root, log)) return false;
  if (succeeded(m_rootFolder.open(root), log)) return true;
  return log.fail("Cannot open the directory.", "path", root);
}

// From the nearest folder held on the way, one name at a time. No link below the root is gone through,
// wherever it leads: one that leads back inside gives a file a second name, which the checks made on the
// first do not cover.
const platform::Folder* ExtractionFolder::folderFor(std::string_view named, LogBase& log) {
  if (!ensureRoot(log)) return nullptr;
  // An archive may name its folders through ".", as "./" or "./d/./e": each "." is the folder it stands in.
  std::string directory;
  for (size_t start = 0; start <= named.size();) {
    const size_t end = std::min(named.find('/', start), named.size());
    const std::string_view step = named.substr(start, end - start);
    if (!step.empty() && step != ".") {
      if (!directory.empty()) directory += '/';
      directory += step;
    }
    start = end + 1;
  }
  if (directory.empty()) return &m_rootFolder;
  if (const auto held = m_folders.find(directory); held != m_folders.end()) return &held->second;
  if (m_folders.size() >= maxHeldFolders) m_folders.clear();

  const platform::Folder* parent = &m_rootFolder;
  for (size_t end = 0; end != std::string_view::npos;) {
    end = directory.find('/', end + 1);
    std::string step{directory.substr(0, end)};
    if (const auto held = m_folders.find(step); held != m_folders.end()) {
      parent = &held->second;
      continue;
    }

    const std::string path = _qvFilePath::joinLocal(m_root, step);
    platform::Folder child;
    bool made = false;
    // Another process may make the same directory at the same moment: it is opened as found.
    const std::error_code error = parent->openChild(_qvFilePath::getLocalName(step), true, child, made);
    if (error == std::errc::too_many_symbolic_link_levels) {
      return log.fail("A folder on the way is a symbolic link: nothing is extracted through it.", "link",
                      path);
    }
    if (error) {
      m_directoryError = openErrorOf(error);
      m_error = error;
      (void)succeeded(error, log);
      return log.fail("Cannot create the directory.", "path", path);
    }
    parent = &m_folders.insert_or_assign(std::move(step), std::move(child)).first->second;
  }
  return parent;
}

}  // namespace quorvan
