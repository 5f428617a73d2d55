// What an SSH server can say before its keys are agreed on and while the client logs in: the lines up to
// its identification, the extensions it names after the key exchange, and the replies to the login. The
// first byte picks which.

#include <cstdlib>

#include "core/log_base.h"
#include "docmodel/xml/xml_parser.h"
#include "net/socket/tls_endpoint.h"
#include "net/ssh/negotiation.h"
#include "net/ssh/packets.h"
#include "net/ssh/server_replies.h"
#include "replay_stream.h"

using namespace quorvan;

namespace {

void readIdentification(ByteView bytes, LogBase& log) {
  TlsEndpoint endpoint{makeRef<ReplayStream>(bytes, 97)};
  SocketParams sp;
  const std::optional<std::string> version = readServerIdentification(endpoint, 1000, sp, log);
  if (!version) return;
  if (!version->starts_with("SSH-") || version->find('\n') != std::string::npos) std::abort();

  SshSettings settings;
  settings.adaptToServer(*version, log);
  const SshProposal proposal = SshProposal::ofClient(settings, *version);
  if (!proposal.toKexInit(log)) std::abort();

  // The packets that came with the line.
  SshPacketReader reader;
  reader.input().append(endpoint.buffered());
  for (ByteView payload; reader.read(payload, log) == SshPacketReader::Result::Packet;) {
  }
}

void readFailure(ByteView payload) {
  const std::optional<SshAuthFailureReply> reply = SshAuthFailureReply::parse(payload);
  if (reply) (void)(reply->allows("password") || reply->allows("publickey"));
}

void readExtInfo(ByteView payload) {
  const std::optional<SshExtInfo> info = SshExtInfo::parse(payload);
  if (info && info->serverSigAlgs && info->serverSigAlgs->size() > payload.size()) std::abort();
}

// The prompts go to the caller as XML, which must read back as they came.
void readInfoRequest(ByteView payload, LogBase& log) {
  const std::optional<SshInfoRequest> request = SshInfoRequest::parse(payload, log);
  if (!request) return;

  (void)request->asksForPasswordChange();
  for (const SshInfoRequest::Prompt& prompt : request->prompts) (void)asksForNewPassword(prompt.text);

  const TreeNodeRef root = parseXml(request->toXml());
  if (root->getTag() != "infoRequest" || root->getNumChildren() != request->prompts.size() + 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  LogNull log;

  // The payloads begin with their message number, as on the wire.
  switch (in.u8()) {
    case 'f': readFailure(in.rest()); break;
    case 'i': readInfoRequest(in.rest(), log); break;
    case 'e': readExtInfo(in.rest()); break;
    default: readIdentification(in.rest(), log);
  }
  return 0;
}
