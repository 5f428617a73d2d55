#include "basics/cls_url.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineUrl(Module& module) {
  using C = ClsUrl;
  module.plainClass<C>("Url")
      .lastMethodSuccess()
      .property("Frag", &C::get_Frag)
      .property("Host", &C::get_Host)
      .property("HostType", &C::get_HostType)
      .property("Login", &C::get_Login)
      .property("Password", &C::get_Password)
      .property("Path", &C::get_Path)
      .property("PathWithQueryParams", &C::get_PathWithQueryParams)
      .property("Port", &C::get_Port)
      .property("Query", &C::get_Query)
      .property("Ssl", &C::get_Ssl)
      .status("ParseUrl", &C::ParseUrl, {"url"});
}

}  // namespace quorvan::js
