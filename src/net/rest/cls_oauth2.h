/*
 * Holds the settings, tokens and progress of an OAuth 2.0 login that two threads work on together:
 * the application's and the one that serves the browser's redirect. Texts go through `read` and
 * `write`, while flags and numbers are atomics that their accessors use directly. `StartAuth`
 * begins a login, `Monitor` waits for it, and `Cancel` ends it by a flag that `CancelEvent` passes
 * on to the waits of the thread. The token requests go through a `ClsRest`.
 */
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/string_pair.h"
#include "runtime/cls_base.h"
#include "runtime/progress_event.h"

namespace quorvan {

class ClsRest;
class ClsSocket;

// `OAuth2`: the authorization-code flow of a desktop application (RFC 6749, with PKCE of RFC 7636). The
// browser is sent to the authorization URL; a listener on this machine takes its redirect on a thread of its
// own and exchanges the code for tokens.
class ClsOAuth2 final : public ClsBase {
public:
  ClsOAuth2();
  ~ClsOAuth2() override;

  // The listener thread updates the object while `Monitor` waits, so each member takes the lock itself.
  bool managesOwnLock() const override { return true; }

  // Text properties, each trimmed of blanks when set unless said otherwise.
  XString get_AccessToken() const { return read(m_accessToken); }
  void put_AccessToken(const XString& text) { write(m_accessToken, text); }
  // Has no setter, since the text is the server's own answer, kept by `keepTokenResponse`.
  XString get_AccessTokenResponse() const { return read(m_accessTokenResponse); }
  XString get_AppCallbackUrl() const { return read(m_appCallbackUrl); }
  void put_AppCallbackUrl(const XString& text) { write(m_appCallbackUrl, text); }
  XString get_AuthorizationEndpoint() const { return read(m_authorizationEndpoint); }
  void put_AuthorizationEndpoint(const XString& text) { write(m_authorizationEndpoint, text); }
  XString get_ClientId() const { return read(m_clientId); }
  void put_ClientId(const XString& text) { write(m_clientId, text); }
  XString get_ClientSecret() const { return read(m_clientSecret); }
  void put_ClientSecret(const XString& text) { write(m_clientSecret, text); }
  XString get_CodeChallengeMethod() const { return read(m_codeChallengeMethod); }
  void put_CodeChallengeMethod(const XString& text) { write(m_codeChallengeMethod, text); }
  XString get_FailureInfo() const { return read(m_failureInfo); }
  XString get_LocalHost() const { return read(m_localHost); }
  void put_LocalHost(const XString& text) { write(m_localHost, text); }
  XString get_RedirectAllowHtml() const { return read(m_redirectAllowHtml); }
  // Blanks and line ends around the HTML belong to the page, so `trims` is false here.
  void put_RedirectAllowHtml(const XString& text) { write(m_redirectAllowHtml, text, false); }
  XString get_RedirectDenyHtml() const { return read(m_redirectDenyHtml); }
  void put_RedirectDenyHtml(const XString& text) { write(m_redirectDenyHtml, text, false); }
  XString get_RefreshToken() const { return read(m_refreshToken); }
  void put_RefreshToken(const XString& text) { write(m_refreshToken, text); }
  XString get_Resource() const { return read(m_resource); }
  void put_Resource(const XString& text) { write(m_resource, text, false); }
  XString get_ResponseMode() const { return read(m_responseMode); }
  void put_ResponseMode(const XString& text) { write(m_responseMode, text, false); }
  XString get_ResponseType() const { return read(m_responseType); }
  void put_ResponseType(const XString& text) { write(m_responseType, text, false); }
  XString get_Scope() const { return read(m_scope); }
  void put_Scope(const XString& text) { write(m_scope, text); }
  XString get_TokenEndpoint() const { return read(m_tokenEndpoint); }
  void put_TokenEndpoint(const XString& text) { write(m_tokenEndpoint, text); }
  XString get_TokenType() const { return read(m_tokenType); }
  void put_TokenType(const XString& text) { write(m_tokenType, text); }

  // Reads the atomic without the lock, so the state can be polled while another thread holds the
  // lock.
  int get_AuthFlowState() const { return m_state; }
  bool get_CodeChallenge() const { return m_codeChallenge; }
  void put_CodeChallenge(bool on) { m_codeChallenge = on; }
  bool get_IncludeNonce() const { return m_includeNonce; }
  void put_IncludeNonce(bool on) { m_includeNonce = on; }
  bool get_UseBasicAuth() const { return m_useBasicAuth; }
  void put_UseBasicAuth(bool on) { m_useBasicAuth = on; }
  int get_ListenPort() const { return m_listenPort; }
  void put_ListenPort(int port) { m_listenPort = port; }
  int get_ListenPortRangeEnd() const { return m_listenPortRangeEnd; }
  // The two ends of the range are stored one after the other, so a thread that reads them in
  // between sees the new port with the old end. Set both before the listening starts.
  void put_ListenPortRangeEnd(int port) { m_listenPortRangeEnd = port; }
  int get_NonceLength() const { return m_nonceLength; }
  // A length below 1 falls back to the default of 4 rather than to the nearest limit, and one
  // above 512 becomes 512: 0 gives 4, 1 stays 1 and 600 gives 512.
  void put_NonceLength(int length) { m_nonceLength = length < 1 ? 4 : length > 512 ? 512 : length; }

