#include "net/http/http_request.h"

#include <algorithm>

#include "compress/deflate/deflate.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "crypto/hash/hash.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset_naming.h"

namespace quorvan {
namespace {

// Blanks leave a name; a line break stays, to be encoded wherever the name is written, since a name cut of
// it would be another name than the caller's.
std::string cleanParamName(std::string_view name) {
  std::string cleaned{name};
  removeAnyOf(cleaned, " \t");
  return cleaned;
}

}  // namespace

bool isValidVerb(std::string_view verb) {
  static constexpr ByteSet tchar = ByteSet::alnumAnd("!#$%&'*+-.^_`|~");
  if (verb.empty()) return false;
  for (const char c : verb) {
    if (!tchar.contains(c)) return false;
  }
  return true;
}

bool isGetOrHead(std::string_view verb) {
  return equalsIgnoreCase(verb, "GET") || equalsIgnoreCase(verb, "HEAD");
}

void appendRequestFields(std::string& out, const HttpFields& fields, std::string_view generated) {
  fields.appendEachOf(out, {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer"});
  out += generated;
  fields.appendEachOf(out, {"Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests"});
  fields.appendAllBut(out, {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer", "Cookie",
                            "DNT", "Connection", "Upgrade-Insecure-Requests", "Content-Type",
                            "Content-Length", "Transfer-Encoding"});
}

_qvHttpRequest::_qvHttpRequest() : charset{CharsetNaming::getAnsiCharsetName()} {}

void _qvHttpRequest::setVerb(std::string_view verb) {
  const std::string_view given = requestVerb(verb);
  m_verb = given.empty() ? "GET" : given;
}

void _qvHttpRequest::setPath(std::string_view path) {
  // Blanks go; a line end stays, to fail the request that would send it.
  m_path = trimmed(path, blankChars);
  if (m_path.starts_with('\\')) replaceChar(m_path, '\\', '/');
  if (!m_path.starts_with('/')) m_path = '/' + m_path;
}

void _qvHttpRequest::setHeaderField(std::string_view name, std::string_view value) {
  name = trimmed(name, blankChars);
  if (equalsIgnoreCase(name, "Host")) {
    hostOverride = value;
  } else if (equalsIgnoreCase(name, "Content-Type")) {
    contentType = value;
  } else if (!equalsIgnoreCase(name, "Content-Length")) {
    fields.set(name, value, true);
  }
}

std::string_view _qvHttpRequest::getHeaderField(std::string_view name) const {
  if (equalsIgnoreCase(name, "Host")) return hostOverride;
  return equalsIgnoreCase(name, "Content-Type") ? contentType : fields.get(name);
}

void _qvHttpRequest::addParam(std::string_view name, std::string_view value) {
  data.items.push_back({.name = cleanParamName(name), .data = DataBuffer{asBytes(value)}});
}

void _qvHttpRequest::removeParam(std::string_view name) {
  const auto found = std::ranges::find(data.items, cleanParamName(name), &HttpRequestItem::name);
  if (found != data.items.end()) data.items.erase(found);
}

void _qvHttpRequest::setFromUrl(std::string_view url) {
  using Kind = HttpRequestItem::Kind;
  // A text that is no URL would lose the part that holds the character, or end a line: nothing of it is
  // kept, and the request fails until another URL is set. The path stays "/", so that a login in the URL is
  // not shown by Path.
  urlRefusal = whyNoUrl(url);
  url = urlAsWritten(url);
  // Without a scheme and "//" the text would be read as starting with a host, and what follows the first
  // '/', a login among it, taken for the path. A bare path names no server, so it is taken as it is.
  const std::string_view written = trimmed(url);
  const bool isBarePath = written.starts_with('/') && !written.starts_with("//");
  if (!urlRefusal && !isBarePath && !hasSchemeAndAuthority(url))
    urlRefusal = "The URL is no path, and has no scheme and \"//\" before its server; nothing was sent.";
  const UrlObject parts = crackUrl(trimmed(url));
  if (!urlRefusal) urlRefusal = whyPortRefused(parts, true);
  if (urlRefusal) return setPath("/");
  setPath(parts.path);

  for (const std::string_view piece : split(parts.query, '&')) {
    if (piece.empty()) continue;

    const auto pair = separateAt(piece, "=");
    data.items.push_back({.kind = pair ? Kind::Parameter : Kind::NameOnly,
                          .name = _qvUrlEncode::urlDecode(pair ? pair->before : piece),
                          .data = DataBuffer{asBytes(_qvUrlEncode::urlDecode(pair ? pair->after : ""))}});
  }
}

void _qvHttpRequest::setBody(ByteView bytes, const BodyOptions& options) {
  constexpr int gzipLevel = 6;
  const bool compresses = options.gzip && !bytes.empty();

  contentType = options.contentType;
  if (options.md5) fields.set("Content-MD5", ContentCoding::encodeBase64(md5(bytes)));
  if (compresses) fields.set("Content-Encoding", "gzip");
  data.setBodyBytes(compresses ? deflateBytes(bytes, Framing::Gzip, gzipLevel) : DataBuffer{bytes});
}

bool _qvHttpRequest::hasBody(std::string_view verb) const {
  if (isGetOrHead(verb) || equalsIgnoreCase(verb, "DELETE"))
    return !data.bodyBytes.empty() && data.items.empty();
  return !data.bodyBytes.empty() || !data.items.empty() || !data.bodyFilePath.empty();
}

// Parts to upload need no content type to say so.
bool _qvHttpRequest::isMultipart() const {
  return contentType.empty() ? data.hasUploads() : beginsWithIgnoreCase(contentType, "multipart/");
}

bool _qvHttpRequest::encodesParams() const {
  return contentType.empty() || containsSubstringNoCase(contentType, "urlencoded");
}

// A boundary given, by the Boundary setting or in the Content-Type, that is empty, ends in a blank or holds
// a quote or a backslash is no boundary a reader takes (RFC 2046, section 5.1.1): the request fails rather
// than send parts that no reader finds. The Content-Type's is read as the readers read it, its extended form
// decoded; one that names it twice, or that is not written in the one plain form that every reader ends at
// the same place, fails too, and so does any of more than 70 characters or other than the boundary
// characters.
std::optional<std::string> _qvHttpRequest::chooseBoundary(LogBase& log) const {
  if (!isMultipart()) return "";
  if (auto given = boundaryNamedIn(contentType)) {
    if (const auto why = whyCallersBoundaryRefused(*given, true)) {
      log.logData("contentType", contentType);
      log.logError(*why + " Nothing was sent.");
      return std::nullopt;
    }
    return std::move(given->value);
  }
  if (!boundary.empty()) {
    const NamedBoundary given{.value = boundary};
    if (const auto why = whyCallersBoundaryRefused(given, false)) {
      log.logData("boundary", boundary);
      log.logError(*why + " Nothing was sent.");
      return std::nullopt;
    }
  }
  // The boundary goes after the caller's type, which must leave every reader reading it there, as Rest's
  // parts ask of theirs.
  std::optional<std::string> chosen = boundary.empty() ? BoundaryGen::generateBoundary() : boundary;
  if (!chosen) return std::nullopt;
  if (const auto why = whyAddedBoundaryRefused(contentTypeValue(*chosen, log), *chosen)) {
    log.logData("contentType", contentType);
    log.logError(*why + " Nothing was sent.");
    return std::nullopt;
  }
  return chosen;
}

std::string _qvHttpRequest::contentTypeValue(std::string_view chosenBoundary, LogBase& log) const {
  if (!isMultipart())
    return sendCharset && !charset.empty() && !contentType.empty() ? contentType + "; charset=" + charset
                                                                   : contentType;
  if (boundaryNamedIn(contentType)) return contentType;

  // A boundary that is no token (a blank, or one of "()<>@,;:\\\"/[]?=") is quoted, as RFC 2045 asks, and so
  // is one that holds a mark of the extended form ('*% ), which its readers end or decode there.
  const bool notToken = std::ranges::any_of(
      chosenBoundary, [](char c) { return c <= ' ' || containsChar("()<>@,;:\\\"/[]?='*%", c); });
  const std::string quote = notToken || log.hasOption("BoundaryQuotes") ? "\"" : "";
  return (contentType.empty() ? std::string{partsContentType} : contentType) + "; boundary=" + quote +
         std::string{chosenBoundary} + quote;
}

bool _qvHttpRequest::addSingleBody(Content& content, LogBase& log) const {
  if (!data.bodyBytes.empty()) {
    content.body.addBytes(data.bodyBytes);
  } else if (!data.bodyFilePath.empty()) {
    return content.body.addFile(data.bodyFilePath, data.fileOffset, data.fileChunkSize, log);
  } else if (!content.query.empty()) {
    return true;
  } else if (encodesParams()) {
    if (!checkCharsetHolds(false, log)) return false;
    content.body.addText(data.getUrlEncodedParams(charset));
    content.isForm = equalsIgnoreCase(mediaTypeOf(contentType), formContentType);
  } else if (contentType.starts_with("text/")) {
    content.body.addBytes(data.items.front().data);
  } else {
    if (!checkCharsetHolds(false, log)) return false;
    content.body.addText(data.getPlainParams(charset));
  }
  return true;
}

std::optional<std::string> _qvHttpRequest::urlEncodedParams(LogBase& log) const {
  if (!checkCharsetHolds(false, log)) return std::nullopt;
  return data.getUrlEncodedParams(charset);
}

// Text would go out short of the characters that the charset lacks, so the request fails instead.
bool _qvHttpRequest::checkCharsetHolds(bool asParts, LogBase& log) const {
  const auto lacking = data.findTextCharsetLacks(charset, asParts);
  if (!lacking) return true;

  const std::string name{trimmed(charset).empty() ? CharsetNaming::getAnsiCharsetName() : charset};
  log.logData("name", *lacking);
  return log.fail("The request has text with characters that its Charset, " + name +
                  ", lacks; set Charset = \"utf-8\" to send them.");
}

std::optional<_qvHttpRequest::Content> _qvHttpRequest::prepareContent(std::string_view verb,
                                                                      ProgressMonitor* monitor,
                                                                      LogBase& log) const {
  const auto chosenBoundary = chooseBoundary(log);
  if (!chosenBoundary) return log.fail("Failed to make a boundary.");

  Content content;
  const bool withBody = hasBody(verb);
  if (withBody || explicitContentType) content.contentType = contentTypeValue(*chosenBoundary, log);

  const bool sendsParts = isMultipart() && !data.items.empty() && !isGetOrHead(verb);
  const bool bodyIsTaken = !data.bodyBytes.empty() || !data.bodyFilePath.empty();
  if (!sendsParts && (!withBody || bodyIsTaken || log.hasOption("SendQueryParamsInPath"))) {
    if (!checkCharsetHolds(false, log)) return std::nullopt;
    content.query = encodesParams() ? data.getUrlEncodedParams(charset) : data.getPlainQuery(charset);
  }

  if (sendsParts) {
    if (!checkCharsetHolds(true, log)) return std::nullopt;
    auto parts = data.genMultipartFormData(charset, *chosenBoundary, monitor, log);
    if (!parts) return std::nullopt;
    content.body = std::move(*parts);
  } else if (withBody && !isGetOrHead(verb) && !addSingleBody(content, log)) {
    return std::nullopt;
  }
  return content;
}

std::string _qvHttpRequest::genHeaderSb(LogBase& log) const {
  std::string typeLine;
  LogNull quiet{log};
  // A boundary refused, given or beside the caller's type, goes nowhere, as nothing is sent: the type is
  // shown as the caller gave it, with no boundary parameter that nothing fills.
  const auto chosen = chooseBoundary(quiet);
  const std::string type = chosen                ? contentTypeValue(*chosen, log)
                           : contentType.empty() ? std::string{partsContentType}
                                                 : contentType;
  if (!type.empty() && (explicitContentType || hasBody(m_verb))) appendField(typeLine, "Content-Type", type);

  std::string text;
  appendRequestFields(text, fields, typeLine);
  return text;
}

void _qvHttpRequest::logHttpRequest(LogBase& log) const {
  const LogContextExitor context{log, "httpRequest"};
  log.logData("httpVersion", httpVersion);
  log.logData("verb", m_verb);
  log.logData("path", maskedUrl(m_path));
  log.logData("contentType", contentType);
  log.logData("charset", charset);
  log.logDataBool("sendCharset", sendCharset);
  log.logData("mimeHeader", maskedHeader(fields.toText()));
  data.logRequestParams(log);
}

}  // namespace quorvan
