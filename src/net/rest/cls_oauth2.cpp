/*
 * Starts an OAuth 2.0 authorization in the browser and lets the application follow it. `StartAuth`
 * stops an earlier flow, clears its results, binds a local listener, composes the authorization
 * URL and leaves a background thread to wait for the redirect. The threads work together through
 * `m_state` and `m_cancel`: states 1 and 2 mean that a flow is under way, `Monitor` waits until
 * neither holds, and `Cancel` raises the flag. The parameters and settings for the URL must be set
 * before `StartAuth`.
 */
#include "net/rest/cls_oauth2.h"

#include <thread>

#include "core/hex.h"
#include "core/percent_encoding.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "net/connection/cls_socket.h"
#include "net/http/http_fields.h"
#include "net/rest/oauth2_providers.h"
#include "net/socket/ip_address.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view allowedPage = "<html><body>Thank you for allowing access.</body></html>";
constexpr std::string_view deniedPage = "<html><body>The app will not have access.</body></html>";

// Letters, digits and , - . _ ~ stay.
std::string urlEncode(std::string_view text) {
  static constexpr ByteSet kept = ByteSet::alnumAnd(",-._~");
  return percentEncode(text, kept);
}

std::optional<std::string> randomBase64Url(size_t count, LogBase& log) {
  DataBuffer bytes;
  if (!QuorvanRand::appendRandomBytes(count, bytes, log)) return std::nullopt;
  // Without padding, 32 bytes give 43 characters, all of which can stand in a URL as they are.
  return ContentCoding::encodeBase64UrlUnpadded(bytes.view());
}

void replacePair(std::vector<StringPair>& pairs, std::string_view name, std::string_view value) {
  // A name occurs once in the list: setting it again drops the old pair and moves the name to the
  // end. Names are compared with case.
  std::erase_if(pairs, [&](const StringPair& pair) { return pair.key == name; });
  pairs.push_back({std::string{name}, std::string{value}});
}

}  // namespace

ClsOAuth2::ClsOAuth2() : m_redirectAllowHtml{allowedPage}, m_redirectDenyHtml{deniedPage} {}

ClsOAuth2::~ClsOAuth2() = default;

XString ClsOAuth2::read(const XString& field) const {
  const CritSecExitor lock{*this};
  return field;
}

// Only blanks are trimmed: a CR or LF stays, so that each call that would send the value refuses it.
void ClsOAuth2::write(XString& field, const XString& text, bool trims) {
  const CritSecExitor lock{*this};
  field.setVerbatim(trims ? trimmed(text.view(), blankChars) : text.view());
}

void ClsOAuth2::addFailureInfo(std::string_view text) {
  const CritSecExitor lock{*this};
  m_failureInfo.appendUtf8(text);
}

void ClsOAuth2::fail(std::string_view reason) {
  // The reason is added before the state changes, so that whoever sees state 5 can already read
  // it.
  addFailureInfo(reason);
  setState(5);
}

