#pragma once

#include "files/fs/directory_walker.h"
#include "runtime/cls_base.h"

namespace quorvan {

// The script's `DirTree`: a DirectoryWalker whose current entry is shown as properties.
class ClsDirTree final : public ClsBase {
public:
  ClsDirTree();

  // Kept as a full path. A change takes effect at the next `BeginIterate`.
  XString get_BaseDir() const;
  void put_BaseDir(const XString& path);

  bool get_Recurse() const { return m_recurse; }
  void put_Recurse(bool recurse) { m_recurse = recurse; }

  bool get_DoneIterating() const;

  // Empty, false or 0 while there is no current entry.
  XString get_FullPath();
  XString get_FullUncPath();
  XString get_RelativePath();
  bool get_IsDirectory() const;
  int get_FileSize32() const;
  int64_t get_FileSize64() const;

  // Both tell whether there is an entry.
  bool BeginIterate();
  bool AdvancePosition();

private:
  bool advance();

  std::string m_baseDir;
  std::atomic<bool> m_recurse = true;
  std::optional<DirectoryWalker> m_walk;  // present exactly while there is a current entry
};

}  // namespace quorvan
