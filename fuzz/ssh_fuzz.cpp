// What an SSH server can send: packets, the key exchange, and channel messages. The first byte picks which.

#include <cstdlib>

#include "net/ssh/channel_pool.h"
#include "net/ssh/key_exchange.h"
#include "net/ssh/signatures.h"

using namespace quorvan;

namespace {

struct SilentSink final : SshMessageSink {
  void post(ByteView, std::string_view) override {}
};

void readPackets(ByteView bytes, LogBase& log) {
  SshPacketReader reader;
  reader.input().append(bytes);
  for (ByteView payload; reader.read(payload, log) == SshPacketReader::Result::Packet;) {
  }
}

void decompress(ByteView payload, LogBase& log) {
  SshDecompressor decompressor;
  // The size is measured after the call and only when it succeeded: a result above maxPayloadSize
  // aborts the run.
  if (decompressor.decompress(payload, log) && payload.size() > SshDecompressor::maxPayloadSize) std::abort();
}

void exchangeKeys(ByteReader& in, LogBase& log) {
  const SshSettings settings;
  SilentSink sink;
  SshPacketWriter writer;
  SshPacketReader reader;
  // Locals are destroyed in reverse order, so the exchange goes before the settings, sink, writer
  // and reader it was built from.
  SshKeyExchange exchange{settings, sink, writer, reader};

  // An empty payload ends the loop before handle sees it.
  for (ByteView payload; !(payload = in.prefixed16()).empty() && exchange.handle(payload, log);) {
  }
}

void checkHostKey(ByteReader& in, LogBase& log) {
  const ByteView key = in.prefixed16();
  const ByteView signature = in.rest();
  // One key and signature go to each algorithm in turn, including those that the key does not fit.
  for (const auto& algorithm : sshSignatureAlgorithms)
    verifyHostKey(algorithm, key, signature, asBytes("hash"), log);
}

void feedChannel(ByteReader& in, LogBase& log) {
  SilentSink sink;
  ChannelPool pool{makeRef<RefCountedObject>(), sink};
  const Ref<SshChannel> channel = pool.open({}, {});

  while (!in.atEnd()) {
    // The input picks the message number and the body, but the channel number is the real one, so
    // that messages get to the open channel. Bytes 5, 2, 8, 9 give message 5, that number, then a
    // body of 8, 9.
    SshFields message{SshMsg{in.u8()}};
    if (!pool.processChannelMsg(message.u32(channel->clientChannelNum).raw(in.prefixed8()), log)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  LogNull log;

  switch (in.u8()) {
    case 'k': exchangeKeys(in, log); break;
    case 'h': checkHostKey(in, log); break;
    case 'c': feedChannel(in, log); break;
    case 'z': decompress(in.rest(), log); break;
    default: readPackets(in.rest(), log);
  }
  return 0;
}
