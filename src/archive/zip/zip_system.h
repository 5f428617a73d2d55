#pragma once

#include <unordered_map>
#include <vector>

#include "archive/zip/zip_entry.h"
#include "core/ref_counted_object.h"

namespace quorvan {

// The entries and settings that a `Zip` shares with its `ZipEntry` objects, which hold its lock to use it.
// A callback may change it at any time, so an operation that reports progress works on copies of the entries.
class ZipSystem final : public RefCountedObject {
public:
  using Entries = std::vector<std::shared_ptr<ZipEntry>>;

  // Both add the entries of an archive to the list. After a failure, those before the fault are there.
  [[nodiscard]] bool load(const std::shared_ptr<MemoryData>& image, LogBase& log);
  [[nodiscard]] bool loadFile(std::string_view path, LogBase& log);
  void clear();

  // In the order of their ids.
  const Entries& entries() const { return m_entries; }
  ZipEntry& append(ZipEntry entry);
  ZipEntry& appendNew(ZipEntry::Kind kind, std::string_view name);
  bool remove(int id);
  void rename(ZipEntry& entry, std::string_view name);

  // Null when there is none.
  ZipEntry* findById(int id) const;
  ZipEntry* findByName(std::string_view name);
  ZipEntry* findNextMatching(int afterId, std::string_view pattern) const;
  const ZipEntry* firstFile() const;

  // Takes the encryption settings from the first file, and notes them as those of the mapped entries.
  void adoptEncryption();
  // Back to no encryption, where the settings are still those taken from the mapped entries.
  void forgetAdoptedEncryption();
  bool isEncryptionChanged() const;
  // After a write, the archive can be read with the password that it was given.
  void adoptEncryptPassword();

  std::string directoryAsXml() const;

  ZipSettings settings;

private:
  Entries::const_iterator firstFrom(int id) const;
  bool isPasswordChanged() const;

  Entries m_entries;
  int m_lastId = 0;

  // Names in lower case, indexed when they are first asked for. Ids of removed entries may remain.
  std::unordered_map<std::string, std::vector<int>> m_idsByName;
  int m_lastIndexedId = 0;

  ZipEncryption m_mappedEncryption = ZipEncryption::None;
  uint8_t m_mappedStrength = 0;
  bool m_hasOldPassword = false;
};

}  // namespace quorvan
