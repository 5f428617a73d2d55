#include "transfer/ftp/cls_ftp2.h"

#include <charconv>

#include "core/ascii.h"
#include "core/url_object.h"
#include "net/socket/socket_params.h"
#include "runtime/method_frame.h"
#include "transfer/ftp/ftp_call.h"

namespace quorvan {

ClsFtp2::ClsFtp2() {
  // The anonymous login's customary password; any text will do, so it is a setting like any other.
  m_engine.password.appendStr("wixe");
  // FTP through an HTTP proxy is always a tunnel (CONNECT), never a request to the proxy itself.
  tcpSettings().httpProxy.forHttp = false;
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
}

ClsFtp2::~ClsFtp2() {
  LogNull log;
  m_engine.disconnect(false, log);
}

XString ClsFtp2::get_Hostname() const {
  return locked(m_engine.hostname);
}

void ClsFtp2::put_Hostname(Text host) {
  const CritSecExitor lock{*this};
  std::string name = host.getUtf8();
  // One that holds a line break is kept as given, for the connect to refuse.
  if (is7bit(std::string_view{name}.substr(0, 200)) && !containsAnyOf(name, lineEndChars)) {
    name = toLowerAscii(trimmed(name));
    std::erase(name, '/');
    if (name.starts_with("ftp:")) {
      for (size_t at; (at = name.find("ftp:")) != std::string::npos;) name.erase(at, 4);
    }
  }
  m_engine.hostname = name;
  m_engine.connectVerified = false;
}

void ClsFtp2::put_Username(Text name) {
  const CritSecExitor lock{*this};
  m_engine.username = name.getUtf8();
  m_engine.loginVerified = false;
}

XString ClsFtp2::get_Password() const {
  const CritSecExitor lock{*this};
  return XString{m_engine.password.text()};
}

void ClsFtp2::put_Password(Text password) {
  const CritSecExitor lock{*this};
  m_engine.password = DataBuffer::secure();
  m_engine.password.appendStr(password.view());
  m_engine.loginVerified = false;
}

void ClsFtp2::put_Account(Text account) {
  const CritSecExitor lock{*this};
  m_engine.account = account.getUtf8();
  m_engine.loginVerified = false;
}

void ClsFtp2::put_DataProtection(Text value) {
  const std::string word = toLowerAscii(trimmed(value.view()));
  if (word == "control" || word == "clear" || word == "private") setLocked(m_engine.dataProtection, word);
}

void ClsFtp2::put_CommandCharset(Text charset) {
  std::string name = toLowerAscii(trimmed(charset.view()));
  if (name == "utf8") name = "utf-8";
  setLocked(m_engine.commandCharset, name);
}

void ClsFtp2::put_ListPattern(Text pattern) {
  const CritSecExitor lock{*this};
  m_engine.setListPattern(pattern.view());
}

// A transfer on the pool's thread is using the connection, and holds the lock until it ends.
bool ClsFtp2::get_IsConnected() {
  if (m_asyncBusy) return true;
  const CritSecExitor lock{*this};
  LogNull log;
  return m_engine.isConnected(log);
}

bool ClsFtp2::get_SslServerCertVerified() {
  const CritSecExitor lock{*this};
  Socket2* control = m_engine.control();
  return control && control->isTls() && control->isServerCertVerified();
}

void ClsFtp2::ClearSessionLog() {
  const CritSecExitor lock{*this};
  m_engine.sessionLog.clear();
}

// The first setting that goes into a command line of the login and holds a byte that would end it.
const char* ClsFtp2::settingWithLineBreak() const {
  const auto breaks = [](std::string_view text) { return containsAnyOf(text, lineEndChars); };
  const std::pair<const char*, std::string_view> settings[] = {
      {"Hostname", m_engine.hostname},          {"Username", m_engine.username},
      {"Password", m_engine.password.text()},   {"Account", m_engine.account},
      {"ProxyHostname", m_proxyHostname},       {"ProxyUsername", m_proxyUsername},
      {"ProxyPassword", m_proxyPassword.text()}};
  for (const auto& [name, value] : settings) {
    if (breaks(value)) return name;
  }
  return nullptr;
}

bool ClsFtp2::connectAndLogin(std::string_view method, bool connect, bool login, ProgressEvent* events) {
  if (refusedWhileBusy(method)) return false;
  Call call{*this, method, events};
  // Refused before connecting, so that no part of the login reaches the server. The value is not shown.
  if (const char* const setting = settingWithLineBreak())
    return call.fail(std::string{setting} + " holds CR, LF or NUL; nothing was sent.");
  if (proxyRefusesHostname(m_proxyMethod, call.log())) return call.fail();
  if (connect) {
    if (m_autoFix && m_engine.port == 990 && !(m_engine.ssl && !m_engine.authTls && !m_engine.authSsl)) {
      call.log().logInfo("AutoFix: Using implicit SSL/TLS because port is 990.");
      call.log().logInfo("To prevent auto-fix, set the AutoFix property = False/0");
      m_engine.authTls = m_engine.authSsl = false;
      m_engine.ssl = true;
    } else if (m_autoFix && m_engine.port == 21 && m_engine.ssl) {
      call.log().logInfo("AutoFix: Port is 21, thefore should not be implicit SSL/TLS.");
      call.log().logInfo("To prevent auto-fix, set the AutoFix property = False/0");
      m_engine.ssl = false;
    }
    setConnectFailReason(ConnectFailure::None);
    if (m_engine.ssl) call.log().logInfo("Using Implicit SSL");
    call.log().logDataBool("ImplicitSsl", m_engine.ssl);
    call.log().logDataBool("AuthTls", m_engine.authTls);
    call.log().logDataBool("AuthSsl", m_engine.authSsl);
    if (m_proxyMethod != 0) {
      if (!proxyConnect(call)) return call.fail();
    } else {
      const bool connected = m_engine.connect(call.engine());
      setConnectFailReason(call.sp.connectFailReason);
      if (!connected) return call.fail("Failed to connect to FTP server.");
    }
  }
  if (!login) return call.finish(true);

  if (toLowerAscii(trimmed(m_engine.username)) == "site-auth") {
    call.log().logInfo("Sending SITE AUTH ");
    int status = 0;
    std::string reply;
    return call.finish(m_engine.simpleCommand("SITE", "AUTH", 200, 299, status, reply, call.engine()));
  }
  if (m_proxyMethod != 0) {
    call.log().logDataLong("ProxyMethod", m_proxyMethod);
    call.log().logData("ProxyUsername", withLoginPasswordMasked(m_proxyUsername));
    if (!proxyLogin(call, m_proxyMethod)) {
      setConnectFailReason(static_cast<ConnectFailure>(301));
      return call.fail("The login through the FTP proxy failed.");
    }
  } else if (m_engine.username.empty()) {
    call.log().logInfo("Skipping authentication, no username");
  } else {
    call.log().logInfo("Logging in...");
    if (!m_engine.login(call.engine())) {
      setConnectFailReason(static_cast<ConnectFailure>(301));
      m_engine.disconnect(false, call.log());
      return call.fail("The login failed.");
    }
  }
  call.log().logInfo("Login successful.");
  if (m_autoSyst) {
    if (const MaybeText syst = m_engine.syst(call.engine())) {
      call.log().logData("Syst", m_engine.systText);
      if (containsSubstring(m_engine.systText, "MVS z/OS")) {
        call.log().logInfo("FEAT command not supported on this type of FTP server.");
        m_autoFeat = false;
      }
    } else {
      call.log().logInfo("SYST command failed");
    }
  } else {
    call.log().logInfo("Did not automatically send SYST command after connect.");
  }
  if (m_autoFeat) {
    std::string reply;
    if (!m_engine.feat(call.engine(), reply)) call.log().logInfo("FEAT command failed");
  } else {
    call.log().logInfo("Did not automatically send FEAT command after connect.");
  }
  if (m_autoOptsUtf8 && m_engine.hasUtf8) {
    call.log().logInfo("Sending OPTS UTF8 ON");
    int status = 0;
    std::string reply;
    if (m_engine.simpleCommand("OPTS", "UTF8 ON", 200, 299, status, reply, call.engine())) {
      m_engine.commandCharset = "utf-8";
    } else if (call.sp.hasNonTimeoutError()) {
      return call.fail("The connection failed after OPTS UTF8 ON.");
    }
  }
  return call.finish(true);
}

bool ClsFtp2::Connect(ProgressEvent* events) {
  return connectAndLogin("Connect_Ftp2", true, true, events);
}

bool ClsFtp2::ConnectOnly(ProgressEvent* events) {
  return connectAndLogin("ConnectOnly_Ftp2", true, false, events);
}

bool ClsFtp2::LoginAfterConnectOnly(ProgressEvent* events) {
  return connectAndLogin("LoginAfterConnectOnly", false, true, events);
}

bool ClsFtp2::Disconnect(ProgressEvent* events) {
  if (refusedWhileBusy("Disconnect")) return false;
  Call call{*this, "Disconnect", events};
  m_engine.disconnect(true, call.log());
  return call.finish(true);
}

bool ClsFtp2::CheckConnection() {
  if (m_asyncBusy) return true;
  LogNull log;
  const CritSecExitor lock{*this};
  return m_engine.isConnected(log);
}

bool ClsFtp2::ConvertToTls(ProgressEvent* events) {
  if (refusedWhileBusy("ConvertToTls")) return false;
  Call call{*this, "ConvertToTls", events};
  return call.finish(m_engine.authTlsUpgrade(call.engine(), m_engine.hostname));
}

bool ClsFtp2::ClearControlChannel(ProgressEvent* events) {
  if (refusedWhileBusy("ClearControlChannel")) return false;
  Call call{*this, "ClearControlChannel", events};
  return call.finish(m_engine.clearControlChannel(call.engine()));
}

bool ClsFtp2::simple(std::string_view method, std::string_view command,
                     std::optional<std::string_view> argument, ProgressEvent* events) {
  if (refusedWhileBusy(method)) return false;
  Call call{*this, method, events};
  int status = 0;
  std::string reply;
  return call.finish(m_engine.simpleCommand(command, argument, 200, 299, status, reply, call.engine()));
}

bool ClsFtp2::ChangeRemoteDir(Text dir, ProgressEvent* events) {
  if (refusedWhileBusy("ChangeRemoteDir")) return false;
  Call call{*this, "ChangeRemoteDir", events};
  call.log().logData("dir", dir.view());
  m_engine.dirCacheFresh = false;
  return call.finish(m_engine.pathCommand("CWD", dir.view(), true, call.engine()));
}

bool ClsFtp2::CreateRemoteDir(Text dir, ProgressEvent* events) {
  if (refusedWhileBusy("CreateRemoteDir")) return false;
  Call call{*this, "CreateRemoteDir", events};
  call.log().logData("dir", dir.view());
  return call.finish(m_engine.pathCommand("MKD", dir.view(), true, call.engine()));
}

bool ClsFtp2::RemoveRemoteDir(Text dir, ProgressEvent* events) {
  if (refusedWhileBusy("RemoveRemoteDir")) return false;
  Call call{*this, "RemoveRemoteDir", events};
  call.log().logDataBracketed("dir", dir.view());
  return call.finish(m_engine.pathCommand("RMD", dir.view(), call.engine()));
}

bool ClsFtp2::DeleteRemoteFile(Text filename, ProgressEvent* events) {
  if (refusedWhileBusy("DeleteRemoteFile")) return false;
  Call call{*this, "DeleteRemoteFile", events};
  call.log().logDataBracketed("filename", filename.view());
  return call.finish(m_engine.pathCommand("DELE", filename.view(), call.engine()));
}

bool ClsFtp2::RenameRemoteFile(Text existingFilename, Text newFilename, ProgressEvent* events) {
  if (refusedWhileBusy("RenameRemoteFile")) return false;
  Call call{*this, "RenameRemoteFile", events};
  call.log().logData("existingFilename", existingFilename.view());
  call.log().logData("newFilename", newFilename.view());
  const std::string_view from = existingFilename.view();
  if (from.empty()) return call.fail("From path (filename or directory) is empty or NULL");
  // Both names are looked at as they would go out, in the command charset, before RNFR goes out: a
  // rename is not left half begun.
  {
    std::string line;
    DataBuffer wire;
    if (!m_engine.commandWire("RNFR", from, line, wire, call.engine()) ||
        !m_engine.commandWire("RNTO", newFilename.view(), line, wire, call.engine()))
      return call.fail();
  }
  int status = 0;
  std::string reply;
  (void)m_engine.simpleCommand("RNFR", from, 300, 399, status, reply, call.engine());
  if (status < 300 || status > 399) return call.fail("The server refused RNFR.");
  return call.finish(m_engine.pathCommand("RNTO", newFilename.view(), call.engine()));
}

ClsFtp2::MaybeText ClsFtp2::GetCurrentRemoteDir(ProgressEvent* events) {
  if (refusedWhileBusy("GetCurrentRemoteDir")) return {};
  Call call{*this, "GetCurrentRemoteDir", events};
  std::optional<std::string> dir = m_engine.pwd(call.engine());
  if (!dir) return call.fail();
  return call.finish(MaybeText{std::move(*dir)});
}

bool ClsFtp2::Quote(Text cmd, ProgressEvent* events) {
  if (refusedWhileBusy("Quote")) return false;
  Call call{*this, "Quote", events};
  int status = 0;
  std::string reply;
  return call.finish(m_engine.simpleCommand("QUOTE", cmd.view(), 200, 299, status, reply, call.engine()));
}

ClsFtp2::MaybeText ClsFtp2::SendCommand(Text cmd, ProgressEvent* events) {
  std::string_view line = cmd.view();
  if (line.starts_with("NextDownloadStartLoc")) {
    const CritSecExitor lock{*this};
    const std::string_view number = trimmed(line.substr(20));
    int64_t at = 0;
    std::from_chars(number.data(), number.data() + number.size(), at);
    m_engine.nextDownloadStart = std::max<int64_t>(at, 0);
    return XString{"OK"};
  }
  if (refusedWhileBusy("SendCommand")) return {};
  Call call{*this, "SendCommand", events};
  const std::string word = toUpperAscii(line.substr(0, std::min(line.find(' '), line.size())));
  call.log().logData("command", word == "PASS" || word == "ACCT" ? word + " *" : std::string{line});
  int status = 0;
  std::string reply;
  if (!m_engine.simpleCommand("QUOTE", line, 0, 999, status, reply, call.engine())) return call.fail();
  call.log().logDataLong("statusCode", status);
  return call.finish(MaybeText{std::move(reply)});
}

bool ClsFtp2::Site(Text params, ProgressEvent* events) {
  return simple("Site", "SITE", params.view(), events);
}

ClsFtp2::MaybeText ClsFtp2::Stat(ProgressEvent* events) {
  if (refusedWhileBusy("Stat")) return {};
  Call call{*this, "Stat", events};
  int status = 0;
  std::string reply;
  if (!m_engine.simpleCommand("STAT", std::nullopt, 200, 299, status, reply, call.engine()))
    return std::nullopt;
  return MaybeText{std::move(reply)};
}

ClsFtp2::MaybeText ClsFtp2::Syst(ProgressEvent* events) {
  if (refusedWhileBusy("Syst")) return {};
  Call call{*this, "Syst", events};
  if (!m_engine.syst(call.engine())) return std::nullopt;
  // The text after the code, as "UNIX Type: L8".
  return MaybeText{m_engine.systText};
}

ClsFtp2::MaybeText ClsFtp2::Feat(ProgressEvent* events) {
  if (refusedWhileBusy("Feat")) return {};
  Call call{*this, "Feat", events};
  std::string reply;
  if (!m_engine.feat(call.engine(), reply)) return std::nullopt;
  return MaybeText{std::move(reply)};
}

bool ClsFtp2::Noop(ProgressEvent* events) {
  if (refusedWhileBusy("Noop")) return false;
  Call call{*this, "Noop", events};
  int status = 0;
  std::string reply;
  return m_engine.simpleCommand("NOOP", std::nullopt, 200, 299, status, reply, call.engine());
}

bool ClsFtp2::setType(std::string_view method, bool binary, ProgressEvent* events) {
  if (refusedWhileBusy(method)) return false;
  Call call{*this, method, events};
  const bool wasModeZ = m_engine.modeZ;
  if (!m_engine.setTransferMode(binary, true, call.engine())) return false;
  // TYPE does not end MODE Z on the server, so it is ended here.
  if (wasModeZ) {
    int status = 0;
    std::string reply;
    if (!m_engine.simpleCommand("MODE", "S", 200, 299, status, reply, call.engine())) return false;
    m_engine.modeZ = false;
  }
  return true;
}

bool ClsFtp2::SetTypeAscii(ProgressEvent* events) {
  return setType("SetTypeAscii", false, events);
}

bool ClsFtp2::SetTypeBinary(ProgressEvent* events) {
  return setType("SetTypeBinary", true, events);
}

bool ClsFtp2::SetRemoteFileDateTimeStr(Text dateTimeStr, Text remoteFilename, ProgressEvent* events) {
  if (refusedWhileBusy("SetRemoteFileDateTime")) return false;
  Call call{*this, "SetRemoteFileDateTime", events};
  QuorvanSysTime when;
  if (!when.setFromRfc822(dateTimeStr.view(), call.log())) return call.fail("The date could not be read.");
  return call.finish(m_engine.setRemoteFileTime(when, remoteFilename.view(), call.engine()));
}

}  // namespace quorvan
