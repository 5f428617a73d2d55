// Sending a `Rest` request: the connection check, the request line, Host, the credentials, the header, and
// the body in each of its forms.
#include <algorithm>

#include "auth/cls_auth_aws.h"
#include "auth/cls_oauth1.h"
#include "basics/cls_stream.h"
#include "compress/deflate/deflate.h"
#include "core/hex.h"
#include "core/percent_encoding.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "crypto/hash/hash.h"
#include "files/stream/stream_adapters.h"
#include "files/time/date_parser.h"
#include "net/http/body_text.h"
#include "net/http/http_request.h"
#include "net/rest/cls_auth_azure_ad.h"
#include "net/rest/cls_auth_azure_sas.h"
#include "net/rest/cls_auth_azure_storage.h"
#include "net/rest/cls_auth_google.h"
#include "net/rest/cls_oauth2.h"
#include "net/rest/cls_rest.h"
#include "net/rest/rest_body.h"
#include "net/rest/rest_request_head.h"
#include "runtime/progress_monitor.h"
#include "runtime/wire_settings.h"
#include "text/codecs/content_coding.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr size_t sendPieceSize = 64 * 1024;
constexpr size_t awsExpectThreshold = 10 * 1024 * 1024;
constexpr std::string_view debugHost = "example.com";
constexpr std::string_view mwsHostPrefixes[] = {"mws.amazonservices.", "mws-eu.amazonservices."};

bool isLocalHost(std::string_view host) {
  return equalsIgnoreCase(host, "localhost") || host == "127.0.0.1" || host == "::1";
}

// Whose bytes the form body is written in.
std::string formValue(std::string_view value, bool isMws) {
  static constexpr ByteSet formKept = ByteSet::alnumAnd("!$'()-./:<>?@_~");
  return isMws ? percentEncodeUnreserved(value) : percentEncode(value, formKept, SpaceAs::Plus);
}

void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

// The names of a form, without its values, which may be secrets.
std::string maskedForm(std::string_view body) {
  std::string masked;
  for (const std::string_view pair : split(body, '&')) {
    if (!masked.empty()) masked += '&';
    masked.append(getBefore(pair, "=")).append("=****");
  }
  return masked;
}

// The items in the order that servers of this API have long seen, two blanks before the realm included.
std::string oauthHeader(const OAuth1Params& oauth) {
  static constexpr ByteSet kept = ByteSet::alnumAnd(",-._~");
  const auto item = [](std::string_view name, std::string_view value) {
    return std::string{name} + "=\"" + percentEncode(value, kept) + '"';
  };
  std::string header = "OAuth ";
  if (!oauth.token.isEmpty()) header += item("oauth_token", oauth.token) + ", ";
  header += item("oauth_nonce", oauth.nonce);
  if (!oauth.consumerKey.isEmpty()) header += ", " + item("oauth_consumer_key", oauth.consumerKey);
  header += ", " + item("oauth_signature_method", oauth.signatureMethod);
  header += ", " + item("oauth_timestamp", oauth.timestamp);
  if (!oauth.version.isEmpty()) header += ", oauth_version=\"" + oauth.version.getUtf8() + '"';
  if (!oauth.realm.isEmpty()) header += ",  " + item("realm", oauth.realm);
  if (!oauth.callback.isEmpty() && oauth.verifier.isEmpty())
    header += ", " + item("oauth_callback", oauth.callback);
  header += ", " + item("oauth_signature", oauth.result.signature);
  if (!oauth.verifier.isEmpty()) header += ", " + item("oauth_verifier", oauth.verifier);
  return header;
}

bool streamToMemory(_qvDataSource& source, DataBuffer& body, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "streamToDataBuffer"};
  if (log.isVerbose()) log.logInfo("Streaming to memory...");
  return source.readToEnd(body, sp, log) || log.fail("Failed to read the request body from the stream.");
}

}  // namespace

