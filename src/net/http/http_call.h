#pragma once

#include "core/url_object.h"
#include "net/http/download_file.h"
#include "net/http/http_request.h"
#include "net/http/http_result.h"

namespace quorvan {

// What one method of an HTTP object asks for, and what comes of it.
struct HttpCall {
  UrlObject url;
  std::string verb = "GET";

  // Without one this is a quick request: no body, the object's default fields, and perhaps the cache.
  std::optional<_qvHttpRequest> request;

  // The body of a 2xx goes to this file. Any other stays in memory.
  std::string downloadPath;
  DownloadFile::Mode downloadMode = DownloadFile::Mode::Replace;

  // Set for a resumed transfer, even one that starts at 0.
  std::optional<uint64_t> resumePoint;

  // Whether `PercentDone` follows the request rather than the response.
  bool progressOnUpload = false;

  HttpResult result;
  DataBuffer body;
};

// One request on the way of a call, which redirects and challenges change.
struct HttpHop {
  UrlObject url;  // with a login only if the Location had one
  std::string verb;
  bool isForeign = false;     // not the server that the caller's credentials are meant for
  bool isRedirected = false;  // the caller's query is not added again
  bool dropsBody = false;
  bool isAuthOnly = false;    // a leg of a handshake, which the body would only delay
  std::string authorization;  // the answer to a challenge
  std::string conditionalField;
};

}  // namespace quorvan
