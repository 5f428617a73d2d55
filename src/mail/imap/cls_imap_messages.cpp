#include <algorithm>
#include <functional>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_fetch_items.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

bool matches(const FetchItems& items, uint32_t id, bool bUid) {
  return bUid ? items.uid() == id : items.sequence == id;
}

// The messages of a piece of the caller's sequence numbers ("2,4:7") that are gone from the mailbox.
size_t goneOf(const AnswerNumbering& numbering, std::string_view piece) {
  size_t gone = 0;
  for (std::string_view rest = piece; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const size_t colon = element.find(':');
    const std::optional<uint32_t> first = parseImapNzNumber(element.substr(0, colon));
    const std::optional<uint32_t> second =
        colon == std::string_view::npos ? first : parseImapNzNumber(element.substr(colon + 1));
    if (!first || !second) continue;
    for (uint64_t n = std::min(*first, *second); n <= std::max(*first, *second); ++n) {
      if (!numbering.current(static_cast<uint32_t>(n))) ++gone;
    }
  }
  return gone;
}

// Sends a set that takes several commands, a piece each. By sequence numbers, the EXPUNGE responses of each
// answer renumber the mailbox: every later piece names the caller's messages by their numbers then. A
// message gone before its piece was sent is not acted on, and the call fails once the others are done. A
// VANISHED response names the messages it removes by UID only, so that the numbers after it cannot be told:
// no later piece is sent by sequence numbers, and the call fails. By UIDs, a later piece's message that the
// answers said was removed is not acted on by the server, which still says OK: the call fails the same way.
bool eachPiece(AnswerNumbering& numbering, const std::vector<std::string>& pieces, bool bUid, LogBase& log,
               const std::function<bool(std::string_view)>& send) {
  bool complete = true;
  // Only the removal of a UID of a later piece is asked after.
  if (bUid) numbering.watchUids(std::span{pieces}.subspan(1));
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    std::string sent = piece;
    if (bUid) {
      if (const uint64_t gone = numbering.removedUidsIn(piece)) {
        log.logError(std::to_string(gone) + " messages of the UIDs " + piece +
                     " were expunged during this call, before their command.");
        complete = false;
      }
    } else if (numbering.lost) {
      log.logError(
          "A VANISHED response came during this call by sequence numbers: it names the messages removed by "
          "UID, so the numbers of the later commands cannot be told as the caller's. " +
          std::to_string(pieces.size() - i) + " of the " + std::to_string(pieces.size()) +
          " commands of the set were not sent.");
      return false;
    } else if (!numbering.empty()) {
      if (const size_t gone = goneOf(numbering, piece)) {
        log.logError(std::to_string(gone) + " messages of " + piece + " were expunged during this call.");
        complete = false;
      }
      std::optional<std::string> now = numbering.currentSet(piece);
      if (!now) continue;
      if (*now != piece) {
        log.logData("askedAs", piece);
        log.logData("numberedNow", *now);
      }
      sent = std::move(*now);
    }
    if (!send(sent)) return false;
  }
  return complete;
}

}  // namespace

bool ClsImap::fetchBody(uint32_t id, bool bUid, std::string_view section, std::string& out, SocketParams& sp,
                        LogBase& log) {
  if (!bUid && id == 0)
    return log.fail("Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).");
  const bool peek = m_peekMode || m_selectedReadOnly;
  const std::string item = std::string{peek ? "BODY.PEEK[" : "BODY["} + std::string{section} + "]";
  ImapResponse response;
  if (!m_engine.command(bUid ? "UID FETCH" : "FETCH", {{std::to_string(id)}, {"(UID " + item + ")"}},
                        response, sp, log)) {
    return false;
  }
  record(response);
  if (!response.isOk()) return log.fail("The IMAP server answered: " + response.tagged);
  const std::string wanted = "BODY[" + std::string{section} + "]";
  AnswerNumbering numbering;
  for (const std::string_view line : response.lines()) {
    numbering.take(line);
    std::optional<FetchItems> items = parseFetch(line);
    if (items) items->sequence = numbering.named(items->sequence);
    if (!items && numberedKind(line) == "FETCH") {
      (void)m_engine.refuseAnswer(line, log, "A FETCH response cannot be read.");
      return false;
    }
    if (!items || !matches(*items, id, bUid)) continue;
    // The section is an nstring: a string, of any of its forms, or NIL.
    std::optional<ImapValue> body = items->find(wanted);
    if (body && (body->isList() || body->kind == ImapValue::Kind::Atom)) {
      (void)m_engine.refuseAnswer(line, log, "The FETCH response is malformed.");
      return false;
    }
    if (!body) continue;
    // NIL, while the server says OK, is what it sends of a message that another session expunged: there is
    // no content, which is not the same as an empty one (that comes as "" or {0}).
    if (body->isNil())
      return log.fail("The server sent " + wanted + " of the message as NIL: the message is gone.");
    out = std::move(body->text);
    return true;
  }
  return log.fail("The server sent no such message.");
}

