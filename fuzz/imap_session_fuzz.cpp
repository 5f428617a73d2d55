// An IMAP server's side of a whole session, fed to the engine as it logs in, selects, fetches a message into
// its buffer, fetches headers, idles and lists: the response reader that counts literals, and the parsers
// of what it collected.
#include <cstdlib>

#include "core/log_base.h"
#include "mail/imap/imap_engine.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_summary.h"
#include "net/connection/socket2.h"
#include "net/socket/socket_params.h"
#include "replay_stream.h"

using namespace quorvan;

namespace {

// Every response the engine kept must parse without harm; a FETCH that parses lies within its line.
void parseAll(const ImapResponse& response) {
  for (const std::string_view line : response.lines()) {
    if (const std::optional<FetchItems> items = parseFetch(line);
        items && (items->list.data() < line.data() ||
                  items->list.data() + items->list.size() > line.data() + line.size()))
      std::abort();
    if (const std::optional<FetchItems> items = parseFetch(line)) {
      LogNull quiet;
      ImapMsgSummary summary;
      (void)summaryFromFetch(*items, summary, quiet);
    }
    (void)tokenizeImap(line);
    (void)countedResponse(line);
  }
  (void)response.shownText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const ByteView input{data + 2, size - 2};
  LogNull log;

  _qvImap imap;
  imap.readTimeoutMs = 1;
  imap.keepSessionLog = data[0] & 1;
  const size_t pieceSize = 1 + data[1];
  SocketParams sp{nullptr};
  std::string greeting;
  if (!imap.openOn(makeRef<Socket2>(makeRef<ReplayStream>(input, pieceSize)), greeting, sp, log)) return 0;

  // Each command runs on what is left of the stream; one that fails leaves no connection for the next.
  const auto run = [&](std::string_view name, const std::vector<ImapArg>& args) {
    ImapResponse response;
    const bool read = imap.command(name, args, response, sp, log);
    parseAll(response);
    return read;
  };
  (void)run("LOGIN", {{"\"user\""}, {"\"secret\""}});
  (void)run("SELECT", {{"INBOX"}});
  DataBuffer message;
  LiteralSink sink{&message};
  {
    const LiteralSinkScope scope{imap, sink};
    (void)run("UID FETCH", {{"1"}, {"(UID FLAGS INTERNALDATE BODY[])"}});
  }
  (void)run("FETCH", {{"1:*"}, {"(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])"}});
  ImapResponse idle;
  if (imap.idleStart(idle, sp, log)) {
    ImapResponse pushed;
    if (imap.idleCheck(data[0] & 2 ? 0 : 1, pushed, sp, log)) parseAll(pushed);
    if (imap.idling() && imap.idleDone(idle, sp, log)) parseAll(idle);
  }
  ImapResponse raw;
  if (imap.rawCommand("LIST \"\" *", raw, sp, log)) parseAll(raw);
  return 0;
}
