#pragma once

#include "core/ascii.h"
#include "net/http/request_data.h"

namespace quorvan {

// How a body is to be sent.
struct BodyOptions {
  std::string_view contentType;
  bool md5 = false;
  bool gzip = false;
};

// A request with a body or with parameters, apart from the server that it goes to.
class _qvHttpRequest {
public:
  static constexpr std::string_view formContentType = "application/x-www-form-urlencoded";
  // The type of parts to upload that no Content-Type names.
  static constexpr std::string_view partsContentType = "multipart/form-data";

  // The body as it will be sent, and what goes with it into the head.
  struct Content {
    std::string query;
    std::string contentType;  // empty for no such field
    RequestBody body;         // borrows from the request
    bool isForm = false;      // the body is percent-encoded parameters
  };

  _qvHttpRequest();

  const std::string& getVerb() const { return m_verb; }
  void setVerb(std::string_view verb);
  const std::string& getPath() const { return m_path; }
  void setPath(std::string_view path);

  // Host and Content-Type are kept apart from the other fields. Content-Length is always computed.
  void setHeaderField(std::string_view name, std::string_view value);
  std::string_view getHeaderField(std::string_view name) const;

  void addParam(std::string_view name, std::string_view value);
  void removeParam(std::string_view name);

  // Takes the path, and adds the parameters of the query; keeps nothing of a URL that holds CR, LF or NUL.
  void setFromUrl(std::string_view url);

  // The digest is that of the bytes before they are compressed.
  void setBody(ByteView bytes, const BodyOptions& options);

  // For the verb of one hop, which a redirect may have changed. Fails when a file is missing.
  std::optional<Content> prepareContent(std::string_view verb, ProgressMonitor* monitor, LogBase& log) const;

  // The parameters as a query in the charset; nothing when it lacks a character of them.
  std::optional<std::string> urlEncodedParams(LogBase& log) const;

  // The fields with the Content-Type, as `EntireHeader` shows them.
  std::string genHeaderSb(LogBase& log) const;

  void logHttpRequest(LogBase& log) const;

  std::string httpVersion = "1.1";
  std::string charset;
  bool sendCharset = false;
  std::string contentType;
  bool explicitContentType = false;  // it is sent even without a body
  std::string boundary;              // empty for a new one each time
  std::string hostOverride;
  // Why the last URL given to setFromUrl is none (whyNoUrl), so that the request fails; null for a URL.
  const char* urlRefusal = nullptr;
  HttpFields fields;
  HttpRequestData data;

private:
  bool hasBody(std::string_view verb) const;
  bool isMultipart() const;
  bool encodesParams() const;
  std::optional<std::string> chooseBoundary(LogBase& log) const;
  std::string contentTypeValue(std::string_view chosenBoundary, LogBase& log) const;
  bool addSingleBody(Content& content, LogBase& log) const;
  bool checkCharsetHolds(bool asParts, LogBase& log) const;

  std::string m_verb = "GET";
  std::string m_path = "/";
};

bool isGetOrHead(std::string_view verb);

// A verb as every member that takes one reads it: without the blanks around it. CR, LF and NUL stay, for
// the writer of the request line to refuse.
constexpr std::string_view requestVerb(std::string_view verb) {
  return trimmed(verb, blankChars);
}

// A method is a token of RFC 9110; anything else (nothing, a blank, a slash) would make another request
// line. The writers of the request line send no other.
bool isValidVerb(std::string_view verb);

// The fields of such a request in the order that browsers use. `generated` holds whole lines.
void appendRequestFields(std::string& out, const HttpFields& fields, std::string_view generated);

}  // namespace quorvan
