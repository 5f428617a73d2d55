// Whatever the URL, the host holds nothing that belongs to another part.
#include <cstdlib>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "text/strings/param_set.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  UrlObject url;
  if (!url.urlObject_loadUrl(asText({data, size}), log)) return 0;

  if (containsAnyOf(url.host, "/?#@") || !url.path.starts_with('/')) std::abort();
  decodeQueryFields(url.query);
  return 0;
}
