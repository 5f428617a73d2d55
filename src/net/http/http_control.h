#pragma once

#include <functional>

#include "auth/oauth1_params.h"
#include "core/atomic_value.h"
#include "crypto/secure/secure_data.h"
#include "net/http/cookie_store.h"
#include "net/http/http_cache.h"

namespace quorvan {

// Which credentials go out unasked. The answer to a 401 depends on its challenge alone.
enum class HttpAuthMethod { None, Basic, Digest, Ntlm, Negotiate, OAuth1 };

// The settings that every request of an object reads. The texts are guarded by that object's lock.
struct HttpControl {
  HttpControl() { defaultFields.set("Accept", "*/*"); }

  void logHttpOptions(LogBase& log) const;

  HttpFields defaultFields;
  AtomicValue<bool> addHostHeader = true;
  AtomicValue<bool> allowGzip = true;
  AtomicValue<bool> allowHeaderFolding = true;  // nothing is ever folded: RFC 9112, section 5.2

  AtomicValue<HttpAuthMethod> authMethod = HttpAuthMethod::None;
  XString login;
  XString loginDomain;
  qvSecureString password;
  XString authToken = XString::secure();
  OAuth1Params oauth1;

  AtomicValue<bool> followRedirects = true;
  XString redirectVerb;  // after a 302
  // Asked with the absolute URL before a redirect is followed; false fails the request there.
  std::function<bool(std::string_view url, LogBase& log)> redirectCheck;

  AtomicValue<int> maxUrlLen = 2000;
  AtomicValue<uint32_t> maxResponseSize = 0;  // 0 sets no limit
  AtomicValue<uint32_t> readTimeoutMs = 60'000;
  XString requiredContentType;
  XString streamResponseBodyPath;
  XString sessionLogFilename;

  CookieMgr cookies;
  HttpCache cache;
};

}  // namespace quorvan
