#include "basics/cls_url.h"

namespace quorvan {

bool ClsUrl::ParseUrl(const XString& url) {
  CritSecExitor lock{*this};
  LogNull log;
  return m_url.urlObject_loadUrl(url, log);
}

void ClsUrl::unload() {
  CritSecExitor lock{*this};
  LogNull log;
  (void)m_url.urlObject_loadUrl("", log);
}

XString ClsUrl::get_HostType() const {
  CritSecExitor lock{*this};
  if (m_url.ipv6) return "ipv6";
  return hostHasNoLetters(m_url.host) ? "ipv4" : "dns";
}

XString ClsUrl::get_PathWithQueryParams() const {
  CritSecExitor lock{*this};
  return m_url.getPathWithQuery();
}

}  // namespace quorvan