bool ClsImap::store(MethodFrame& call, std::string_view set, bool bUid, std::string_view flags, bool add) {
  if (!checkSelected(call.log())) return false;
  if (trimmed(set).empty()) return call.log().fail("Empty message set");
  if (holdsLineBreak(flags)) return call.log().fail("A flag name cannot hold CR, LF or NUL.");
  if (containsAnyOf(flags, "()")) return call.log().fail("A flag name is malformed.");
  ImapResponse response;
  const bool ok = simple(
      call, bUid ? "UID STORE" : "STORE",
      {{std::string{set}}, {std::string{add ? "+" : "-"} + "FLAGS.SILENT (" + std::string{flags} + ")"}},
      response, true);
  takeRenumbering(response);
  return ok;
}

void ClsImap::takeRenumbering(const ImapResponse& response) {
  if (!m_callNumbering) return;
  AnswerNumbering& numbering = *m_callNumbering;
  for (size_t i = 0; i < response.untaggedCount(); ++i) {
    const std::string_view line = response.untagged(i);
    if (vanishesNow(line)) numbering.lost = true;
    if (numbering.takeVanished(line)) continue;
    // A FETCH response with a UID tells which message its number names, so that an EXPUNGE of that number
    // after it tells the UID removed.
    if (const std::optional<FetchItems> items = parseFetch(line)) {
      if (const std::optional<uint32_t> uid = items->uid()) numbering.takeUid(items->sequence, *uid);
      continue;
    }
    numbering.take(line);
  }
}

namespace {

// The system flags may be given without their backslash.
std::optional<std::string> normalizeFlag(std::string_view name) {
  const std::string_view flag = trimmed(name, blankChars);
  if (flag.empty()) return std::nullopt;
  if (flag[0] == '\\' || flag[0] == '$') return std::string{flag};
  for (const std::string_view system : {"Seen", "Answered", "Draft", "Flagged", "Deleted"}) {
    if (equalsIgnoreCase(flag, system)) return "\\" + std::string{flag};
  }
  return std::string{flag};
}

}  // namespace

bool ClsImap::SetFlag(uint32_t id, bool bUid, Text flagName, int value, ProgressEvent* events) {
  MethodFrame call{*this, "SetFlag", events};
  if (holdsLineBreak(flagName.view())) return call.fail("A flag name cannot hold CR, LF or NUL.");
  const std::optional<std::string> flag = normalizeFlag(flagName.view());
  if (!flag) return call.fail("NULL flag name");
  return call.finish(store(call, std::to_string(id), bUid, *flag, value != 0));
}

bool ClsImap::StoreFlags(uint32_t id, bool bUid, Text flagNames, int value, ProgressEvent* events) {
  MethodFrame call{*this, "StoreFlags", events};
  return call.finish(
      store(call, std::to_string(id), bUid, trimmed(flagNames.view(), blankChars), value != 0));
}

bool ClsImap::SetFlags(ClsMessageSet& set, Text flagName, int value, ProgressEvent* events) {
  MethodFrame call{*this, "SetFlags", events};
  if (holdsLineBreak(flagName.view())) return call.fail("A flag name cannot hold CR, LF or NUL.");
  const std::optional<std::string> flag = normalizeFlag(flagName.view());
  if (!flag) return call.fail("NULL flag name");
  const bool uids = set.get_HasUids();
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  if (pieces.empty()) return call.fail("Empty message set");
  CallNumbering numbering{*this};
  return call.finish(eachPiece(numbering.numbering(), pieces, uids, call.log(), [&](std::string_view piece) {
    return store(call, piece, uids, *flag, value != 0);
  }));
}

