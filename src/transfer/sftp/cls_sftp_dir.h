#pragma once

#include <vector>

#include "core/file_matching_spec.h"
#include "runtime/cls_base.h"
#include "transfer/sftp/sftp_entry.h"

namespace quorvan {

class ClsSFtpFile;

// What a directory read keeps of the names that the server sends.
struct SftpNameFilter {
  bool keepDots = false;
  std::string charset;  // of the names on the wire; empty for UTF-8
  PatternList mustMatch;
  PatternList mustNotMatch;
};

// The script's `SFtpDir`: the entries of one remote directory, in the order received or sorted.
class ClsSFtpDir final : public ClsBase {
public:
  int get_NumFilesAndDirs() const { return static_cast<int>(m_entries.size()); }
  XString get_OriginalPath() const { return m_listedPath; }
  void setOriginalPath(std::string_view path) { m_listedPath = path; }

  std::optional<XString> GetFilename(int index) const;
  Ref<ClsSFtpFile> GetFileObject(int index);
  void Sort(const XString& field, bool ascending);

  // Appends the entries of one NAME reply, whose body starts after the request id. True when all of it was
  // read; the entries before a failure stay. `count` is the number that the reply announced.
  [[nodiscard]] bool loadSshFxpName(bool quiet, uint32_t version, const SftpNameFilter& filter, ByteView body,
                                    uint32_t& count, LogBase& log);

  const std::vector<_qvSFtpFile>& entries() const { return m_entries; }

  // The text form: the entries' own, joined by commas.
  std::string serialize() const;
  void unserialize(std::string_view text, LogBase& log);

  size_t getMemoryUsage() const override;

private:
  std::vector<_qvSFtpFile> m_entries;
  std::string m_listedPath;
};

}  // namespace quorvan