std::string ClsRest::requestTarget(std::string_view path, LogBase& log) const {
  std::string target;
  if (!m_debugMode && m_viaHttpProxy && m_connection && !m_connection->isTls()) {
    // Host, which is set by now, names the port too.
    target.append("http://").append(m_requestHeader.get("Host"));
    if (!path.starts_with('/')) target += '/';
  }
  if (log.isVerbose()) log.logData("uriPath", path);
  // Services other than S3 sign the path encoded once more.
  if (m_aws && !m_aws->isS3()) {
    const size_t question = path.find('?');
    target.append(uriEncodePath(path.substr(0, question)));
    if (question != std::string_view::npos) target.append(encodeRequestTarget(path.substr(question)));
  } else {
    target.append(encodeRequestTarget(path));
  }
  return target;
}

bool ClsRest::ensureHostHeader(LogBase& log) {
  if (!trimmed(m_requestHeader.get("Host")).empty()) return true;

  std::string host;
  int port = 0;
  if (m_usedSocket || (m_connection && !m_debugMode)) {
    host = m_usedSocket ? m_host : m_connection->getTarget().host;
    port = m_usedSocket ? m_port : m_connection->getTarget().port;
  } else if (m_debugMode) {
    host = debugHost;
  }
  if (host.empty()) return log.fail("No value for Host header...");
  // The one Host writer: only the scheme's own port goes unwritten, and an IPv6 address is bracketed.
  UrlObject server;
  server.host = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  server.ipv6 = server.host.find(':') != std::string::npos;
  server.tls = m_tls;
  server.port = port;
  host = port == 0 ? bracketedHost(server) : hostFieldValue(server);

  m_derivedHost = host;
  HttpFields fields;
  fields.set("Host", host);
  for (const StringPair& field : m_requestHeader) fields.set(field.key, field.value, true);
  m_requestHeader = std::move(fields);
  return true;
}

// Signs by RFC 5849: the base string URI carries the port unless it is the scheme's own, and every query
// and form parameter is signed.
bool ClsRest::applyAuthorization(std::string_view verb, std::string& path, std::string_view form,
                                 LogBase& log) {
  if (!m_oauth1) return true;

  const LogContextExitor context{log, "addOAuth1Authorization"};
  const CritSecExitor lock{*m_oauth1};
  OAuth1Params oauth = m_oauth1->engine();
  const size_t lastNonce = oauth.nonce.getSizeUtf8();
  const int nonceSize = lastNonce < 2 ? 32 : static_cast<int>(lastNonce / 2);
  oauth.params.clear();
  std::string url{m_tls ? "https://" : "http://"};
  // The host as a URL writes it: an IPv6 address bracketed.
  const bool ipv6 = m_host.find(':') != std::string::npos && !m_host.starts_with('[');
  url.append(ipv6 ? "[" : "").append(m_host).append(ipv6 ? "]" : "");
  if (m_port != (m_tls ? 443 : 80)) url.append(":").append(std::to_string(m_port));
  url.append(path.starts_with('/') ? "" : "/").append(getBefore(path, "?"));
  oauth.httpMethod = verb;
  oauth.url = getBaseStringUri(url).value_or(url);
  if (oauth.version.isEmpty()) oauth.version = "1.0";
  if (oauth.signatureMethod.isEmpty()) oauth.signatureMethod = "HMAC-SHA1";

  const size_t question = path.find('?');
  const std::string_view query =
      question == std::string::npos ? "" : std::string_view{path}.substr(question + 1);
  for (const std::string_view text : {query, form}) {
    for (StringPair& field : decodeQueryFields(text)) {
      if (!field.key.empty() && field.key != "realm" && !field.key.starts_with("oauth_"))
        oauth.params.push_back(std::move(field));
    }
  }
  oauth.genTimestamp();
  if (!oauth.genNonce(nonceSize, log) || !oauth.oauth1_generate(log))
    return log.fail(m_oauth1InQuery ? "Unable to add OAuth1 header." : "Unable to add OAuth1 header..");

  if (!m_oauth1InQuery) {
    m_oauthAuthorization = oauthHeader(oauth);
    return true;
  }
  path += question == std::string::npos ? '?' : '&';
  for (const std::string_view pair : split(getAfterFinal(oauth.result.generatedUrl.view(), "?"), '&')) {
    if (pair.starts_with("oauth_")) path.append(pair).append("&");
  }
  path.append("oauth_signature=").append(oauth.result.encodedSignature);
  return true;
}

