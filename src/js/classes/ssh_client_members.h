#pragma once

#include "crypto/secure/cls_secure_string.h"
#include "js/classes/connection_members.h"
#include "pki/keys/cls_ssh_key.h"

namespace quorvan::js {

// What the classes that log in to an SSH server have in common.
template <class C>
void addSshClientMembers(ClassBuilder<C>& builder) {
  builder.logProperties().abortCurrent().uncommonOptions().loadTaskCaller();
  addSocketBufferProperties(builder);
  addSocksProperties(builder);
  addHttpProxyProperties(builder);

  builder.property("ConnectTimeoutMs", &C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs)
      .property("HostKeyFingerprint", &C::get_HostKeyFingerprint)
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .property("TcpNoDelay", &C::get_TcpNoDelay, &C::put_TcpNoDelay)
      .status("AuthenticatePk", &C::AuthenticatePk, {"login", "privateKey"}, withAsync)
      .status("AuthenticatePw", &C::AuthenticatePw, {"login", "password"}, withAsync)
      .status("AuthenticatePwPk", &C::AuthenticatePwPk, {"login", "password", "privateKey"}, withAsync)
      .status("AuthenticateSecPw", &C::AuthenticateSecPw, {"login", "password"}, withAsync)
      .status("AuthenticateSecPwPk", &C::AuthenticateSecPwPk, {"login", "password", "privateKey"}, withAsync)
      .status("Connect", &C::Connect, {"hostname", "port"}, withAsync)
      .status("ConnectThroughSsh", &C::ConnectThroughSsh, {"ssh", "hostname", "port"}, withAsync)
      .text("ContinueKeyboardAuth", &C::ContinueKeyboardAuth, {"response"}, withAsync)
      .text("StartKeyboardAuth", &C::StartKeyboardAuth, {"login"}, withAsync);
}

}  // namespace quorvan::js
