/*
 * Keeps the entries of a remote directory listing, fills them from SFTP NAME messages and hands
 * them out by index. loadSshFxpName reads one message body and appends the entries that pass the
 * filter, so several messages can build up one listing. Sort puts the list in a new order, which
 * changes the entry that an index given to GetFilename or GetFileObject refers to. serialize and
 * unserialize turn the list into comma-separated text and back, with two fields to an entry.
 */
#include "transfer/sftp/cls_sftp_dir.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "pki/keys/ssh_message.h"
#include "runtime/method_frame.h"
#include "transfer/sftp/cls_sftp_file.h"

namespace quorvan {
namespace {

enum class SortKey { Name, NameNoCase, Size, Modified, Accessed, Created };

// The first word that the field names decides, in this order.
constexpr std::pair<std::string_view, SortKey> sortWords[] = {
    {"lastMod", SortKey::Modified}, {"nocase", SortKey::NameNoCase}, {"size", SortKey::Size},
    {"lastAcc", SortKey::Accessed}, {"create", SortKey::Created},
};

// Case does not matter, and a field that contains none of the words sorts by name.
// "FilenameNoCase" gives NameNoCase, while "filename" gives Name.
SortKey sortKeyOf(std::string_view field) {
  for (const auto& [word, key] : sortWords) {
    if (containsSubstringNoCase(field, word)) return key;
  }
  return SortKey::Name;
}

// A time that the server did not send counts as now, as the entry's own properties show it.
int64_t sortTime(const SFtpFileAttr& attrs, SftpTime which, int64_t now) {
  return attrs.getUnixTime(which).value_or(now);
}

}  // namespace

std::optional<XString> ClsSFtpDir::GetFilename(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return std::nullopt;
  return XString{m_entries[index].filename};
}

Ref<ClsSFtpFile> ClsSFtpDir::GetFileObject(int index) {
  const LightFrame call{*this, "GetFileObject"};
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
  auto file = makeRef<ClsSFtpFile>();
  file->setFromEntry(m_entries[index]);
  return file;
}

void ClsSFtpDir::Sort(const XString& field, bool ascending) {
  const LightFrame call{*this, "Sort"};
  const SortKey key = sortKeyOf(field);
  // Taken once for the whole sort, so that all entries without a time get the same key and compare
  // as equal.
  const int64_t now = QuorvanFileTime::getCurrentGmt().unixTime;

  // Each key is worked out once.
  struct Keyed {
    std::string text;
    int64_t number = 0;
    size_t index = 0;
  };
  std::vector<Keyed> keyed(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const _qvSFtpFile& entry = m_entries[i];
    Keyed& k = keyed[i];
    k.index = i;
    switch (key) {
      case SortKey::Name: k.text = entry.filename; break;
      case SortKey::NameNoCase: k.text = toLowerAscii(entry.filename); break;
      case SortKey::Size: k.number = static_cast<int64_t>(entry.attrs.size); break;
      case SortKey::Modified: k.number = sortTime(entry.attrs, SftpTime::Modify, now); break;
      case SortKey::Accessed: k.number = sortTime(entry.attrs, SftpTime::Access, now); break;
      case SortKey::Created: k.number = sortTime(entry.attrs, SftpTime::Create, now); break;
    }
  }

  const bool byText = key == SortKey::Name || key == SortKey::NameNoCase;
  // Descending order swaps the operands rather than negating the result, because std::sort needs
  // equal keys to compare false both ways. Entries with equal keys may end up in any order.
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const Keyed& first = ascending ? a : b;
    const Keyed& second = ascending ? b : a;
    return byText ? first.text < second.text : first.number < second.number;
  });

  std::vector<_qvSFtpFile> sorted;
  sorted.reserve(m_entries.size());
  // The sorted indexes still refer to the old order, and each occurs once, so no entry is moved
  // from twice.
  for (const Keyed& k : keyed) sorted.push_back(std::move(m_entries[k.index]));
  m_entries = std::move(sorted);
}

