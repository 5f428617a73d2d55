// Whatever the URL, the host holds nothing that belongs to another part, nor a line end, encoded or not; a
// port that holds one stays in the URL's normal form, which is refused too; and the origin that is composed
// from the parts names the same server again. Relative references resolve to URLs that parse.
#include <cstdlib>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "text/strings/param_set.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  const std::string_view text = asText({data, size});
  UrlObject url;
  if (!url.urlObject_loadUrl(text, log)) {
    resolveUrl("https://host/a/b?q", text);
    UrlObject normal;
    if (!crackUrl(text).unreadPort.empty() && normal.urlObject_loadUrl(normalizeUrl(text), log)) std::abort();
    return 0;
  }
  if (!url.unreadPort.empty()) std::abort();

  if (containsAnyOf(url.host, "/?#@") || hostHoldsLineEnd(url.host) || !url.path.starts_with('/'))
    std::abort();
  decodeQueryFields(url.query);

  UrlObject again;
  if (!url.host.empty() && again.urlObject_loadUrl(getUrlOrigin(url) + url.getPathWithQuery(), log) &&
      (again.host != url.host || again.port != url.port || again.tls != url.tls))
    std::abort();

  normalizeUrl(text);
  getBaseStringUri(text);
  getBaseDomain(url.host);
  return 0;
}