std::optional<XString> ClsOAuth2::StartAuth() {
  const int initialState = m_state;
  const bool wasListening = initialState == 1 || initialState == 2;
  if (wasListening) {
    m_cancel = true;
    // Gives the old listener up to 2 seconds to stop, looking at the state every 20 ms.
    for (int waited = 0; (m_state == 1 || m_state == 2) && waited < 2000; waited += 20) platform::sleepMs(20);
  }
  MethodFrame call{*this, "StartAuth"};
  LogBase& log = call.log();
  log.logDataLong("initialAuthFlowState", initialState);
  if (wasListening) {
    log.logInfo("A listener background thread was already running.  Canceled it..");
    log.logDataLong("afterWaitAuthFlowState", m_state);
  }

  // The flag may still be up from the wait above or from an earlier Cancel, and has to be down
  // before the new listener starts.
  m_cancel = false;
  m_accessToken.secureClear();
  m_refreshToken.secureClear();
  m_tokenType.clear();
  m_accessTokenResponse.secureClear();
  m_redirectParams.clear();

  const auto state = randomBase64Url(32, log);
  if (!state) return call.fail();
  m_stateValue = *state;
  m_codeVerifier.clear();
  std::string challenge;
  if (m_codeChallenge) {
    const auto verifier = randomBase64Url(32, log);
    if (!verifier) return call.fail();
    m_codeVerifier = *verifier;
    // The challenge is the verifier itself unless the method is S256. Then it is the SHA-256
    // digest of the verifier's text, again 43 characters, and the verifier stays out of the URL.
    challenge = m_codeVerifier;
    if (equalsIgnoreCase(m_codeChallengeMethod, "S256")) {
      const auto digest = _qvHash::doHash(asBytes(m_codeVerifier), HashId::Sha256);
      if (!digest) return call.fail();
      challenge = ContentCoding::encodeBase64UrlUnpadded(digest->view());
    }
  }
  // From here until the state becomes 1, a failed call leaves state 0, so Monitor does not wait
  // for a flow that never began.
  setState(0);
  m_failureInfo.clear();

  // The endpoint and the callback as the browser is sent them: without the blanks and the byte-order mark
  // around them, and none where one holds CR, LF or NUL.
  const std::optional<std::string_view> endpointGiven = givenUrl(m_authorizationEndpoint.getUtf8(), log);
  if (!endpointGiven) return call.fail("The authorization endpoint is no URL.");
  const std::optional<std::string_view> callbackGiven = givenUrl(m_appCallbackUrl.getUtf8(), log);
  if (!callbackGiven) return call.fail("The app callback URL is no URL.");

  // Only this machine's browser should reach the listener: loopback, unless LocalHost is another address
  // of this machine.
  auto listener = makeRef<ClsSocket>();
  const std::string localHost{m_localHost.getUtf8()};
  listener->tcpSettings().clientIpAddress = parseIpAddress(localHost) ? localHost : "127.0.0.1";
  int port = 0;
  // The range applies only when its end lies above a positive ListenPort. Otherwise one port is
  // tried, and 0 lets the system pick a free one, which is why the port is read back after
  // binding.
  if (m_listenPort > 0 && m_listenPortRangeEnd > m_listenPort) {
    port = listener->BindAndListenPortRange(m_listenPort, m_listenPortRangeEnd, 5, nullptr);
    log.logDataLong("boundPort", port);
    if (port <= 0) return call.fail("Failed to bind to a port of the range.");
    log.logInfo("Successfully bound to a port, continuing...");
  } else {
    if (!listener->BindAndListen(std::max(0, m_listenPort.load()), 5, nullptr))
      return call.fail("Failed to bind the listener.");
    port = listener->get_ListenPort();
  }
  log.logDataLong("listenPort", port);
  log.logData("appCallbackUrl", maskedUrl(m_appCallbackUrl.getUtf8()));

  if (!callbackGiven->empty()) {
    m_redirectUri = *callbackGiven;
  } else if (!localHost.empty() && !equalsIgnoreCase(localHost, "none")) {
    m_redirectUri = "http://" + localHost + ':' + std::to_string(port) + '/';
  } else {
    m_redirectUri.clear();
  }
  log.logData("m_redirectUri", maskedUrl(m_redirectUri));

  const std::string endpoint{*endpointGiven};
  const bool isWix = isOAuth2Provider(endpoint, OAuth2Provider::Wix);
  // The endpoint's own query stays, and the parameters join it.
  std::string url = endpoint + (endpoint.find('?') == std::string::npos ? '?' : '&');
  if (isOAuth2Provider(endpoint, OAuth2Provider::Google)) {
    // These values are fixed for Google; the ResponseType setting is not used here.
    url += "response_type=code&access_type=offline&prompt=consent";
  } else {
    // The default is written into the setting itself, so it is still there after the call.
    if (m_responseType.isEmpty()) m_responseType = "code";
    url += "response_type=" + urlEncode(m_responseType);
  }
  if (!m_responseMode.isEmpty()) url += "&response_mode=" + urlEncode(m_responseMode);
  if (!m_scope.isEmpty()) {
    log.logData("scope", m_scope);
    url += "&scope=" + urlEncode(m_scope);
  }
  if (!m_redirectUri.empty()) url += (isWix ? "&redirectUrl=" : "&redirect_uri=") + urlEncode(m_redirectUri);
  log.logData("clientId", m_clientId);
  url += (isWix ? "&appId=" : "&client_id=") + urlEncode(m_clientId);
  // Not encoded, as the Base64url alphabet needs none.
  url += "&state=" + m_stateValue;
  if (m_includeNonce) {
    DataBuffer nonce;
    // NonceLength counts bytes, and the hex text is twice as long: 4 bytes give 8 digits.
    if (!QuorvanRand::appendRandomBytes(static_cast<size_t>(m_nonceLength.load()), nonce, log))
      return call.fail();
    url += "&nonce=" + toHex(nonce.view());
  }
  if (m_codeChallenge) {
    log.logData("codeChallengeMethod", m_codeChallengeMethod);
    url += "&code_challenge=" + challenge + "&code_challenge_method=" + urlEncode(m_codeChallengeMethod);
  }
  for (const auto& [name, value] : m_authParams) url += '&' + name + '=' + urlEncode(value);

  // Set before the thread starts, so that a Monitor called right after StartAuth finds the flow
  // under way, and so that this line cannot overwrite a state set by the listener.
  setState(1);
  try {
    // The thread is detached and nobody joins it, so it holds its own references to this object
    // and to the listener, which keep both alive until it ends.
    std::thread{[self = Ref<ClsOAuth2>{this}, listener] { self->listen(listener); }}.detach();
  } catch (const std::system_error&) {
    // No thread will ever move the state on, so it goes back to 0 here, and the bound port is
    // given up.
    setState(0);
    listener->Close(10, nullptr);
    return call.fail("Failed to start accept thread");
  }
  // The log gets the masked URL, the caller the full one.
  log.logData("url", maskedUrl(url));
  return call.finish(std::optional<XString>{url});
}