// On failure false is returned, but entries already appended stay in m_entries. count receives the
// number stated in the message, including entries that the filter drops.
bool ClsSFtpDir::loadSshFxpName(bool quiet, uint32_t version, const SftpNameFilter& filter, ByteView body,
                                uint32_t& count, LogBase& log) {
  const LogContextExitor context{log, "loadSshFxpName"};
  ByteReader in{body};
  count = in.u32();
  if (!in.ok()) return log.fail("Failed to parse count in FXP Name message.");
  if (log.isVerbose() && !quiet) log.logDataLong("count", count);

  // Never reserve from the count: it is only what the server claims.
  for (uint32_t index = 0; index < count; ++index) {
    const std::string_view rawName = SshMessage::parseString(in);
    if (!in.ok()) {
      return log.fail("Failed to parse Nth filename in FXP Name message", "index", index);
    }
    if (log.isVerbose() && !quiet) log.logData("filename", rawName);

    // Up to version 3 a long name stands between the filename and the attributes. It is used only
    // for the log, but must be read to reach what follows.
    if (version <= 3) {
      const std::string_view longName = SshMessage::parseString(in);
      if (!in.ok()) {
        return log.fail("Failed to parse Nth long filename in FXP Name message.", "index", index);
      }
      if (log.isVerbose() && !quiet) log.logData("longFilename", longName);
    }

    _qvSFtpFile entry;
    // Unpacked before the filter is applied, since skipping an entry earlier would leave the
    // reader in the middle of it.
    if (!entry.attrs.unpackFileAttr(version, in, log)) {
      return log.fail("Failed to unpack Nth ATTRS in FXP Name message.", "index", index);
    }

    // An empty must-match pattern lets every name through. Both patterns are tested against the
    // name as the server sent it, before any charset conversion.
    if (!filter.mustMatch.empty() && !filter.mustMatch.matches(rawName)) {
      if (log.isVerbose()) log.logInfo("Skipping because of must-match pattern.");
      continue;
    }
    if (filter.mustNotMatch.matches(rawName)) {
      if (log.isVerbose()) log.logInfo("Skipping because of must-not-match pattern.");
      continue;
    }
    if (!filter.keepDots && (rawName == "." || rawName == "..")) continue;

    if (filter.charset.empty()) {
      entry.filename = rawName;
    } else {
      // A name that is not text in the charset fails the listing rather than standing for another name.
      const std::optional<XString> name = ClsBase::charsetBytesToText(filter.charset, asBytes(rawName), log);
      if (!name) return log.fail("A name in the listing cannot be read in FilenameCharset.", "index", index);
      entry.filename = name->getUtf8();
    }
    m_entries.push_back(std::move(entry));
  }
  return true;
}

std::string ClsSFtpDir::serialize() const {
  std::string text;
  for (const _qvSFtpFile& entry : m_entries) {
    if (!text.empty()) text += ',';
    text += entry.serialize();
  }
  return text;
}

void ClsSFtpDir::unserialize(std::string_view text, LogBase& log) {
  const LogContextExitor context{log, "unserialize"};
  std::vector<std::string_view> fields;
  // An empty text gives no fields, while a comma at the end gives an empty last one. Without a
  // further comma, find returns npos, which min cuts to the text's length, and the next start ends
  // the loop.
  for (size_t start = 0; !text.empty() && start <= text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  // Fields are taken in pairs: "a,b,c,d" gives the entries "a,b" and "c,d", and an odd field at
  // the end is ignored. Entries are added to those already present.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    _qvSFtpFile entry;
    (void)entry.unserialize(std::string{fields[i]} + ',' + std::string{fields[i + 1]}, log);
    m_entries.push_back(std::move(entry));
  }
}

size_t ClsSFtpDir::getMemoryUsage() const {
  // Counts the reserved slots, including unused ones, but not the memory that the entries hold
  // outside the vector.
  return m_entries.capacity() * sizeof(_qvSFtpFile);
}

}  // namespace quorvan
