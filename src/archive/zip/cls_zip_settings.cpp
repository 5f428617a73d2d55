/*
 * Keeps the archive-wide settings of a Zip object, which live in its ZipSystem and are guarded by
 * that system's lock. Names, patterns and levels are brought to one form on the way in, so later
 * lookups can compare them directly, and a getter may return something other than what was put.
 * SetCompressionLevel also changes the entries already present; the other setters here touch the
 * settings alone.
 */
#include "archive/zip/cls_zip.h"
#include "archive/zip/zip_call.h"
#include "basics/cls_string_array.h"
#include "core/string_ops.h"
#include "files/fs/file_path.h"

namespace quorvan {
namespace {

// Deflate64 can be read but has no encoder, so its name selects plain Deflate.
constexpr std::pair<std::string_view, zip::Method> zipxMethods[] = {
    {"deflate", zip::Method::Deflate}, {"deflate64", zip::Method::Deflate}, {"ppmd", zip::Method::Ppmd},
    {"lzma", zip::Method::Lzma},       {"bzip2", zip::Method::Bzip2},
};

// How the comment of an archive in one of the old encryption formats begins.
constexpr std::string_view legacyEncryptionMark = ";*.AZ-\r\n-#_#;";

// " .TXT " becomes "txt". Adding, removing and looking up must all go through here, or the same
// extension would not be found again.
std::string normalizeExtension(std::string_view extension) {
  std::string normal = toLowerAscii(trimmed(extension));
  removeAnyOf(normal, ".");
  return normal;
}

}  // namespace

std::optional<XString> ClsZip::get_Comment() const {
  CritSecExitor lock{*m_system};
  // A comment still marked as unread gives no value instead of an empty string, so the caller can
  // tell the two apart.
  if (m_system->settings.unreadComment) return std::nullopt;
  return m_system->settings.comment;
}

void ClsZip::put_Comment(const XString& comment) {
  CritSecExitor lock{*m_system};
  m_system->settings.comment = comment;
  // Without this, get_Comment would go on returning nothing although a comment has just been set.
  m_system->settings.unreadComment.reset();
}

int ClsZip::get_Encryption() const {
  // While PasswordProtect is on, that property alone tells of the encryption, and the kind reads
  // as 0.
  return get_PasswordProtect() ? 0 : static_cast<int>(get<&ZipSettings::encryption>());
}

void ClsZip::put_Encryption(int kind) {
  CritSecExitor lock{*m_system};
  ZipSettings& settings = m_system->settings;
  // Left in place, the mark would still label the archive as one in an old format after the kind
  // has changed. The whole comment goes, not just the mark.
  if (settings.comment.view().starts_with(legacyEncryptionMark)) settings.comment.clear();
  settings.encryption = ZipEncryption{kind};
}

void ClsZip::put_PasswordProtect(bool protect) {
  // Switching off what already reads as off must not touch the kind, or it would wipe out an
  // encryption for which PasswordProtect is false.
  if (protect == get_PasswordProtect()) return;
  put<&ZipSettings::encryption>(protect ? ZipEncryption::ZipCrypto : ZipEncryption::None);
}

void ClsZip::put_DecryptPassword(const XString& password) {
  CritSecExitor lock{*m_system};
  m_system->settings.decryptPassword.setFromUtf8(password);
}

void ClsZip::put_EncryptPassword(const XString& password) {
  CritSecExitor lock{*m_system};
  m_system->settings.encryptPassword.setFromUtf8(password);
}

void ClsZip::SetPassword(const XString& password) {
  put_DecryptPassword(password);
  put_EncryptPassword(password);
}

void ClsZip::put_ZipxDefaultAlg(const XString& name) {
  CritSecExitor lock{*m_system};
  ZipSettings& settings = m_system->settings;
  settings.zipxDefaultAlg = toLowerAscii(trimmed(name));
  for (const auto& [known, method] : zipxMethods) {
    // " LZMA " is stored as "lzma" and selects Method::Lzma. An unknown name is stored as well,
    // but the method chosen before stays in force.
    if (settings.zipxDefaultAlg.view() == known) settings.zipxMethod = method;
  }
}

int ClsZip::get_FileCount() const {
  CritSecExitor lock{*m_system};
  return std::ranges::count_if(m_system->entries(), [](auto& entry) { return !entry->isDirectory; });
}

int ClsZip::get_NumEntries() const {
  CritSecExitor lock{*m_system};
  return m_system->entries().size();
}

void ClsZip::SetCompressionLevel(int level) {
  ZipCall call{*this, *m_system, "SetCompressionLevel"};
  call.log().logDataLong("level", level);
  m_system->settings.level = std::clamp(level, 0, 9);
  for (const auto& entry : m_system->entries()) {
    entry->level = m_system->settings.level;
    // Level 0 means no compression, so the method follows. It does not follow back: after
    // SetCompressionLevel(0) and then SetCompressionLevel(6), the entries have level 6 but are
    // still Stored.
    if (entry->level == 0) entry->method = zip::Method::Stored;
  }
}

void ClsZip::AddNoCompressExtension(const XString& extension) {
  CritSecExitor lock{*m_system};
  m_system->settings.noCompressExtensions.insert(normalizeExtension(extension));
}

void ClsZip::RemoveNoCompressExtension(const XString& extension) {
  CritSecExitor lock{*m_system};
  const std::string normal = normalizeExtension(extension);
  // "*" removes all extensions. The erase below then finds an empty set and does nothing.
  if (normal == "*") m_system->settings.noCompressExtensions.clear();
  m_system->settings.noCompressExtensions.erase(normal);
}

bool ClsZip::IsNoCompressExtension(const XString& extension) {
  CritSecExitor lock{*m_system};
  return m_system->settings.noCompressExtensions.contains(normalizeExtension(extension));
}

void ClsZip::SetExclusions(ClsStringArray& patterns) {
  ZipCall call{*this, *m_system, "SetExclusions"};
  std::vector<std::string>& exclusions = m_system->settings.exclusions;
  // The new patterns replace the old ones; they are not added to them.
  exclusions.clear();
  for (const std::string_view pattern : patterns.strings()) {
    replaceChar(exclusions.emplace_back(pattern), '\\', '/');
    call.log().logData("exclusion", exclusions.back());
  }
}

Ref<ClsStringArray> ClsZip::GetExclusions() {
  ZipCall call{*this, *m_system, "GetExclusions"};
  const auto patterns = makeRef<ClsStringArray>();
  for (const std::string& pattern : m_system->settings.exclusions) patterns->appendUtf8(pattern);
  return patterns;
}

void ClsZip::ExcludeDir(const XString& name) {
  CritSecExitor lock{*m_system};
  // Only the last part of a path is kept: "C:\work\build\" excludes "build". The trailing
  // separators have to go first, since nothing follows the last of them.
  m_system->settings.excludedDirs.emplace_back(
      _qvFilePath::getFinalPathPart(trimmedRight(trimmed(name), "/\\")));
}

}  // namespace quorvan
