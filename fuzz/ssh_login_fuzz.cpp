// What an SSH server can say before its keys are agreed on and while the client logs in: the lines up to
// its identification, and the replies to the login. The first byte picks which.

#include <cstdlib>

#include "core/log_base.h"
#include "docmodel/xml/xml_parser.h"
#include "net/socket/tls_endpoint.h"
#include "net/ssh/negotiation.h"
#include "net/ssh/packets.h"
#include "net/ssh/server_replies.h"

using namespace quorvan;

namespace {

// A server that says its piece in small parts, whatever it is told.
class ReplayStream final : public ByteStream {
public:
  explicit ReplayStream(ByteView bytes) : m_in{bytes} {}

  bool receive(DataBuffer& out, size_t, uint32_t, SocketParams& sp, LogBase&) override {
    constexpr size_t pieceSize = 97;
    sp.connectionClosed = m_in.atEnd();
    out.append(m_in.bytes(std::min(pieceSize, m_in.remaining())));
    return !sp.connectionClosed;
  }

  bool send(ByteView, uint32_t, SocketParams&, LogBase&) override { return true; }
  bool waitReadable(uint32_t, SocketParams&, LogBase&) override { return true; }
  bool hasBufferedData() const override { return !m_in.atEnd(); }
  bool isConnected(LogBase&) override { return true; }
  bool close(const CloseOptions&, SocketParams&, LogBase&) override { return true; }
  Ref<QuorvanSocket> getUnderlyingSocket() override { return nullptr; }

private:
  ByteReader m_in;
};

void readIdentification(ByteView bytes, LogBase& log) {
  TlsEndpoint endpoint{makeRef<ReplayStream>(bytes)};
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
    default: readIdentification(in.rest(), log);
  }
  return 0;
}