bool ClsRest::awsDigestGiven() const {
  if (!m_aws) return false;
  const CritSecExitor lock{*m_aws};
  return !(m_aws->get_SignatureVersion() == 4 ? m_aws->get_PrecomputedSha256() : m_aws->get_PrecomputedMd5())
              .isEmpty();
}

bool ClsRest::hasTokenProvider() const {
  return m_aws || m_google || m_azureStorage || m_azureAd || m_oauth2;
}

bool ClsRest::applyBearer(HttpFields& fields, LogBase& log) {
  const XString token = m_oauth2->get_AccessToken();
  if (token.isEmpty()) return log.fail("No OAuth2 access token.");
  const XString type = m_oauth2->get_TokenType();
  if (!type.isEmpty() && !equalsIgnoreCase(type, "Bearer"))
    return log.fail("Unrecognized token type", "token_type", type);
  fields.set("Authorization", "Bearer " + token.getUtf8());
  return true;
}

// Each provider that is set, in this order; a later one's Authorization replaces an earlier one's. A request
// whose credentials cannot be made is not sent.
bool ClsRest::applyProviders(std::string_view verb, std::string_view target, const BodyFraming& framing,
                             HttpFields& fields, LogBase& log) {
  if (m_azureSas) {
    const LogContextExitor context{log, "addAzureSasAuthorization"};
    log.logInfo("Using Azure SAS Authorization...");
    const auto token = m_azureSas->generateSasToken(log);
    if (!token) return log.fail("Failed to generate SAS token.");
    fields.set("Authorization", "SharedAccessSignature " + *token);
  }
  if (m_aws && !applyAws(verb, target, framing, fields, log))
    return log.fail("Unable to add AWS authorization header.");
  if (m_google) {
    const XString token = m_google->get_AccessToken();
    if (token.isEmpty()) return log.fail("No Google API access token.");
    fields.set("Authorization", "Bearer " + token.getUtf8());
  }
  if (m_oauth2 && !applyBearer(fields, log)) return false;
  if (m_azureAd) {
    const XString token = m_azureAd->get_AccessToken();
    if (token.isEmpty()) return log.fail("No Azure AD access token.");
    fields.set("Authorization", "Bearer " + token.getUtf8());
  }
  if (m_azureStorage) {
    fields.remove("Date");
    fields.remove("Authorization");
    const std::string_view path = target.starts_with("http://") ? target.substr(target.find('/', 7)) : target;
    const uint64_t size = framing.contentLength.value_or(0);
    const std::string contentMd5{fields.get("Content-MD5")};
    if (!m_azureStorage->sign(verb, path, size, contentMd5, fields, log))
      return log.fail("Unable to add Azure authorization.");
  }
  return true;
}

