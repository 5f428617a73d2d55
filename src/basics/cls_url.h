#pragma once

#include "core/url_object.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `Url`: the parts of the URL that was parsed last.
class ClsUrl final : public ClsBase {
public:
  // The caller holds the lock.
  const UrlObject& url() const { return m_url; }

  bool ParseUrl(const XString& url);
  // Forgets the parts, as a URL that names no host leaves them.
  void unload();

  XString get_Frag() const { return part(&UrlObject::fragment); }
  XString get_Host() const { return part(&UrlObject::host); }
  XString get_HostType() const;
  XString get_Login() const { return part(&UrlObject::login); }
  XString get_Password() const { return part(&UrlObject::password); }
  XString get_Path() const { return part(&UrlObject::path); }
  XString get_PathWithQueryParams() const;
  int get_Port() const { return part(&UrlObject::port); }
  XString get_Query() const { return part(&UrlObject::query); }
  bool get_Ssl() const { return part(&UrlObject::tls); }

private:
  template <class Part>
  Part part(Part UrlObject::*member) const {
    CritSecExitor lock{*this};
    return m_url.*member;
  }

  UrlObject m_url;
};

}  // namespace quorvan
