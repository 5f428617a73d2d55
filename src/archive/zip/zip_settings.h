#pragma once

#include <set>
#include <string>
#include <vector>

#include "archive/zip/zip_record.h"
#include "core/xstring.h"
#include "text/convert/code_page.h"

namespace quorvan {

// Scripts see the numbers. Those from 1 to 3 name formats that are not supported.
enum class ZipEncryption { None = 0, Aes = 4, ZipCrypto = 5 };

// The properties of a `Zip`, which its entries share.
struct ZipSettings {
  static constexpr int defaultLevel = 6;

  uint8_t aesStrength() const { return keyLength == 256 ? 3 : keyLength == 192 ? 2 : 1; }

  XString fileName = "unnamed.zip";
  XString comment;
  // A read archive comment whose bytes are text neither in UTF-8 nor in `oemCodePage`: `Comment` reads null,
  // and a write keeps the bytes.
  std::optional<std::string> unreadComment;
  XString tempDir = ".";
  int oemCodePage = codepage::kOem;
  bool caseSensitive = false;
  bool ignoreAccessDenied = true;

  ZipEncryption encryption = ZipEncryption::None;
  int keyLength = 128;
  XString decryptPassword = XString::secure();
  XString encryptPassword = XString::secure();
  XString pwdProtCharset = "ansi";

  XString appendFromDir = ".";
  XString pathPrefix;
  bool discardPaths = false;
  bool clearArchiveAttribute = false;
  std::vector<std::string> exclusions;
  std::vector<std::string> excludedDirs;

  int level = defaultLevel;
  bool textFlag = false;
  bool zipx = false;
  XString zipxDefaultAlg = "deflate";
  zip::Method zipxMethod = zip::Method::Deflate;
  std::set<std::string> noCompressExtensions{"zip", "gif", "jpg", "gz",  "rar", "jar",
                                             "tgz", "bz2", "z",   "rpm", "msi", "png"};

  bool overwriteExisting = true;
  bool clearReadOnlyAttr = false;
};

}  // namespace quorvan
