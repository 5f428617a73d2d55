#pragma once

#include <optional>
#include <string>

#include "core/ref_counted_object.h"
#include "core/xstring.h"

namespace quorvan {

class ClsHttp;
class LogBase;
class ProgressMonitor;

// The SharePoint Online sign-in of an `Http` object (Microsoft's IDCRL): the site names its sign-in endpoint,
// the user's realm is looked up, a WS-Trust request gets a binary security token for the user, and the token
// buys the site's authentication cookie, which then stays in the caller's cookie store. Only managed realms
// are signed in; the credentials go only over https.
class SharePointAuth {
public:
  SharePointAuth();
  ~SharePointAuth();

  [[nodiscard]] bool sharepointAuth(ClsHttp& caller, std::string_view siteUrl, std::string_view user,
                                    const XString& password, ProgressMonitor* monitor, LogBase& log);

private:
  struct Challenge {
    std::string endpoint;
    std::string rootDomain;
    std::string policy;
  };

  std::optional<Challenge> discoverEndpoint(std::string_view siteUrl, ProgressMonitor* monitor, LogBase& log);
  bool checkManagedRealm(std::string_view user, ProgressMonitor* monitor, LogBase& log);
  std::optional<XString> requestToken(std::string_view user, const XString& password,
                                      const Challenge& challenge, ProgressMonitor* monitor, LogBase& log);

  Ref<ClsHttp> m_http;
};

}  // namespace quorvan
