#include "basics/cls_url.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineUrl(Module& module) {
  using C = ClsUrl;
  module.plainClass<C>("Url")
      .doc("The parts of the URL that `ParseUrl` took apart last.")
      .lastMethodSuccess()
      .topic("Parsing")
      .status("ParseUrl", &C::ParseUrl, {"url"})
      .failureReleases(&C::unload)
      .doc(
          "Takes `url` apart, its spaces encoded as %20; false when it names no host, when it holds a "
          "control character other than TAB anywhere, when its host or port holds CR, LF or NUL, as they "
          "are or percent-encoded, when its port is above 65535 or holds anything but digits, as in "
          "\"h:+80\" or \"h:80abc\", or when a bracketed address is followed by anything but ':' and a "
          "port, as in \"[::1]80\". A single letter and ':' are a drive letter only without a scheme or "
          "after file:. "
          "Refused, it leaves the parts as the failure of an empty text does. A URL without a scheme is "
          "read as http. A scheme without \"//\" after it, as in \"mailto:a@example.test\", names no host, "
          "nor does \"file:///dir/f\": both "
          "fail. But a text that begins with a login, its password and a host, as in "
          "\"user:password@host/x\", names that host; so does one where http, https, ftp, ftps, ws, wss "
          "or file and a single ':' come before them, as in \"wss:user:password@host/x\", whose scheme "
          "that is.")
      .topic("The parts")
      .property("Ssl", &C::get_Ssl)
      .doc("Whether the scheme is https; false for any other, wss included.")
      .property("Host", &C::get_Host)
      .doc("The host in lower case; an IPv6 address without its brackets.")
      .property("HostType", &C::get_HostType)
      .doc("\"ipv6\" for an address in brackets, \"ipv4\" for a host without letters, else \"dns\".")
      .property("Port", &C::get_Port)
      .doc(
          "The port the URL gives, 0 included, else 443 for https and wss, 21 for ftp, 990 for ftps and 80 "
          "for the other "
          "schemes.")
      .property("Login", &C::get_Login)
      .doc(
          "The login given before the host, as in \"user:password@host\" or \"user@host\"; empty "
          "when there is none.")
      .property("Password", &C::get_Password)
      .doc("The password given before the host; empty when there is none.")
      .property("Path", &C::get_Path)
      .doc("The path, \"/\" when the URL has none; not decoded.")
      .property("Query", &C::get_Query)
      .doc("The query after \"?\", not decoded; empty when there is none.")
      .property("PathWithQueryParams", &C::get_PathWithQueryParams)
      .doc("`Path` and, when there is one, \"?\" and `Query`.")
      .property("Frag", &C::get_Frag)
      .doc(
          "The fragment after the first \"#\", whatever follows it, except that a \"#\" in the query "
          "with a \"&\" after its last one is part of a value; empty when there is none.");
}

}  // namespace quorvan::js
