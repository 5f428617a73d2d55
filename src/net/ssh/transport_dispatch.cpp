// What each arriving message does.
#include <utility>

#include "net/ssh/server_replies.h"
#include "net/ssh/transport.h"

namespace quorvan {
namespace {

// Acts on each packet once it is decoded, with the guard held by the caller. Key exchange and
// channel messages go to their own handlers, login replies are queued for the thread that asked,
// and the server's own requests are refused. A handler that returns false makes dispatchUntil end
// the connection as an error; a rejected login is just another queued reply. For a login,
// postAuthRequest empties the queue and sends, and readAuthReply then takes one reply through
// waitUntil.
constexpr size_t maxAuthReplies = 16;
constexpr uint32_t administrativelyProhibited = 1;

}  // namespace

bool SshTransport::dispatch(ByteView payload, LogBase& log) {
  const SshMsg type = getMsgType(payload);
  if (!isChannelMsgType(type)) sessionLog().received(type, {});

  if (isKexMsgType(type)) return onKexMessage(payload, log);
  if (!m_kex.tolerates(type)) return log.fail("Unexpected message received.", "msgType", getMsgName(type));
  if (isChannelMsgType(type)) return m_channels.processChannelMsg(payload, log);

  ByteReader in{payload.subspan(1)};
  switch (type) {
    case SshMsg::Ignore:
    case SshMsg::Debug:
    case SshMsg::RequestSuccess:
    case SshMsg::RequestFailure: return true;

    case SshMsg::Disconnect: onDisconnect(in, log); return true;
    case SshMsg::ExtInfo: return onExtInfo(payload, log);

    case SshMsg::UserAuthBanner:
      log.logInfo("[SSH] Received USERAUTH_BANNER");
      m_authBanner = SshMessage::parseString(in);
      return true;

    // Queued with the login replies, so that a login step the server does not know gets an answer
    // instead of a time-out. A stray one is forgotten at the next request.
    case SshMsg::Unimplemented:
    case SshMsg::ServiceAccept:
    case SshMsg::UserAuthFailure:
    case SshMsg::UserAuthSuccess:
    case SshMsg::InfoRequest: return onAuthReply(payload, log);

    case SshMsg::GlobalRequest: return refuseGlobalRequest(in, log);
    case SshMsg::ChannelOpen: return refuseChannelOpen(in, log);

    // The number names the packet being refused. It is still the last one read, because
    // dispatchUntil handles each packet before it reads another.
    default: post(SshFields{SshMsg::Unimplemented}.u32(m_reader.lastSequenceNumber())); return true;
  }
}

bool SshTransport::onKexMessage(ByteView payload, LogBase& log) {
  if (!m_kex.handle(payload, log)) return false;
  if (m_kex.isRunning()) return true;

  // The queue is emptied before the loop because writePacket can end the connection, and end()
  // clears m_heldBack, which must not be the container being walked.
  for (const auto& [message, detail] : std::exchange(m_heldBack, {})) writePacket(message, {}, detail);
  flush();
  return true;
}

void SshTransport::onDisconnect(ByteReader& in, LogBase& log) {
  const uint32_t code = in.u32();
  const std::string reason{SshMessage::parseString(in)};
  log.logInfo("Received DISCONNECT message");
  log.logData("DisconnectReason", reason);
  sessionLog().event("Reason", reason);

  end(false);
  // Set after end(), which does nothing once an ending exists: the other order would leave the
  // stream open and the channels unmarked.
  m_ending = Ending{.serverDisconnected = true, .disconnectCode = code, .disconnectReason = reason};
}

// A later EXT_INFO keeps what an earlier one said, unless it says it again.
bool SshTransport::onExtInfo(ByteView payload, LogBase& log) {
  std::optional<SshExtInfo> info = SshExtInfo::parse(payload);
  if (!info) return log.fail("Error parsing EXT_INFO message");
  // A message without the list leaves the stored one untouched.
  if (!info->serverSigAlgs) return true;

  log.logData("serverSigAlgs", *info->serverSigAlgs);
  m_serverSigAlgs = std::move(info->serverSigAlgs);
  return true;
}

// Success takes effect here, whichever thread meets it, because the very next packet may be compressed.
bool SshTransport::onAuthReply(ByteView payload, LogBase& log) {
  if (getMsgType(payload) == SshMsg::ServiceAccept) m_authServiceAccepted = true;

  if (getMsgType(payload) == SshMsg::UserAuthSuccess) {
    // A success that no request asked for would otherwise mark the connection as logged in.
    if (!m_loginRequested) return log.fail("Received USERAUTH_SUCCESS without having asked to log in.");

    m_authenticated = true;
    m_writer.noteLogin();
    m_reader.noteLogin();
  }

  // With 16 replies unread, a 17th is dropped without an error, which bounds what a server can
  // pile up. The effects of a success, above, do not depend on there being room.
  if (m_authReplies.size() < maxAuthReplies) m_authReplies.emplace_back(payload);
  return true;
}

bool SshTransport::refuseGlobalRequest(ByteReader& in, LogBase& log) {
  const std::string_view name = SshMessage::parseString(in);
  const bool wantReply = SshMessage::parseBool(in);
  if (!in.ok()) return log.fail("Error parsing global request");

  if (log.isVerbose()) log.logData("GlobalRequestName", name);
  // A request that wants no reply gets none, since an unasked answer could be taken for that to
  // another request.
  if (wantReply) post(SshFields{SshMsg::RequestFailure});
  return true;
}

bool SshTransport::refuseChannelOpen(ByteReader& in, LogBase& log) {
  const std::string_view type = SshMessage::parseString(in);
  const uint32_t serverChannel = in.u32();
  if (!in.ok()) return log.fail("Failed to parse CHANNEL_OPEN message.");

  // Addressed by the server's own channel number, as no channel is created on this side.
  post(SshFields{SshMsg::OpenFailure}
           .u32(serverChannel)
           .u32(administrativelyProhibited)
           .text("refused")
           .text("en"),
       type);
  return true;
}

void SshTransport::postAuthRequest(ByteView payload, std::string_view detail) {
  const CritSecExitor lock{guard()};
  // Clearing and sending happen under one lock, so no reply to an earlier request can get into the
  // queue between the two.
  m_authReplies.clear();
  if (getMsgType(payload) == SshMsg::UserAuthRequest) {
    m_loginRequested = true;
    // The login name is the first field after the type byte. It is kept so that noteAuthMethods
    // can tie the methods to it.
    ByteReader in = ByteReader::at(payload, 1);
    m_authLogin = SshMessage::parseString(in);
  }
  post(payload, detail);
}

std::optional<DataBuffer> SshTransport::readAuthReply(SocketParams& sp, LogBase& log) {
  const std::string earlierBanner = authBanner();
  std::optional<DataBuffer> reply;
  // This condition has a side effect: it removes a reply when it returns true. That is sound
  // because waitUntil stops at the first true, so one call takes one reply.
  const auto takeReply = [&] {
    if (m_authReplies.empty()) return false;

    reply = std::move(m_authReplies.front());
    m_authReplies.pop_front();
    return true;
  };
  if (!waitUntil(takeReply, m_idleTimeoutMs, sp, log)) return std::nullopt;

  // Reports a banner only if it changed during this wait, so the same text is not announced with
  // each reply.
  if (const std::string banner = authBanner(); banner != earlierBanner) sp.progressInfo("authBanner", banner);
  return reply;
}

std::string SshTransport::authBanner() const {
  const CritSecExitor lock{guard()};
  return m_authBanner;
}

std::optional<std::string> SshTransport::serverSigAlgs() const {
  const CritSecExitor lock{guard()};
  return m_serverSigAlgs;
}

void SshTransport::noteAuthMethods(std::string_view methods) {
  const CritSecExitor lock{guard()};
  // Replaces the earlier pair, so only the methods of the latest login are remembered.
  m_authMethods.emplace(m_authLogin, methods);
}

std::optional<std::string> SshTransport::authMethodsFor(std::string_view login) const {
  const CritSecExitor lock{guard()};
  // Methods noted for "root" say nothing about "git", so asking for "git" gives none.
  if (!m_authMethods || m_authMethods->first != login) return std::nullopt;
  return m_authMethods->second;
}

}  // namespace quorvan
