#pragma once

#include <atomic>

#include "runtime/cls_base.h"

namespace quorvan {

class ClsSocket;

// `AuthAzureAD`: an access token of the client-credentials grant, from Azure AD's token endpoint, for a
// `Rest` object to send as a bearer token.
class ClsAuthAzureAD final : public ClsBase {
public:
  XString get_TenantId() const { return read(m_tenantId); }
  void put_TenantId(const XString& text) { write(m_tenantId, text); }
  XString get_ClientId() const { return read(m_clientId); }
  void put_ClientId(const XString& text) { write(m_clientId, text); }
  XString get_ClientSecret() const { return read(m_clientSecret); }
  void put_ClientSecret(const XString& text) { write(m_clientSecret, text); }
  XString get_Resource() const { return read(m_resource); }
  void put_Resource(const XString& text) { write(m_resource, text); }
  XString get_AccessToken() const { return read(m_accessToken); }
  void put_AccessToken(const XString& text) { write(m_accessToken, text); }
  bool get_Valid() const { return m_valid; }
  int get_NumSecondsRemaining() const;

  bool ObtainAccessToken(ClsSocket& connection, ProgressEvent* events);

private:
  XString read(const XString& field) const;
  void write(XString& field, const XString& text);

  XString m_tenantId;
  XString m_clientId;
  XString m_clientSecret = XString::secure();
  XString m_resource;
  XString m_accessToken = XString::secure();
  std::atomic<int64_t> m_lifetime = 0;
  std::atomic<bool> m_valid = false;
  std::atomic<int64_t> m_obtainedAt = 0;
};

// The lifetime that is left of a token obtained at `obtainedAt`, in seconds.
int secondsRemaining(bool valid, int64_t obtainedAt, int64_t lifetime);

}  // namespace quorvan
