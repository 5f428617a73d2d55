/*
 * Holds the settings and the result of a service account's token request. The text properties go
 * through `read` and `write`, which take the object's lock, while the numbers and the valid flag
 * are atomics that their getters read without it. The application sets a key, a scope and, where
 * needed, an address, calls `ObtainAccessToken`, and then reads the token and its remaining time.
 */
#pragma once

#include <atomic>

#include "runtime/cls_base.h"

namespace quorvan {

class ClsPfx;
class ClsPrivateKey;
class ClsSocket;

// `AuthGoogle`: an access token for a service account, got with a JWT signed by its key (RFC 7523), for a
// `Rest` object to send as a bearer token.
class ClsAuthGoogle final : public ClsBase {
public:
  // Both are defaulted in the .cpp, where `ClsPfx` is a complete type; here it is only declared,
  // and `m_p12` holds a reference to one.
  ClsAuthGoogle();
  ~ClsAuthGoogle() override;

  XString get_EmailAddress() const { return read(m_emailAddress); }
  void put_EmailAddress(const XString& text) { write(m_emailAddress, text); }
  XString get_SubEmailAddress() const { return read(m_subEmailAddress); }
  void put_SubEmailAddress(const XString& text) { write(m_subEmailAddress, text); }
  XString get_Scope() const { return read(m_scope); }
  void put_Scope(const XString& text) { write(m_scope, text); }
  XString get_JsonKey() const { return read(m_jsonKey); }
  void put_JsonKey(const XString& text) { write(m_jsonKey, text); }
  XString get_AccessToken() const { return read(m_accessToken); }
  void put_AccessToken(const XString& text) { write(m_accessToken, text); }
  int get_ExpireNumSeconds() const { return m_expireNumSeconds; }
  void put_ExpireNumSeconds(int seconds) {
    // Keeps the lifetime within 1 to 3600 seconds: 0 becomes 1, and 7200 becomes 3600.
    m_expireNumSeconds = seconds < 1 ? 1 : seconds > 3600 ? 3600 : seconds;
  }
  int get_Iat() const { return static_cast<int>(m_iat); }
  // Stored unsigned, so a time past 2147483647 can be passed as a negative int: -2147483648 is
  // kept as 2147483648, and the getter gives the negative number back.
  void put_Iat(int seconds) { m_iat = static_cast<uint32_t>(seconds); }
  bool get_Valid() const { return m_valid; }
  int get_NumSecondsRemaining() const;

  bool SetP12(ClsPfx& pfx);
  Ref<ClsPfx> GetP12();
  bool ObtainAccessToken(ClsSocket& connection, ProgressEvent* events);

private:
  XString read(const XString& field) const;
  void write(XString& field, const XString& text);
  Ref<ClsPrivateKey> signingKey(std::string& email, LogBase& log);

  XString m_emailAddress;
  XString m_subEmailAddress;
  XString m_scope;
  XString m_accessToken = XString::secure();
  std::atomic<int> m_expireNumSeconds = 3600;
  // 0 stands for no fixed time; the clock is then read at each request.
  std::atomic<uint32_t> m_iat = 0;
  // Used only while `m_jsonKey` is empty.
  Ref<ClsPfx> m_p12;
  XString m_jsonKey = XString::secure();
  std::atomic<bool> m_valid = false;
  std::atomic<int64_t> m_obtainedAt = 0;
};

}  // namespace quorvan
