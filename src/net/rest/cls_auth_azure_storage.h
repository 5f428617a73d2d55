#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

class HttpFields;

// `AuthAzureStorage`: the account and key with which a `Rest` object signs its requests to Azure Storage,
// by the SharedKey or SharedKeyLite scheme.
class ClsAuthAzureStorage final : public ClsBase {
public:
  XString get_AccessKey() const { return read(m_accessKey); }
  void put_AccessKey(const XString& text) { write(m_accessKey, text); }
  XString get_Account() const { return read(m_account); }
  void put_Account(const XString& text) { write(m_account, text); }
  XString get_Scheme() const { return read(m_scheme); }
  void put_Scheme(const XString& text) { write(m_scheme, text); }
  XString get_Service() const { return read(m_service); }
  void put_Service(const XString& text) { write(m_service, text); }
  XString get_XMsVersion() const { return read(m_xMsVersion); }
  void put_XMsVersion(const XString& text) { write(m_xMsVersion, text); }

  // Sets x-ms-date, x-ms-version and Authorization for a request to `target`, the path with its query.
  [[nodiscard]] bool sign(std::string_view verb, std::string_view target, uint64_t bodySize,
                          std::string_view contentMd5, HttpFields& fields, LogBase& log);

private:
  XString read(const XString& field) const;
  void write(XString& field, const XString& text);
  std::string canonicalizedResource(std::string_view target) const;

  XString m_scheme;
  XString m_service;
  XString m_accessKey = XString::secure();
  XString m_account;
  XString m_xMsVersion = "2014-02-14";
};

}  // namespace quorvan
