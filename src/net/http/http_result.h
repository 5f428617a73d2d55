#pragma once

#include <cstdint>

#include "net/http/http_fields.h"

namespace quorvan {

class LogBase;

// The status codes that the client acts on.
namespace HttpStatus {
inline constexpr int Continue = 100;
inline constexpr int SwitchingProtocols = 101;
inline constexpr int Ok = 200;
inline constexpr int NoContent = 204;
inline constexpr int PartialContent = 206;
inline constexpr int FirstRedirection = 300;
inline constexpr int MovedPermanently = 301;
inline constexpr int Found = 302;
inline constexpr int SeeOther = 303;
inline constexpr int NotModified = 304;
inline constexpr int TemporaryRedirect = 307;
inline constexpr int PermanentRedirect = 308;
inline constexpr int FirstError = 400;
inline constexpr int Unauthorized = 401;
inline constexpr int ProxyAuthRequired = 407;
}  // namespace HttpStatus

// The status line and the fields of one response.
struct HttpResponseHeader {
  // Nothing for a text without a status line, or, where no transfer coding frames the body, with a
  // Content-Length that is not one decimal number.
  static std::optional<HttpResponseHeader> parseResponseHeader(std::string_view text);

  // The cache keeps only the fields, and only those of a 200.
  static HttpResponseHeader fromCachedHeader(std::string_view text);

  bool isInterim() const;
  bool isSuccess() const { return statusCode >= HttpStatus::Ok && statusCode < HttpStatus::FirstRedirection; }
  bool isRedirect() const;
  bool isError() const { return statusCode >= HttpStatus::FirstError; }
  // Whether the body has transfer codings, and whether chunked is the last of them and so frames the body.
  bool hasTransferCoding() const { return !transferCodings.empty(); }
  bool isChunked() const { return hasTransferCoding() && transferCodings.back() == "chunked"; }
  bool isConnectionClose() const { return fields.hasToken("Connection", "close"); }

  std::string_view getCharset() const { return fields.getSubField("Content-Type", "charset").value_or(""); }

  // The scheme to answer a 407 with, in lower case; empty without a challenge.
  std::string getProxyAuthMethod() const;

  // Where the body of a 206 begins.
  std::optional<uint64_t> getRangeStart() const;

  // The absolute URL that the Location field names.
  std::optional<std::string> getRedirectUrl(std::string_view currentUrl, LogBase& log) const;

  std::string statusLine;
  int statusCode = 0;
  std::string statusText;
  // The length that frames the body: none where transfer codings override the Content-Length.
  std::optional<uint64_t> contentLength;
  // Of all the Transfer-Encoding fields, in the order applied, in lower case and without parameters;
  // "identity", which changes nothing, is left out.
  std::vector<std::string> transferCodings;
  HttpFields fields;
};

// What a request leaves behind, apart from the body.
struct HttpResult {
  std::string requestHeader;
  HttpResponseHeader response;
  bool wasRedirected = false;
  std::string finalRedirectUrl;
  bool fromCache = false;
};

}  // namespace quorvan