// Signature version 4, or 2 with its Content-MD5, over the fields as they go out.
bool ClsRest::applyAws(std::string_view verb, std::string_view target, const BodyFraming& framing,
                       HttpFields& fields, LogBase& log) {
  const LogContextExitor context{log, "addAuthAws"};
  const CritSecExitor lock{*m_aws};
  const bool isV4 = m_aws->get_SignatureVersion() == 4;
  const std::string precomputed{trimmed(isV4 ? m_aws->get_PrecomputedSha256() : m_aws->get_PrecomputedMd5())};
  std::string digest;
  if (!precomputed.empty()) {
    digest = isV4 ? toLowerAscii(precomputed) : precomputed;
  } else if (!framing.signedBody.empty()) {
    const auto hash = _qvHash::doHash(framing.signedBody, isV4 ? HashId::Sha256 : HashId::Md5);
    if (hash) digest = isV4 ? toHexLower(hash->view()) : ContentCoding::encodeBase64(hash->view());
  }

  fields.remove("Date");
  fields.remove("Authorization");
  const _qvAwsS3 signer = m_aws->signer();
  log.logDataLong("AwsSignatureVersion", signer.signatureVersion);
  if (target.starts_with("http://")) target = target.substr(target.find('/', 7));
  const size_t question = target.find('?');
  if (isV4) {
    if (!log.hasOption("AllowAwsV4ContentMD5")) fields.remove("Content-MD5");
    AwsRequestV4 request;
    request.verb = verb;
    request.path = target.substr(0, question);
    request.query = question == std::string_view::npos ? "" : target.substr(question + 1);
    request.fields = fields.pairs();
    request.payloadHash = digest;
    const auto signature = signer.awsAuthHeaderV4(request, log);
    if (!signature) return log.fail("Failed to add AWS authentication.");
    fields.set("x-amz-date", signature->date);
    fields.set("x-amz-content-sha256", signature->payloadHash);
    fields.set("Authorization", signature->authorization);
    return true;
  }

  if (!digest.empty()) {
    fields.remove("Content-MD5");
    fields.set("Content-MD5", digest);
  }
  const std::string date = _qvDateParser::generateCurrentGmtDateRFC822();
  const std::string resource = m_aws->get_CanonicalizedResourceV2().getUtf8();
  AwsRequestV2 request;
  request.verb = verb;
  request.resource = resource;
  request.fields = fields.pairs();
  request.contentMd5 = digest;
  request.contentType = fields.get("Content-Type");
  request.date = date;
  const AwsSignatureV2 signature = signer.awsAuthHeaderV2(request, log);
  fields.set("Date", date);
  fields.set("Authorization", signature.authorization);
  return true;
}

bool ClsRest::sendBytes(ByteView bytes, SocketParams& sp, LogBase& log) {
  if (m_debugMode) {
    m_debugBuffer.append(bytes);
    return true;
  }
  if (!m_connection) return log.fail("No socket connection object.");
  if (m_connection->sendBytesChunked(bytes, sendPieceSize, m_idleTimeoutMs, sp, log)) return true;
  dropConnection(Settled::Newest);
  return false;
}

namespace {

bool breaks(std::string_view text) {
  return containsAnyOf(text, lineEndChars);
}

// The values are not logged, since some of them are secrets.
bool checkFields(const HttpFields& fields, LogBase& log) {
  for (const StringPair& field : fields) {
    if (breaks(field.key))
      return log.fail("The name of a header field holds CR, LF or NUL; nothing was sent.");
    if (breaks(field.value))
      return log.fail("The header field holds CR, LF or NUL; nothing was sent.", "field", field.key);
  }
  return true;
}

}  // namespace

// What the caller set is sent as given or not at all: a CR, LF or NUL would end its line, or cut a secret
// short. Checked before connecting.
bool ClsRest::checkCallersFields(const BodyFraming& framing, LogBase& log) const {
  if (!checkFields(m_requestHeader, log)) return false;
  if (breaks(framing.contentType)) return log.fail("The content type holds CR, LF or NUL; nothing was sent.");
  if (breaks(m_basicLogin.getUtf8()) || breaks(m_basicPassword.getUtf8()))
    return log.fail("The Basic login name or password holds CR, LF or NUL; nothing was sent.");
  // A parameter is percent-encoded, as is the path, so that only a NUL in one is refused.
  const auto holdsNul = [](const StringPair& param) {
    return containsChar(param.key, '\0') || containsChar(param.value, '\0');
  };
  if (std::ranges::any_of(m_queryParams.params(), holdsNul))
    return log.fail("A query parameter holds a NUL; nothing was sent.");
  if (std::ranges::any_of(m_pathParams.params(), holdsNul))
    return log.fail("A path parameter holds a NUL; nothing was sent.");
  return checkProviders(log);
}

// The signers and credentials that this object keeps, each as its class declares the settings that reach
// the server.
bool ClsRest::checkProviders(LogBase& log) const {
  const std::pair<ClsBase*, const char*> providers[] = {
      {m_oauth1.get(), "OAuth1"},         {m_aws.get(), "AuthAws"},
      {m_oauth2.get(), "OAuth2"},         {m_azureAd.get(), "AuthAzureAD"},
      {m_azureSas.get(), "AuthAzureSAS"}, {m_azureStorage.get(), "AuthAzureStorage"},
      {m_google.get(), "AuthGoogle"}};
  for (const auto& [provider, className] : providers) {
    if (!provider) continue;
    if (const char* const setting = unsendableSetting(*provider))
      return log.fail(std::string{"The setting "} + setting + " of the " + className +
                      " object holds CR, LF or NUL; nothing was sent.");
  }
  return true;
}

