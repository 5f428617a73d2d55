#pragma once

#include "crypto/secure/cls_secure_string.h"
#include "js/classes/connection_members.h"
#include "pki/keys/cls_ssh_key.h"

namespace quorvan::js {

// What the classes that log in to an SSH server have in common, in three groups. Each group opens its heading
// of the reference page, so that the members a class declares right after it stand there too.

// Logging, aborting and tasks, and the heading "Connecting".
template <class C>
void addSshConnectionMembers(ClassBuilder<C>& builder) {
  builder.logProperties().abortCurrent().uncommonOptions().loadTaskCaller();

  builder.topic("Connecting")
      .status("Connect", &C::Connect, {"hostname", "port"}, withAsync)
      .doc(
          "Connects to the SSH server `hostname` on `port` (0 for 22) and agrees on keys. False when that "
          "fails, with the reason in `LastErrorText`. Check `HostKeyFingerprint` before logging in.")
      .status("ConnectThroughSsh", &C::ConnectThroughSsh, {"ssh", "hostname", "port"}, withAsync)
      .doc(
          "`Connect` to `hostname` through a channel of the SSH connection that `ssh` has, as a jump host. "
          "False when `ssh` is not connected or the connection fails.")
      .property("HostKeyFingerprint", &C::get_HostKeyFingerprint)
      .doc(
          "The server's host key: its type, its size in bits and the MD5 of its blob in hex, such as "
          "\"ssh-ed25519 256 1f:a0:...\"; empty before `Connect`. No list of known hosts is consulted: "
          "compare it yourself.")
      .property("ConnectTimeoutMs", &C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs)
      .doc(
          "Milliseconds to wait for the TCP connection; 30,000 by default. The SSH handshake after it waits "
          "as `IdleTimeoutMs` says, whatever this says.")
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .doc(
          "Milliseconds to wait for the server while connecting, logging in and sending; 30,000 by default, "
          "0 for no practical limit. Each wait of the SSH handshake is one: a server that accepts the "
          "connection and says nothing holds `Connect` this long, whatever `ConnectTimeoutMs` says.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6; `Global`'s setting by default.")
      .property("TcpNoDelay", &C::get_TcpNoDelay, &C::put_TcpNoDelay)
      .doc(
          "Whether small packets go out at once, without Nagle's delay; true by default for `Ssh`, false for "
          "`SshTunnel`.");
  addSocketBufferProperties(builder);
}

// The heading "Logging in".
template <class C>
void addSshLoginMembers(ClassBuilder<C>& builder) {
  builder.topic("Logging in")
      .status("AuthenticatePw", &C::AuthenticatePw, {exact("login"), exact("password")}, withAsync)
      .doc(
          "Logs in with a password, by keyboard-interactive login when the server takes no plain password; "
          "false when the server refuses, with the reason in `LastErrorText`. The password "
          "\"|old|new|\" changes it as it logs in.")
      .status("AuthenticatePk", &C::AuthenticatePk, {exact("login"), "privateKey"}, withAsync)
      .doc(
          "Logs in with a private key; false when the server refuses it or the SshKey holds no private key. "
          "The key is signed with only once the server has said that it takes it, so that a refused key "
          "costs one of the server's tries. When the server ends the connection after too many tries, "
          "`LastErrorText` gives its reason, here and in the next login, which needs a new `Connect`.")
      .status("AuthenticatePwPk", &C::AuthenticatePwPk, {exact("login"), exact("password"), "privateKey"},
              withAsync)
      .doc(
          "Logs in with a private key and then a password, for a server that requires the two; false when "
          "it refuses.")
      .status("AuthenticateSecPw", &C::AuthenticateSecPw, {"login", "password"}, withAsync)
      .doc("`AuthenticatePw` with the login and password in SecureStrings.")
      .status("AuthenticateSecPwPk", &C::AuthenticateSecPwPk, {"login", "password", "privateKey"}, withAsync)
      .doc("`AuthenticatePwPk` with the login and password in SecureStrings.")
      .text("StartKeyboardAuth", &C::StartKeyboardAuth, {exact("login")}, withAsync)
      .doc(
          "Starts a keyboard-interactive login and returns the server's prompts as XML, or "
          "\"<success>USERAUTH success</success>\" when it asks for nothing; null on failure.")
      .text("ContinueKeyboardAuth", &C::ContinueKeyboardAuth, {"response"}, withAsync)
      .doc(
          "Answers the prompts of a keyboard-interactive login, and returns the next prompts as XML, or "
          "\"<success>USERAUTH success</success>\"; null when the server refuses.\n"
          "@param response The answer, or XML with the elements response1, response2... for several "
          "prompts.");
}

// The heading "Proxies".
template <class C>
void addSshProxyMembers(ClassBuilder<C>& builder) {
  builder.topic("Proxies");
  addSocksProperties(builder);
  addHttpProxyProperties(builder);
}

}  // namespace quorvan::js
