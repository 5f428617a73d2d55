/*
 * Holds the settings of a TAR object and the list of sources that it will pack. String settings go
 * through `read` and `store`, which keep the object's lock while they copy. Files and directory
 * roots are only recorded here; `writeArchive` goes through them later, so an archive gets what
 * they contain at that time. A directory root is checked when it is added, a single file is not.
 */
#include "archive/tar/cls_tar.h"

#include "core/ascii.h"
#include "files/fs/file_sys.h"
#include "platform/host.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsTar::ClsTar() {
  m_write.userName = m_write.groupName = platform::getUserName();
}

XString ClsTar::read(const std::string& setting) const {
  CritSecExitor lock{*this};
  return setting;
}

void ClsTar::store(std::string& setting, std::string_view value) {
  CritSecExitor lock{*this};
  setting = value;
}

XString ClsTar::get_WriteFormat() const {
  CritSecExitor lock{*this};
  if (m_write.format == TarFormat::Pax) return "pax";
  return m_write.format == TarFormat::Ustar ? "ustar" : "gnu";
}

// The name is trimmed and lower-cased first, so "POSIX" selects Pax. A name that is none of the
// four compared here gives Gnu without an error, and the getter then answers "gnu".
void ClsTar::put_WriteFormat(const XString& name) {
  CritSecExitor lock{*this};
  const std::string format = toLowerAscii(trimmed(name));
  m_write.format = TarFormat::Gnu;
  if (format == "pax" || format == "posix") m_write.format = TarFormat::Pax;
  if (format == "ustar" || format == "star") m_write.format = TarFormat::Ustar;
}

void ClsTar::put_DirPrefix(const XString& prefix) {
  store(m_sources.prefix, trimmedRight(prefix, "/"));
}

int ClsTar::get_NumDirRoots() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_sources.roots.size());
}

// The empty second value makes `Sources::forEach` derive the name in the archive from the path. A
// path that does not exist is accepted here and fails the later write, unless the selection
// excludes it.
bool ClsTar::AddFile(const XString& path) {
  LightFrame call{*this, "AddFile"};
  m_sources.files.push_back({path.getUtf8(), std::nullopt});
  return true;
}

bool ClsTar::AddFile2(const XString& path, const XString& pathInTar) {
  LightFrame call{*this, "AddFile2"};
  m_sources.files.push_back({path.getUtf8(), pathInTar.getUtf8()});
  return true;
}

bool ClsTar::AddDirRoot(const XString& path) {
  MethodFrame call{*this, "AddDirRoot"};
  return call.finish(addDirRoot({}, path, call.log()));
}

bool ClsTar::AddDirRoot2(const XString& prefix, const XString& path) {
  MethodFrame call{*this, "AddDirRoot2"};
  call.log().logData("pathPrefix", prefix);
  return call.finish(addDirRoot(prefix, path, call.log()));
}

bool ClsTar::addDirRoot(std::string_view prefix, std::string_view path, LogBase& log) {
  log.logData("dirPath", path);
  const std::optional<platform::FileStatus> status = FileSys::getStatus(path, log);
  if (!status) return false;
  if (status->kind != platform::FileKind::Directory) return log.fail("Not a directory.");

  m_sources.roots.push_back({std::string{prefix}, std::string{path}});
  return true;
}

// Indexes start at 0: with two roots, 0 and 1 are valid, while -1 and 2 fail.
std::optional<XString> ClsTar::GetDirRoot(int index) {
  MethodFrame call{*this, "GetDirRoot"};
  if (index < 0 || index >= get_NumDirRoots()) {
    call.log().logDataLong("index", index);
    return call.fail("Index out of range");
  }
  return call.finish(std::optional<XString>{m_sources.roots[index].path});
}

// `DirPrefix` and the write settings stay as they are.
bool ClsTar::ClearDirRootsAndFiles() {
  LightFrame call{*this, "ClearDirRootsAndFiles"};
  m_sources.files.clear();
  m_sources.roots.clear();
  return true;
}

}  // namespace quorvan