// The header fields of multipart parts, at every depth, as those of the request.
bool ClsRest::checkPartFields(const RestRequestPart::Parts& parts, LogBase& log) {
  for (const auto& part : parts) {
    if (part && (!checkFields(part->header, log) || !checkPartFields(part->parts, log))) return false;
  }
  return true;
}

bool ClsRest::sendReqHeader(std::string_view verb, std::string_view path, const BodyFraming& framing,
                            std::string_view form, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sendReqHeader"};
  if (!isValidVerb(verb)) return log.fail("The HTTP verb is not a valid token.", "verb", verb);
  if (!checkCallersFields(framing, log)) return false;
  if (m_bodyPending && m_connection) {
    // The unread body would be taken for the next response.
    log.logInfo("Closing the connection, which still holds an unread response body.");
    m_connection->sockCloseNoLogging();
    dropConnection(Settled::Oldest);
  }
  m_bodyPending = false;
  if (!checkEstablishConnection(sp, log)) return log.fail("Unable to establish connection.");
  if (!m_connection && !m_debugMode) return log.fail("No socket connection object.");

  // A fragment names a place in what comes back, and is no part of the request target (RFC 9112, section
  // 3.2): the query parameters and the signatures go after the query, where the server reads them. It begins
  // at the first '#' (RFC 3986, section 3.5), wherever the '?' stands.
  std::string working{path.substr(0, path.find('#'))};
  const std::string contentType = toLowerAscii(
      trimmed(framing.contentType.empty() ? m_requestHeader.get("Content-Type") : framing.contentType));
  if (!containsSubstring(contentType, "application/x-www-form-urlencoded")) {
    bool separate = working.find('?') != std::string::npos && !working.ends_with('?');
    if (m_queryParams.getNumParams() != 0 && working.find('?') == std::string::npos) working += '?';
    for (const StringPair& param : m_queryParams.params()) {
      if (param.key.empty()) continue;
      if (std::exchange(separate, true)) working += '&';
      working.append(param.key).append("=").append(percentEncodeUnreserved(param.value));
    }
  }
  m_oauthAuthorization.clear();
  if (!applyAuthorization(verb, working, form, log)) return false;

  m_lastHeader.clear();
  if (!ensureHostHeader(log)) return log.fail("Unable to set Host header.");
  const std::string target = requestTarget(working, log);
  m_lastStartLine = std::string{verb} + ' ' + target + " HTTP/1.1\r\n";

  // The credentials belong to this request only, and so never stay behind for another connection.
  HttpFields fields = m_requestHeader;
  BodyFraming rendered = framing;
  if (!framing.contentType.empty()) fields.set("Content-Type", framing.contentType);
  if (framing.omitsContentType) fields.remove("Content-Type");
  rendered.contentType.clear();
  rendered.omitsContentType = false;
  if (!m_oauthAuthorization.empty()) {
    fields.set("Authorization", m_oauthAuthorization);
  } else if (!m_oauth1 && !hasTokenProvider() && !m_basicLogin.isEmpty()) {
    const bool secure = m_debugMode || isLocalHost(m_host) || log.hasOption("AllowInsecureBasicAuth") ||
                        (m_connection && (m_connection->isTls() || m_connection->usingSshTunnel()));
    if (secure) {
      std::string credentials = basicCredentials(m_basicLogin, m_basicPassword);
      fields.set("Authorization", credentials);
      wipe(credentials);
    } else {
      log.logError("Quorvan disallows using Basic authentication over a non-secure connection.");
    }
  }

  if (!applyProviders(verb, target, rendered, fields, log)) return false;
  // A provider's token, or a signature over the caller's values, is a field like the others.
  if (!checkFields(fields, log)) return false;

  m_lastHeader = renderRequestFields(fields, rendered);
  std::string header = m_lastStartLine + m_lastHeader + "\r\n";
  if (log.isVerbose()) log.logData("requestHeader", maskedHeader(header));
  m_reader.timeoutMs = m_idleTimeoutMs;
  m_reader.bytesReceived = 0;
  m_sentOnKeptConnection = m_reader.connectionBytesReceived > 0;
  if (framing.countsProgress && sp.progressMonitor && progressCoversSend())
    sp.progressMonitor->progressReset(
        static_cast<int64_t>(header.size() + framing.contentLength.value_or(0)));
  // Awaited from its first byte, so that a failed send of its body settles it too.
  if (m_connection) m_awaitedAnswers.push_back(equalsIgnoreCase(verb, "HEAD"));
  const bool sent = sendBytes(asBytes(header), sp, log);
  wipe(header);
  return sent;
}

