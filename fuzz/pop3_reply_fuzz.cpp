// A POP3 server's side of a whole session, fed to the client as it logs in, counts, lists, fetches and
// deletes; and the same bytes to each parser of a reply.
#include <cstdlib>

#include "core/log_base.h"
#include "mail/smtppop/cls_mailman.h"
#include "mail/smtppop/pop3.h"
#include "mail/smtppop/pop3_reply.h"
#include "mime/cls_email.h"
#include "net/connection/socket2.h"
#include "net/socket/socket_params.h"
#include "replay_stream.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const ByteView input{data + 2, size - 2};
  const std::string_view text = asText(input);
  LogNull log;

  (void)pop3::parseStat(text);
  (void)pop3::parseListOne(text);
  if (const auto uidl = pop3::parseUidlOne(text); uidl && uidl->empty()) std::abort();
  pop3::parseListing(text, [](int msgnum, std::string_view value) {
    if (msgnum < 1 || msgnum > pop3::kMaxMessageNumber || value.empty()) std::abort();
  });
  if (pop3::unstuffMessage(input).size() > input.size()) std::abort();

  const auto settings = makeRef<ClsMailMan>();
  Pop3 pop3;
  pop3.setHostname("localhost");
  pop3.setUsername("user");
  pop3.password.setFromUtf8("secret");
  pop3.useApop = data[0] & 1;
  pop3.pop3Spa = data[0] & 2;
  pop3.readTimeoutMs = 1;
  const size_t pieceSize = 1 + data[1];
  const auto socket = makeRef<Socket2>(makeRef<ReplayStream>(input, pieceSize));
  SocketParams sp{nullptr};
  std::string last;
  if (!pop3.openOn(socket, *settings, sp, log) || !pop3.pop3Authenticate(last, sp, log)) return 0;
  (void)pop3.getMailboxCount(sp, log);
  (void)pop3.listAll(sp, log);
  bool refused = false;
  (void)pop3.pop3_getAllUidls(refused, sp, log);
  size_t listed = 0;
  pop3.forEachListedUidl([&listed](std::string_view uidl) { listed += uidl.size(); });
  if (listed > input.size()) std::abort();
  (void)pop3.fetchSingleFull(1, true, nullptr, sp, log);
  (void)pop3.fetchSingleHeader(0, 2, sp, log);
  std::string mime;
  (void)pop3.fetchSingleMime(3, mime, sp, log);
  if (data[0] & 4) {
    // A pipelined run that stops after its first message reads what the rest still owe, and lets it go.
    pop3.planRetrieval({1, 2, 3}, sp, log);
    (void)pop3.fetchSingleMime(1, mime, sp, log);
    pop3.endPlan(sp, log);
  }
  (void)pop3.markForDelete(1, sp, log);
  (void)pop3.quit(sp, log);
  return 0;
}
