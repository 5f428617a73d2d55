#pragma once

#include "crypto/secure/secure_data.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsStringBuilder;

// `SecureString`: a text that is in the clear only for the length of a call. It shows no log, so it keeps
// none.
class ClsSecureString final : public ClsBase {
public:
  // For the methods that take a password, or give one. The text wipes itself.
  std::optional<XString> getSecStringX(LogBase& log) const;
  [[nodiscard]] bool appendSecStr(std::string_view text, LogBase& log);

  XString get_MaintainHash() const;
  void put_MaintainHash(const XString& algorithm);
  bool get_ReadOnly() const { return m_readOnly; }
  void put_ReadOnly(bool readOnly) { m_readOnly = readOnly; }

  std::optional<XString> Access() const;
  bool Append(const XString& text);
  bool AppendSecure(const ClsSecureString& other);
  bool LoadFile(const XString& path, const XString& charset);

  // Wipes the builder.
  bool AppendSb(ClsStringBuilder& text);

  std::optional<XString> HashVal(const XString& encoding) const;
  bool VerifyHash(const XString& hashVal, const XString& encoding);
  bool SecStrEquals(const ClsSecureString& other) const;

private:
  std::optional<DataBuffer> digest() const;

  qvSecureString m_secret;
  XString m_hashName;
  std::atomic<bool> m_readOnly = false;
};

}  // namespace quorvan