bool ClsRest::sendHeaderWithRetry(std::string_view verb, std::string_view path, const BodyFraming& framing,
                                  std::string_view form, SocketParams& sp, LogBase& log) {
  if (sendReqHeader(verb, path, framing, form, sp, log)) return true;
  if (!isLostConnection(sp)) return false;

  { const LogContextExitor retry{log, "retryWithNewConnection"}; }
  disconnect(100, sp, log);
  return sendReqHeader(verb, path, framing, form, sp, log);
}

bool ClsRest::requestExpectsContinue(LogBase& log) const {
  const std::string_view expect = trimmed(m_requestHeader.get("Expect"));
  if (expect.empty()) return false;
  if (equalsIgnoreCase(expect, "100-continue")) return true;
  log.logError("Unusual Expect header.");
  log.logData("expectHeaderValue", expect);
  return false;
}

// With "Expect: 100-continue" the body waits for the server's consent; a final answer in its place ends the
// request, and can then be read as the response. Behind answers still awaited, the next bytes on the
// connection are theirs: the body then goes at once, as a client may, and the reader of this request's answer
// passes over the interim response that the server may still send before it. So it does when no answer has
// begun for a while, as through a proxy that passes the interim answer on only after the body.
bool ClsRest::awaitContinue(const BodyFraming& framing, SocketParams& sp, LogBase& log) {
  if (m_debugMode || !framing.keepsExpect) return true;
  if (!framing.expectsContinue && !requestExpectsContinue(log)) return true;
  if (m_awaitedAnswers.size() > 1) {
    log.logInfo("Earlier answers are still awaited: sending the body without waiting for 100 Continue.");
    return true;
  }
  if (!m_reader.answerBegins(m_connection.get(), static_cast<uint32_t>(m_idleTimeoutMs), sp, log)) {
    if (sp.aborted) return log.fail("Aborted by application.");
    log.logInfo("No 100 Continue response yet: sending the body.");
    return true;
  }

  const int status = readResponseHeader(true, sp, log);
  if (status == HttpStatus::Continue) return true;
  if (status < 0) return false;
  log.logDataLong("responseStatusCode", status);
  m_expectAnswered = true;
  return log.fail("The server answered before the request body was sent.");
}

bool ClsRest::sendReqNoBody(std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sendReqNoBody"};
  BodyFraming framing;
  if (equalsIgnoreCase(verb, "POST") || equalsIgnoreCase(verb, "PUT")) framing.contentLength = 0;
  framing.omitsContentType = m_aws != nullptr;
  return sendHeaderWithRetry(verb, path, framing, {}, sp, log);
}

