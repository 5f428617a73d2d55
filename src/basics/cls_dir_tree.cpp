#include "basics/cls_dir_tree.h"

#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsDirTree::ClsDirTree() : m_baseDir{FileSys::getCurrentDir()} {}

XString ClsDirTree::get_BaseDir() const {
  const CritSecExitor lock{*this};
  return m_baseDir;
}

void ClsDirTree::put_BaseDir(const XString& path) {
  const CritSecExitor lock{*this};
  m_baseDir = _qvFilePath::getFullPath(path);
}

bool ClsDirTree::get_DoneIterating() const {
  const CritSecExitor lock{*this};
  return !m_walk;
}

XString ClsDirTree::get_FullPath() {
  const MethodFrame call{*this, "FullPath"};
  return m_walk ? m_walk->fullPath() : "";
}

XString ClsDirTree::get_FullUncPath() {
  const MethodFrame call{*this, "FullUncPath"};
  return m_walk ? m_walk->fullPath() : "";
}

XString ClsDirTree::get_RelativePath() {
  const MethodFrame call{*this, "RelativePath"};
  return m_walk ? m_walk->relativePath() : "";
}

bool ClsDirTree::get_IsDirectory() const {
  const CritSecExitor lock{*this};
  return m_walk && m_walk->isDirectory();
}

int ClsDirTree::get_FileSize32() const {
  const int64_t size = get_FileSize64();
  return size > INT32_MAX ? 0 : static_cast<int>(size);
}

int64_t ClsDirTree::get_FileSize64() const {
  const CritSecExitor lock{*this};
  return m_walk ? static_cast<int64_t>(m_walk->fileSize()) : 0;
}

bool ClsDirTree::BeginIterate() {
  MethodFrame call{*this, "BeginIterate"};
  call.log().logData("baseDir", m_baseDir);

  if (m_baseDir.empty()) m_baseDir = FileSys::getCurrentDir();
  m_walk.emplace(m_baseDir);
  return call.finish(advance());
}

bool ClsDirTree::AdvancePosition() {
  const LightFrame call{*this, "AdvancePosition"};
  return advance();
}

bool ClsDirTree::advance() {
  if (m_walk && !m_walk->advance(m_recurse)) m_walk.reset();
  return m_walk.has_value();
}

}  // namespace quorvan
