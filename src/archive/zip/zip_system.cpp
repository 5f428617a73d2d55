#include "archive/zip/zip_system.h"

#include <algorithm>
#include <map>
#include <span>

#include "archive/zip/zip_directory.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/wildcard.h"
#include "docmodel/xml/xml_writer.h"
#include "files/io/memory_data.h"
#include "text/convert/case_mapping.h"

namespace quorvan {
namespace {

// Deeper directories are listed as part of the name, since every level is indented further.
constexpr int maxListedDepth = 256;

// Each entry's data ends where the next local header, or the directory, begins; entries that share a header
// get no room at all.
void limitData(std::span<const std::shared_ptr<ZipEntry>> entries, uint64_t directoryStart) {
  std::vector<uint64_t> offsets;
  offsets.reserve(entries.size() + 1);
  for (const auto& entry : entries) offsets.push_back(entry->record.localOffset);
  offsets.push_back(directoryStart);
  std::ranges::sort(offsets);

  for (const auto& entry : entries) {
    const uint64_t own = entry->record.localOffset;
    const auto [first, next] = std::equal_range(offsets.begin(), offsets.end(), own);
    const bool isShared = next - first > 1;
    entry->dataLimit = isShared ? own : next == offsets.end() ? UINT64_MAX : *next;
  }
}

std::string withSlashes(std::string_view name) {
  std::string result{name};
  replaceChar(result, '\\', '/');
  return result;
}

}  // namespace

bool ZipSystem::load(const std::shared_ptr<MemoryData>& image, LogBase& log) {
  const std::optional<zip::DirectoryLocation> location = zip::DirectoryLocation::find(*image, log);
  if (!location) return log.fail("Failed to get central dir locations.");
  // The comment is the archive's own, none included. One that cannot be read costs no entry.
  settings.comment.clear();
  settings.unreadComment.reset();
  if (!location->comment.empty()) {
    const std::optional<std::string> comment =
        decodeArchiveComment(location->comment, settings.oemCodePage, log);
    if (comment) {
      settings.comment = *comment;
    } else {
      log.logError("Comment is null, and a write keeps the comment's bytes; the entries are read.");
      settings.unreadComment = location->comment;
    }
  }

  const uint64_t start = location->offset + location->prefixSize;
  const std::optional<ByteView> directory = image->getMemData64(start, location->size, log);
  if (!directory) return false;

  ByteReader in{*directory};
  const size_t first = m_entries.size();
  for (uint64_t index = 0; index < location->entryCount; ++index) {
    const uint64_t position = start + in.position();
    std::optional<zip::Record> record = zip::Record::readCentral(in, log);
    if (!record) {
      log.logDataLong("index", index);
      log.logDataLong("filePos", position);
      return false;
    }
    record->localOffset += location->prefixSize;
    std::optional<ZipEntry> entry =
        ZipEntry::fromRecord(std::move(*record), image, settings.oemCodePage, log);
    if (!entry) {
      log.logDataLong("index", index);
      return false;
    }
    append(std::move(*entry));
  }
  limitData(std::span{m_entries}.subspan(first), start);
  return true;
}

bool ZipSystem::loadFile(std::string_view path, LogBase& log) {
  log.logData("zipPath", path);
  const auto image = std::make_shared<MemoryData>();
  return image->setDataFromFile(path, log) && load(image, log);
}

void ZipSystem::clear() {
  m_entries.clear();
  m_idsByName.clear();
  m_mappedEncryption = ZipEncryption::None;
  m_hasOldPassword = false;
}

ZipEntry& ZipSystem::append(ZipEntry entry) {
  entry.id = ++m_lastId;
  return *m_entries.emplace_back(std::make_shared<ZipEntry>(std::move(entry)));
}

ZipEntry& ZipSystem::appendNew(ZipEntry::Kind kind, std::string_view name) {
  ZipEntry entry;
  entry.kind = kind;
  entry.isDirectory = kind == ZipEntry::Kind::Directory;
  entry.setName(name);
  entry.modified = QuorvanFileTime::getCurrentGmt().unixTime;
  if (settings.zipx) entry.method = settings.zipxMethod;
  return append(std::move(entry));
}

ZipSystem::Entries::const_iterator ZipSystem::firstFrom(int id) const {
  return std::partition_point(m_entries.begin(), m_entries.end(),
                              [&](auto& entry) { return entry->id < id; });
}

bool ZipSystem::remove(int id) {
  if (!findById(id)) return false;
  m_entries.erase(firstFrom(id));
  return true;
}

void ZipSystem::rename(ZipEntry& entry, std::string_view name) {
  entry.setName(name);
  m_idsByName.clear();
  m_lastIndexedId = 0;
}

ZipEntry* ZipSystem::findById(int id) const {
  const auto found = firstFrom(id);
  return found != m_entries.end() && (*found)->id == id ? found->get() : nullptr;
}

ZipEntry* ZipSystem::findByName(std::string_view name) {
  for (auto entry = firstFrom(m_lastIndexedId + 1); entry != m_entries.end(); ++entry) {
    m_idsByName[CaseMapping::toLower((*entry)->name)].push_back((*entry)->id);
  }
  m_lastIndexedId = m_lastId;

  const std::string wanted = withSlashes(name);
  const auto candidates = m_idsByName.find(CaseMapping::toLower(wanted));
  if (candidates == m_idsByName.end()) return nullptr;

  for (const int id : candidates->second) {
    ZipEntry* entry = findById(id);
    if (entry && (!settings.caseSensitive || entry->name == wanted)) return entry;
  }
  return nullptr;
}

ZipEntry* ZipSystem::findNextMatching(int afterId, std::string_view pattern) const {
  const std::string wanted = withSlashes(pattern);
  const auto found = std::find_if(firstFrom(afterId + 1), m_entries.end(), [&](auto& entry) {
    return wildcardMatch(entry->name, wanted, Case::Ignore);
  });
  return found == m_entries.end() ? nullptr : found->get();
}

const ZipEntry* ZipSystem::firstFile() const {
  const auto found = std::ranges::find_if(m_entries, [](auto& entry) { return !entry->isDirectory; });
  return found == m_entries.end() ? nullptr : found->get();
}

void ZipSystem::forgetAdoptedEncryption() {
  if (m_mappedEncryption == ZipEncryption::None || settings.encryption != m_mappedEncryption) return;
  if (m_mappedEncryption == ZipEncryption::Aes && settings.aesStrength() == m_mappedStrength)
    settings.keyLength = ZipSettings{}.keyLength;
  settings.encryption = ZipEncryption::None;
}

void ZipSystem::adoptEncryption() {
  const ZipEntry* file = firstFile();
  settings.encryption = ZipEncryption::None;
  if (file && file->record.aes) {
    settings.encryption = ZipEncryption::Aes;
    settings.keyLength = file->record.aes->keyBits();
  } else if (file && file->record.usesZipCrypto()) {
    settings.encryption = ZipEncryption::ZipCrypto;
  }
  m_mappedEncryption = settings.encryption;
  m_mappedStrength = settings.aesStrength();
}

bool ZipSystem::isPasswordChanged() const {
  return !settings.encryptPassword.isEmpty() && !settings.decryptPassword.isEmpty() &&
         settings.encryptPassword.view() != settings.decryptPassword.view();
}

bool ZipSystem::isEncryptionChanged() const {
  if (settings.encryption != m_mappedEncryption) return true;
  if (settings.encryption == ZipEncryption::None) return false;
  if (settings.encryption == ZipEncryption::Aes && settings.aesStrength() != m_mappedStrength) return true;
  return m_hasOldPassword || isPasswordChanged();
}

void ZipSystem::adoptEncryptPassword() {
  m_hasOldPassword |= isPasswordChanged();
  if (!settings.encryptPassword.isEmpty()) settings.decryptPassword.setFromUtf8(settings.encryptPassword);
}

std::string ZipSystem::directoryAsXml() const {
  const TreeNodeRef root = TreeNode::createRoot("zip_contents");
  std::map<std::pair<TreeNode*, std::string_view>, TreeNode*> directories;

  for (const auto& entry : m_entries) {
    TreeNode* parent = &*root;
    const auto enter = [&](std::string_view name) {
      TreeNode*& child = directories[{parent, name}];
      if (!child) {
        child = &parent->appendNewChild("dir");
        child->editAttributes().addAttribute("name", std::string{name});
      }
      parent = child;
    };

    std::string_view rest = entry->name;
    if (rest.ends_with('/')) rest.remove_suffix(1);
    for (int depth = 0; depth < maxListedDepth && containsChar(rest, '/'); ++depth) {
      enter(rest.substr(0, rest.find('/')));
      rest.remove_prefix(rest.find('/') + 1);
    }

    if (entry->isDirectory) {
      enter(rest);
    } else {
      parent->appendNewChild("file", rest);
    }
  }
  return createXml(*root);
}

}  // namespace quorvan