bool ClsRest::sendReqBody(std::string_view verb, std::string_view path, ByteView body, SocketParams& sp,
                          LogBase& log, bool encodesParts) {
  const LogContextExitor context{log, "sendReqBody"};
  DataBuffer coded;
  const bool isCoded = codeBody(m_requestHeader, body, !m_aws && !encodesParts, coded);
  const ByteView payload = isCoded ? coded.view() : body;
  BodyFraming framing;
  framing.keepsContentEncoding = compressionOf(m_requestHeader).has_value();
  framing.keepsContentTransferEncoding = !m_aws && !encodesParts;
  framing.contentLength = payload.size();
  framing.keepsExpect = true;
  framing.signedBody = payload;
  framing.expectsContinue = m_aws && payload.size() >= awsExpectThreshold;

  if (!sendHeaderWithRetry(verb, path, framing, {}, sp, log)) return false;
  if (!awaitContinue(framing, sp, log)) return false;
  if (log.isVerbose()) {
    const std::string_view type = m_requestHeader.get("Content-Type");
    if (containsSubstring(type, "json") || containsSubstring(type, "xml")) {
      constexpr size_t loggedBodySize = 8192;
      if (payload.size() > loggedBodySize) log.logInfo("Logging 1st 8K of request body in QP encoding...");
      log.logDataQp("requestBody", asText(payload.first(std::min(payload.size(), loggedBodySize))));
    }
  }
  return sendBytes(payload, sp, log);
}

bool ClsRest::sendReqText(std::string_view verb, std::string_view path, const XString& text, SocketParams& sp,
                          LogBase& log) {
  const LogContextExitor context{log, "sendReqStringBody"};
  const auto body = textToBytes(m_requestHeader, text, log);
  return body && sendReqBody(verb, path, body->view(), sp, log);
}

std::optional<std::string> ClsRest::formBody(LogBase& log) const {
  const LogContextExitor context{log, "genFormUrlEncodedBody"};
  const std::string_view host = m_requestHeader.get("Host");
  bool isMws = false;
  for (const std::string_view prefix : mwsHostPrefixes) isMws = isMws || beginsWithIgnoreCase(host, prefix);
  if (isMws) log.logInfo("This is an Amazon MWS request.");

  const std::string charset{
      trimmed(getFieldParameter(m_requestHeader.get("Content-Type"), "charset").value_or(""))};
  const bool converts = !charset.empty() && !beginsWithIgnoreCase(charset, "utf-8");
  std::string body;
  for (const StringPair& param : m_queryParams.params()) {
    if (param.key.empty()) continue;
    std::string value = param.value;
    if (converts) {
      DataBuffer converted;
      if (!XString{param.value}.getConvertedByName(charset, converted)) {
        wipe(body);
        log.logData("name", param.key);
        return failCharsetLacks(charset, "The form", charsetRemedy, log);
      }
      value = std::string{converted.text()};
    }
    if (!body.empty()) body += '&';
    body.append(param.key).append("=").append(formValue(value, isMws));
  }
  return body;
}

bool ClsRest::sendReqFormUrlEncoded(std::string_view verb, std::string_view path, SocketParams& sp,
                                    LogBase& log) {
  const CritSecExitor lock{*this};
  const LogContextExitor context{log, "sendReqFormUrlEncoded"};
  BodyFraming framing;
  framing.contentType = "application/x-www-form-urlencoded";
  // The form, and what signs it, read the Content-Type of this request.
  const std::string saved{m_requestHeader.get("Content-Type")};
  m_requestHeader.set("Content-Type", saved.empty() ? framing.contentType : saved);
  if (!containsSubstring(toLowerAscii(saved), "application/x-www-form-urlencoded"))
    m_requestHeader.set("Content-Type", framing.contentType);
  else
    framing.contentType = saved;
  auto form = formBody(log);
  m_requestHeader.set("Content-Type", saved);
  if (!form) return false;
  std::string& body = *form;
  if (log.isVerbose()) log.logData("requestBody", maskedForm(body));
  framing.contentLength = body.size();
  framing.signedBody = asBytes(body);

  const bool sent =
      sendHeaderWithRetry(verb, path, framing, body, sp, log) && sendBytes(asBytes(body), sp, log);
  wipe(body);
  return sent;
}

// One chunk, written with its framing at once. An empty one would end the body.
bool ClsRest::sendChunk(ByteView data, SocketParams& sp, LogBase& log) {
  if (data.empty()) return true;
  char size[24];
  const int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  m_chunk.clear();
  m_chunk.appendStr(std::string_view{size, static_cast<size_t>(length)});
  m_chunk.append(data);
  m_chunk.appendStr("\r\n");
  return sendBytes(m_chunk.view(), sp, log);
}