bool ClsImap::copyOrMove(MethodFrame& call, std::string_view name, std::string_view set, bool bUid,
                         Text mailbox, bool* complete) {
  if (!checkSelected(call.log())) return false;
  const std::optional<std::string> target = mailboxArg(mailbox.view(), call.log());
  if (!target) return false;
  ImapResponse response;
  const bool ok = simple(call, std::string{bUid ? "UID " : ""} + std::string{name},
                         {{std::string{set}}, {*target}}, response, true);
  takeRenumbering(response);
  if (ok && bUid && complete) {
    // [COPYUID validity source destination] (RFC 4315), in the tagged OK of a COPY or an untagged OK before
    // that of a MOVE (RFC 6851): the server passes over a UID that another session expunged and still says
    // OK, and its source set tells which it copied.
    const auto statusText = [](std::string_view line) {
      ImapTokenizer in{line};
      in.next();
      const std::optional<ImapValue> word = in.next();
      return word && word->isAtom("OK") ? in.rest() : std::string_view{};
    };
    // A server may tell a MOVE in several batches, each with a code of its own; the sources are read where
    // they stand in the answer. A code that cannot be read tells nothing of what was copied, and fails the
    // check by itself, while the others are still met with the set.
    std::vector<std::string_view> sources;
    bool unreadable = false;
    const auto take = [&](std::string_view line) {
      const std::optional<ImapResponseCode> code = responseCode(statusText(line));
      if (!code || !equalsIgnoreCase(code->word, "COPYUID")) return;
      if (const std::optional<std::string_view> source = copyUidSource(code->args)) {
        sources.push_back(*source);
      } else {
        unreadable = true;
      }
    };
    take(response.tagged);
    for (size_t i = 0; i < response.untaggedCount(); ++i) take(response.untagged(i));
    const std::string_view done = name == "MOVE" ? "moved" : "copied";
    if (unreadable) {
      call.log().logError(
          "The server's COPYUID response holds no UIDVALIDITY and two sets of as many UIDs: what it " +
          std::string{done} + " cannot be told from it.");
      *complete = false;
    }
    // A server that speaks UIDPLUS names what it copied; with no code at all, it copied nothing (Dovecot so
    // answers a UID that does not exist or that another session expunged). Into or out of a mailbox that
    // does not keep its UIDs it names nothing (RFC 4315 section 3), and the copy is taken as done.
    const bool noCode = sources.empty() && !unreadable && m_uidPlus;
    const bool unchecked = noCode && uidsNotKept(*target);
    if (unchecked)
      call.log().logInfo(
          "The mailbox does not keep its UIDs (UIDNOTSTICKY) and the server gave no COPYUID: what "
          "it " +
          std::string{done} + " cannot be checked.");
    const std::optional<std::string> left =
        !sources.empty() || (noCode && !unchecked) ? uidsLeftOut(set, sources) : std::nullopt;
    if (left && !left->empty()) {
      call.log().logError("The server's COPYUID response leaves out UIDs that were named: they were not " +
                          std::string{done} + " (another session may have expunged them).");
      call.log().logData("uidsNotDone", *left);
      *complete = false;
    }
  }
  return ok;
}

bool ClsImap::Copy(uint32_t id, bool bUid, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "Copy", events};
  if (!bUid && id == 0)
    return call.fail("Invalid sequence number. IMAP sequence numbers begin at 1 (not 0).");
  bool complete = true;
  const bool sent =
      withSeparatorRetries(call, {mailbox.getUtf8()}, [&](const std::vector<std::string>& names) {
        return copyOrMove(call, "COPY", std::to_string(id), bUid, XString{names[0]}, &complete);
      });
  return call.finish(sent && complete);
}

bool ClsImap::CopySequence(uint32_t start, uint32_t count, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "CopySequence", events};
  if (start == 0 || count == 0) return call.fail("The sequence is empty.");
  const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(start) + count - 1, UINT32_MAX);
  return call.finish(
      copyOrMove(call, "COPY", std::to_string(start) + ":" + std::to_string(last), false, mailbox));
}

bool ClsImap::CopyMultiple(ClsMessageSet& set, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "CopyMultiple", events};
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  if (pieces.empty()) return call.fail("Empty message set");
  const bool uids = set.get_HasUids();
  CallNumbering numbering{*this};
  bool complete = true;
  const bool sent = eachPiece(numbering.numbering(), pieces, uids, call.log(), [&](std::string_view piece) {
    return copyOrMove(call, "COPY", piece, uids, mailbox, &complete);
  });
  return call.finish(sent && complete);
}

bool ClsImap::MoveMessages(ClsMessageSet& set, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "MoveMessages", events};
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  if (pieces.empty()) return call.fail("Empty message set");
  const bool uids = set.get_HasUids();
  CallNumbering numbering{*this};
  bool complete = true;
  const bool sent = eachPiece(numbering.numbering(), pieces, uids, call.log(), [&](std::string_view piece) {
    return copyOrMove(call, "MOVE", piece, uids, mailbox, &complete);
  });
  return call.finish(sent && complete);
}

}  // namespace quorvan