  std::optional<XString> StartAuth();
  bool Monitor(ProgressEvent* events);
  bool Cancel();
  bool RefreshAccessToken(ProgressEvent* events);
  bool SetRefreshHeader(const XString& name, const XString& value, ProgressEvent* events);
  bool AddAuthQueryParam(const XString& name, const XString& value);
  bool AddTokenQueryParam(const XString& name, const XString& value);
  std::optional<XString> GetRedirectRequestParam(const XString& name);
  bool UseConnection(ClsSocket& connection);
  void SleepMs(int milliseconds);

private:
  class CancelEvent;
  struct Endpoint;
  // Only named here, like `Endpoint`. A source that calls `parseTokenResponse` needs the full
  // definition first, as `std::optional` cannot hold an incomplete type.
  struct Tokens;

  // Returns by value, so that no caller is left with a reference to a field that the listener
  // thread may change next.
  XString read(const XString& field) const;
  void write(XString& field, const XString& text, bool trims = true);
  void setState(int state) { m_state = state; }
  void addFailureInfo(std::string_view text);
  void fail(std::string_view reason);

  // The listener thread: oauth2_listener.cpp
  void listen(Ref<ClsSocket> listener);
  bool serve(ClsSocket& connection);
  // The token endpoint: oauth2_tokens.cpp
  Ref<ClsRest> connectToTokenEndpoint(const Endpoint& endpoint, ProgressEvent* events, LogBase& log);
  void exchangeCodeForToken();
  static std::optional<Tokens> parseTokenResponse(std::string_view contentType, ByteView body, LogBase& log);
  // AccessTokenResponse after any answer: its text, or empty where the bytes are not UTF-8 text. Under the
  // object's lock.
  void keepTokenResponse(ByteView body);

  std::vector<StringPair> m_refreshHeaders;
  std::atomic<int> m_state = 0;
  std::atomic<bool> m_includeNonce = false;
  XString m_responseType = "code";
  XString m_responseMode;
  std::atomic<bool> m_codeChallenge = false;
  XString m_scope;
  XString m_clientId;
  // The client secret, both tokens and the token answer start as `XString::secure()`, the other
  // `XString` fields as ordinary strings.
  XString m_clientSecret = XString::secure();
  XString m_authorizationEndpoint;
  XString m_tokenEndpoint;
  XString m_failureInfo;
  XString m_accessTokenResponse = XString::secure();
  XString m_codeChallengeMethod = "S256";
  XString m_redirectAllowHtml;
  XString m_redirectDenyHtml;
  XString m_accessToken = XString::secure();
  XString m_tokenType;
  XString m_refreshToken = XString::secure();
  XString m_resource;
  std::vector<StringPair> m_authParams;
  std::vector<StringPair> m_tokenParams;
  XString m_appCallbackUrl;
  std::atomic<bool> m_useBasicAuth = false;
  std::vector<StringPair> m_redirectParams;
  std::atomic<int> m_listenPort = 0;
  std::atomic<int> m_listenPortRangeEnd = 0;
  std::atomic<int> m_nonceLength = 4;
  XString m_localHost = "localhost";
  std::atomic<bool> m_cancel = false;
  Ref<ClsSocket> m_tokenConnection;
  // By the protocol this value and the next two must outlast the authorization request: the token
  // request gives the verifier that the challenge was made from and repeats the same redirect URI,
  // and the redirect brings the state value back for comparison.
  std::string m_codeVerifier;
  std::string m_redirectUri;
  std::string m_stateValue;
};

// Lets every wait of the thread end soon after `Cancel`.
class ClsOAuth2::CancelEvent final : public ProgressEvent {
public:
  explicit CancelEvent(const std::atomic<bool>& cancel) : m_cancel{cancel} {}
  // Reads the flag afresh at each poll and takes no lock, so a cancel is seen even while another
  // thread holds the object's lock.
  bool AbortCheck() override { return m_cancel; }

private:
  // A reference, because a copy would keep the value of the moment of construction and miss a
  // later cancel. The flag must therefore outlive this event.
  const std::atomic<bool>& m_cancel;
};

}  // namespace quorvan
