#include "net/socket/proxy_settings.h"

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "runtime/registry.h"

namespace quorvan {

std::string HostPort::toText() const {
  const bool needsBrackets = containsChar(host, ':') && !host.starts_with('[');
  return (needsBrackets ? '[' + host + ']' : host) + ':' + std::to_string(port);
}

bool _clsHttpProxyClient::isMultiStepProxyAuth() const {
  const std::string method = toLowerAscii(trimmed(authMethod));
  return method == "ntlm" || method == "digest" || method == "negotiate";
}

void _clsHttpProxyClient::setHttpProxyHostPort(std::string_view hostAndPort) {
  const std::string_view text = containsAnyOf(hostAndPort, lineEndChars) ? hostAndPort : trimmed(hostAndPort);
  const UrlObject parts = crackHostAndPort(text);
  // A text that holds CR, LF or NUL, or whose port is no port, is kept whole as the host, so that every
  // connection through it fails rather than going to another host or port.
  if (containsAnyOf(text, lineEndChars) || parts.holdsLineEnd() || !parts.portOutOfRange.empty()) {
    hostname = XString{text};
    port = defaultPort;
    return;
  }
  hostname = XString{parts.host};
  port = parts.portWritten && parts.port > 0 ? parts.port : defaultPort;
}

HostPort _clsHttpProxyClient::getEffectiveHttpProxy(bool forTls, LogBase& log) {
  if (hostname.isEmpty() && useIeProxy) {
    const LogContextExitor context{log, "GetIEProxySetting"};
    const auto setting = QV_Registry::getIEProxySetting(forTls ? "https" : "http", log);
    if (setting && log.isVerbose()) {
      log.logData("IE_Proxy", setting->server);
      log.logDataBool("IE_ProxyEnabled", setting->enabled);
    }
    if (setting && setting->enabled && !setting->server.empty()) setHttpProxyHostPort(setting->server);
  }
  return {hostname.getUtf8(), port};
}

void _clsHttpProxyClient::clearHttpProxy() {
  *this = {.useIeProxy = useIeProxy, .forHttp = forHttp};
}

void _clsHttpProxyClient::logHttpProxyInfo(LogBase& log) const {
  const LogContextExitor context{log, "httpProxyInfo"};
  log.logData("HttpProxyAuthMethod", authMethod);
  log.logData("HttpProxyUsername", withLoginPasswordMasked(username));
  log.logData("HttpProxyNtlmDomain", domain);
  log.logData("HttpProxyHostname", hostname);
  log.logDataLong("HttpProxyPort", port);
  log.logDataBool("HttpProxyDirectTls", directTls);
}

}  // namespace quorvan
