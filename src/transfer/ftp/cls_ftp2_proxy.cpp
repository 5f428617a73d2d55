// Logins through FTP proxies, and the probes that find a working proxy method or connection setting.
#include "core/ascii.h"
#include "core/url_object.h"
#include "transfer/ftp/ftp_call.h"

namespace quorvan {
namespace {

void wipe(std::string& text) {
  secureWipe(text.data(), text.size());
  text.clear();
}

}  // namespace

bool ClsFtp2::proxyRefusesHostname(int method, LogBase& log) const {
  if (method < 1 || method > 8 || !hostHoldsLineEnd(m_engine.hostname)) return false;
  return !log.fail("The Hostname holds CR, LF or NUL, percent-encoded; nothing was sent to the FTP proxy.");
}

bool ClsFtp2::proxyConnect(Call& call) {
  const HostPort proxy{m_proxyHostname, m_proxyPort};
  call.log().logData("proxyHostname", proxy.host);
  call.log().logDataLong("port", proxy.port);
  const bool ok = m_engine.connect(call.engine(), &proxy);
  setConnectFailReason(call.sp.connectFailReason);
  return ok || call.log().fail("Failed to connect to FTP proxy.");
}

// USER, then PASS and ACCT as long as the server asks for more (3xx).
bool ClsFtp2::sendUserPass(Call& call, std::string_view user, std::optional<std::string_view> pass,
                           std::optional<std::string_view> account) {
  const LogContextExitor context{call.log(), "sendUserPass"};
  const FtpCall engine = call.engine();
  int status = 0;
  std::string reply;
  if (!m_engine.sendCommand("USER", user, engine) || !m_engine.readReply(status, reply, engine) ||
      status < 200)
    return false;
  if (status < 300) return true;
  if (status >= 400) return false;
  if (!m_engine.sendCommand("PASS", pass, engine) || !m_engine.readReply(status, reply, engine) ||
      status < 200)
    return false;
  if (status < 300) return true;
  if (status >= 400) return false;
  if (!m_engine.sendCommand("ACCT", account, engine) || !m_engine.readReply(status, reply, engine))
    return false;
  return status >= 200 && status <= 299;
}

// The nine conventions of FTP proxies for naming the server and the two logins.
bool ClsFtp2::proxyLogin(Call& call, int method) {
  const std::string_view label[] = {"",
                                    "LoginProxy1",
                                    "LoginProxy2",
                                    "LoginProxy3",
                                    "LoginProxy4",
                                    "LoginProxy5",
                                    "LoginProxy6",
                                    "LoginProxy7",
                                    "LoginProxy8",
                                    "LoginProxy9"};
  if (method < 1 || method > 9) return call.log().fail("The ProxyMethod is not 1 to 9.");
  if (proxyRefusesHostname(method, call.log())) return false;
  const LogContextExitor context{call.log(), label[method]};
  m_engine.loginVerified = false;
  const std::string host = m_engine.hostname;
  const std::string portSuffix = m_engine.port == 21 ? "" : ":" + std::to_string(m_engine.port);
  const std::string user = m_engine.username;
  std::string pass{m_engine.password.text()};
  std::string proxyPass{m_proxyPassword.text()};
  const std::string& proxyUser = m_proxyUsername;
  const FtpCall engine = call.engine();
  int status = 0;
  std::string reply;
  bool ok = false;
  switch (method) {
    case 1:
      ok = sendUserPass(call, proxyUser, proxyPass, std::nullopt) &&
           m_engine.simpleCommand("SITE", host, 200, 299, status, reply, engine) &&
           sendUserPass(call, user, pass, std::nullopt);
      break;
    case 2: ok = sendUserPass(call, user + "@" + host + portSuffix, pass, std::nullopt); break;
    case 3:
      ok = sendUserPass(call, proxyUser, proxyPass, std::nullopt) &&
           sendUserPass(call, std::string{trimmed(std::string{trimmed(user)} + "@" + host + portSuffix)},
                        pass, std::nullopt);
      break;
    case 4:
      ok = sendUserPass(
          call, std::string{trimmed(std::string{trimmed(user)} + "@" + host + portSuffix + " " + proxyUser)},
          pass, proxyPass);
      break;
    case 5:
      ok = sendUserPass(call, proxyUser, proxyPass, std::nullopt) &&
           m_engine.simpleCommand("OPEN", host, 200, 399, status, reply, engine) &&
           sendUserPass(call, user, pass, std::nullopt);
      break;
    case 6:
      ok = sendUserPass(call, std::string{trimmed(std::string{trimmed(proxyUser)} + "@" + host)},
                        std::string_view{}, std::nullopt) &&
           sendUserPass(call, user, pass, std::nullopt);
      break;
    case 7:
      ok = sendUserPass(call, proxyUser, proxyPass, std::nullopt) &&
           m_engine.simpleCommand("SITE", host + ":" + std::to_string(m_engine.port), 200, 299, status, reply,
                                  engine) &&
           sendUserPass(call, user, pass, std::nullopt);
      break;
    case 8: {
      std::string combined = pass + "@" + proxyPass;
      ok = sendUserPass(call, user + "@" + proxyUser + "@" + host + portSuffix, combined, std::nullopt);
      wipe(combined);
      break;
    }
    default:
      ok = sendUserPass(call, proxyUser, proxyPass, std::nullopt) &&
           sendUserPass(call, user, pass, std::nullopt);
  }
  wipe(pass);
  wipe(proxyPass);
  m_engine.loginVerified = ok;
  return ok && m_engine.afterLogin(engine);
}

int ClsFtp2::DetermineProxyMethod(ProgressEvent* events) {
  if (refusedWhileBusy("DetermineProxyMethod")) return -1;
  Call call{*this, "DetermineProxyMethod", events};
  m_engine.disconnect(false, call.log());
  if (proxyRefusesHostname(1, call.log())) {
    (void)call.fail();
    return -1;
  }
  for (const int method : {3, 1, 2, 4, 5, 6, 7, 8}) {
    const LogContextExitor context{call.log(), "ProxyMethod_" + std::to_string(method)};
    m_proxyMethod = method;
    if (!proxyConnect(call)) {
      (void)call.fail();
      return -1;
    }
    const bool ok = proxyLogin(call, method);
    if (call.sp.aborted) {
      (void)call.fail();
      return -1;
    }
    m_engine.disconnect(false, call.log());
    if (ok) {
      call.finish(true);
      return method;
    }
  }
  call.finish(true);
  return 0;
}

ClsFtp2::MaybeText ClsFtp2::DetermineSettings(ProgressEvent* events) {
  if (refusedWhileBusy("DetermineSettings")) return {};
  Call call{*this, "DetermineSettings", events};
  m_engine.disconnect(false, call.log());
  struct Saved {
    bool passive, authTls, authSsl, ssl, useHostAddr, keepLog, autoFix;
    int port;
    uint32_t readMs, idleMs;
    int connectMs;
    std::string sessionLog;
  } saved{m_engine.passive,
          m_engine.authTls,
          m_engine.authSsl,
          m_engine.ssl,
          m_engine.passiveUseHostAddr,
          m_engine.keepSessionLog,
          m_autoFix,
          m_engine.port,
          m_engine.readTimeoutMs,
          m_engine.idleTimeoutMs,
          get_ConnectTimeoutMs(),
          m_engine.sessionLog};
  m_engine.keepSessionLog = true;
  m_engine.readTimeoutMs = m_engine.idleTimeoutMs = 4000;
  put_ConnectTimeoutMs(4000);
  m_autoFix = false;
  m_engine.passiveUseHostAddr = false;

  enum Tls { None, AuthTls, AuthSsl, Implicit };
  struct Test {
    const char* name;
    int port;
    bool passive;
    Tls tls;
    const char* connectType;
    const char* extra;   // the extra attribute, with its value
    int runsWhenFailed;  // 0 always, else the test whose failure it needs; -1 when none succeeded so far
    bool ccc;
    bool useHostAddr;
    bool noEpsv;
  };
  static constexpr Test tests[] = {
      {"NonSecure_Passive", 21, true, None, "nonsecure", "", 0, false, false, false},
      {"NonSecure_Passive_UseHostAddr", 21, true, None, "nonsecure", " useHostAddr=\"true\"", 1, false, true,
       false},
      {"NonSecure_Active", 21, false, None, "nonsecure", "", 0, false, false, false},
      {"AuthTls_Passive", 21, true, AuthTls, "auth tls", " ccc=\"false\"", 0, false, false, false},
      {"AuthTls_Active", 21, false, AuthTls, "auth tls", " ccc=\"false\"", 0, false, false, false},
      {"ImplicitSSL_Passive_Port990", 990, true, Implicit, "implicit ssl", "", 0, false, false, false},
      {"ImplicitSSL_Active_Port990", 990, false, Implicit, "implicit ssl", "", 0, false, false, false},
      {"AuthSsl_Passive", 21, true, AuthSsl, "auth ssl", "", 0, false, false, false},
      {"AuthSsl_Active", 21, false, AuthSsl, "auth ssl", "", 0, false, false, false},
      {"AuthTls_Active_CCC", 21, false, AuthTls, "auth tls", " ccc=\"true\"", 0, true, false, false},
      {"AuthSsl_Active_CCC", 21, false, AuthSsl, "auth ssl", " ccc=\"true\"", 0, true, false, false},
      {"ImplicitSSL_Passive_Port21", 21, true, Implicit, "implicit ssl", "", 6, false, false, false},
      {"ImplicitSSL_Active_Port21", 21, false, Implicit, "implicit ssl", "", 7, false, false, false},
      {"ImplicitSSL_Passive_Port990_NoEpsv", 990, true, Implicit, "implicit ssl", " useEpsv=\"0\"", -1, false,
       false, true},
  };
  std::string report = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<FtpSettingsReport>\r\n";
  bool succeeded[15] = {};
  bool anySucceeded = false;
  for (size_t i = 0; i < std::size(tests); ++i) {
    const Test& test = tests[i];
    if (test.runsWhenFailed > 0 && succeeded[test.runsWhenFailed]) continue;
    if (test.runsWhenFailed < 0 && anySucceeded) continue;
    const LogContextExitor context{call.log(), test.name};
    m_engine.port = test.port;
    m_engine.passive = test.passive;
    m_engine.authTls = test.tls == AuthTls;
    m_engine.authSsl = test.tls == AuthSsl;
    m_engine.ssl = test.tls == Implicit;
    m_engine.passiveUseHostAddr = test.useHostAddr;
    call.sp.initFlags();
    bool ok = m_engine.connect(call.engine(true)) && m_engine.login(call.engine(true));
    if (ok && test.noEpsv) m_engine.useEpsv = false;
    if (ok && test.ccc) ok = m_engine.clearControlChannel(call.engine(true));
    if (ok) {
      std::string text;
      bool noMlsd = false;
      ok = m_engine.fetchListing("*", noMlsd, true, text, call.engine(true));
    }
    m_engine.disconnect(true, call.log());
    succeeded[i + 1] = ok;
    anySucceeded = anySucceeded || ok;
    report += "<result port=\"" + std::to_string(test.port) + "\" mode=\"" +
              (test.passive ? "passive" : "active") + "\" connectType=\"" + test.connectType + "\"" +
              test.extra + ">" + (ok ? "Success" : "Failed") + "</result>\r\n";
    call.log().logData("sessionLog", m_engine.sessionLog);
    m_engine.sessionLog.clear();
    call.log().logData("result", ok ? "Success" : "Failed");
  }
  report += "</FtpSettingsReport>\r\n";
  m_engine.passive = saved.passive;
  m_engine.authTls = saved.authTls;
  m_engine.authSsl = saved.authSsl;
  m_engine.ssl = saved.ssl;
  m_engine.passiveUseHostAddr = saved.useHostAddr;
  m_engine.keepSessionLog = saved.keepLog;
  m_autoFix = saved.autoFix;
  m_engine.port = saved.port;
  m_engine.readTimeoutMs = saved.readMs;
  m_engine.idleTimeoutMs = saved.idleMs;
  put_ConnectTimeoutMs(saved.connectMs);
  m_engine.sessionLog = saved.sessionLog;
  return call.finish(MaybeText{std::move(report)});
}

}  // namespace quorvan