// Each piece that the source delivers becomes one chunk, compressed on the way when asked.
bool ClsRest::streamChunks(_qvDataSource& source, std::optional<Framing> compression, SocketParams& sp,
                           LogBase& log) {
  const LogContextExitor context{log, "streamBodyChunked"};
  std::optional<FramedDeflater> deflater;
  if (compression) deflater.emplace(*compression, 6);

  DataBuffer compressed;
  const bool streamed = source.forEachChunk(
      [&](ByteView piece) {
        if (!deflater) return sendChunk(piece, sp, log);
        compressed.clear();
        deflater->write(piece, compressed);
        return sendChunk(compressed.view(), sp, log);
      },
      sp, log);
  if (!streamed) return false;
  if (!deflater) return true;
  compressed.clear();
  deflater->finish(compressed);
  return sendChunk(compressed.view(), sp, log);
}

// A stream of known length goes out as it is read; one whose length is unknown, or that is to be
// compressed, is read first unless it may go chunked.
bool ClsRest::sendReqStreamBody(std::string_view verb, std::string_view path, ClsStream& stream,
                                SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sendReqStreamBody"};
  StreamDataSource source{stream.pipe()};
  const std::optional<Framing> compression = compressionOf(m_requestHeader);

  // A file source is sent as the file stands: one whose size changed while it was read fails the call
  // before the body is complete.
  const auto keptItsSize = [&] { return stream.pipe().sourceFileKeptItsSize(log); };

  // A signature covers the body: without a digest given for it, the stream is read first.
  if (m_aws && (!awsDigestGiven() || compression || !source.getSize())) {
    DataBuffer body;
    if (!streamToMemory(source, body, sp, log) || !keptItsSize()) return false;
    return sendReqBody(verb, path, body.view(), sp, log);
  }
  if (!m_streamNonChunked && !m_aws && !m_azureStorage) {
    BodyFraming framing;
    framing.chunked = true;
    framing.keepsExpect = true;
    framing.keepsContentEncoding = compression.has_value();
    framing.countsProgress = false;
    if (!sendHeaderWithRetry(verb, path, framing, {}, sp, log) || !awaitContinue(framing, sp, log))
      return false;
    if (streamChunks(source, compression, sp, log) && keptItsSize() &&
        sendBytes(asBytes(std::string_view{"0\r\n\r\n"}), sp, log))
      return true;
    // The server would take the next request for the rest of the body.
    if (m_connection) m_connection->sockCloseNoLogging();
    dropConnection(Settled::Newest);
    return false;
  }

  const std::optional<uint64_t> size = source.getSize();
  if (!size || *size == 0 || compression) {
    DataBuffer body;
    if (!streamToMemory(source, body, sp, log) || !keptItsSize()) return false;
    return sendReqBody(verb, path, body.view(), sp, log);
  }

  if (m_aws) {
    log.logInfo("Sending AWS request streaming with  precomputed SHA-256");
    log.logDataLong("streamSize", static_cast<int64_t>(*size));
  }
  BodyFraming framing;
  framing.contentLength = *size;
  framing.keepsExpect = true;
  if (!sendHeaderWithRetry(verb, path, framing, {}, sp, log))
    return log.fail("Failed to send request header.");
  if (!awaitContinue(framing, sp, log)) return false;

  uint64_t sent = 0;
  const bool streamed = source.forEachChunk(
      [&](ByteView piece) {
        const ByteView part = piece.first(std::min<uint64_t>(piece.size(), *size - sent));
        sent += part.size();
        return (sent < *size || keptItsSize()) && sendBytes(part, sp, log);
      },
      sp, log);
  if (streamed && sent == *size) return true;

  // The server would wait for the rest, or take the next request for it.
  if (streamed && keptItsSize()) log.logError("The stream ended before its declared size.");
  log.logDataLong("declaredSize", static_cast<int64_t>(*size));
  log.logDataLong("sentSize", static_cast<int64_t>(sent));
  if (m_connection) m_connection->sockCloseNoLogging();
  dropConnection(Settled::Newest);
  return false;
}

}  // namespace quorvan