bool ClsOAuth2::Monitor(ProgressEvent* events) {
  ProgressMonitor monitor{events, static_cast<uint32_t>(get_HeartbeatMs()), 0};
  {
    MethodFrame call{*this, "Monitor"};
    call.log().logDataLong("authFlowState", m_state);
  }
  LogNull quiet;
  // The wait runs outside any MethodFrame; short-lived ones are made only for logging and for the
  // result.
  while (m_state == 1 || m_state == 2) {
    if (monitor.abortCheck(quiet)) {
      MethodFrame call{*this, "Monitor"};
      // An abort ends this wait alone: `m_cancel` is not raised and the state stays as it is.
      return call.fail("Aborted by application callback.");
    }
    platform::sleepMs(50);
  }
  MethodFrame call{*this, "Monitor"};
  call.log().logDataLong("finalAuthFlowState", m_state);
  // True means that the flow has ended, not that it succeeded: state 5 returns true as well, so
  // the caller has to look at the state.
  return call.finish(true);
}

bool ClsOAuth2::Cancel() {
  LightFrame call{*this, "Cancel"};
  call.log().logDataLong("authFlowState", m_state);
  // Only raises the flag and returns at once; the state may still be 1 or 2 afterwards.
  m_cancel = true;
  return true;
}

bool ClsOAuth2::SetRefreshHeader(const XString& name, const XString& value, ProgressEvent*) {
  MethodFrame call{*this, "SetRefreshHeader"};
  // An empty value removes every header of that name, whatever its case. Any other value is
  // appended, so setting a name twice keeps both entries.
  if (value.isEmpty()) {
    std::erase_if(m_refreshHeaders, [&](const StringPair& pair) { return equalsIgnoreCase(pair.key, name); });
  } else {
    m_refreshHeaders.push_back({name.getUtf8(), value.getUtf8()});
  }
  return call.finish(true);
}

bool ClsOAuth2::AddAuthQueryParam(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddAuthQueryParam"};
  replacePair(m_authParams, name, value);
  return call.finish(true);
}

bool ClsOAuth2::AddTokenQueryParam(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddTokenQueryParam"};
  replacePair(m_tokenParams, name, value);
  return call.finish(true);
}

std::optional<XString> ClsOAuth2::GetRedirectRequestParam(const XString& name) {
  LightFrame call{*this, "GetRedirectRequestParam"};
  for (const auto& [key, value] : m_redirectParams) {
    // The name must match in case, and the first match wins. No match gives an empty result, which
    // differs from a parameter with an empty value.
    if (key == name.view()) return XString{value};
  }
  return std::nullopt;
}

bool ClsOAuth2::UseConnection(ClsSocket& connection) {
  const CritSecExitor lock{*this};
  m_tokenConnection = Ref<ClsSocket>{&connection};
  return true;
}

void ClsOAuth2::SleepMs(int milliseconds) {
  // Zero and negative times return at once; without the test, the cast would turn -1 into
  // 4294967295 ms.
  if (milliseconds > 0) platform::sleepMs(static_cast<uint32_t>(milliseconds));
}

}  // namespace quorvan
