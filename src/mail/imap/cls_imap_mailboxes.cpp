#include <algorithm>
#include <functional>

#include "core/ascii.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_mailboxes.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_value.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

// The number of a UIDNEXT or UIDVALIDITY code that begins the text of an untagged OK: absent when the text
// begins with another code or none, and false when the code holds anything but a number of 32 bits that is
// not 0 (RFC 3501 nz-number).
struct CodeNumber {
  std::string_view word;
  std::optional<uint32_t> value;
};

std::optional<CodeNumber> codeNumber(std::string_view line) {
  ImapTokenizer in{line};
  in.next();
  in.next();
  const std::optional<ImapResponseCode> code = responseCode(in.rest());
  if (!code) return std::nullopt;
  for (const std::string_view word : {"UIDNEXT", "UIDVALIDITY"}) {
    if (equalsIgnoreCase(code->word, word)) return CodeNumber{word, parseImapNzNumber(code->args)};
  }
  return std::nullopt;
}

// "* LIST (flags) delimiter name", with the name quoted, a literal or an atom; the delimiter goes to
// `separator`.
std::optional<ImapMailboxEntry> parseListLine(std::string_view line, std::string& separator) {
  ImapTokenizer in{line};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> word = in.next();
  std::optional<ImapValue> flags = in.next();
  std::optional<ImapValue> delimiter = in.next();
  std::optional<ImapValue> name = in.next();
  if (!star || !word || !flags || !flags->isList() || !delimiter || delimiter->isList() || !name ||
      name->isList()) {
    return std::nullopt;
  }
  ImapMailboxEntry entry;
  ImapTokenizer words{flags->inside};
  // Each flag is an atom, "\\" and a name (RFC 3501 mbx-list-flags).
  while (std::optional<ImapValue> flag = words.next()) {
    if (flag->kind != ImapValue::Kind::Atom) return std::nullopt;
    entry.flags += ' ';
    entry.flags += flag->text;
  }
  if (!words.ok()) return std::nullopt;
  separator = std::move(delimiter->text);
  // A name that is not modified UTF-7 cannot be named back to the server.
  std::optional<std::string> decoded = decodeMailboxName(name->text);
  if (!decoded) return std::nullopt;
  entry.name = std::move(*decoded);
  return entry;
}

// Two mailbox names as they go in a command; INBOX in any case is one mailbox (RFC 3501 section 5.1).
bool sameMailbox(std::string_view a, std::string_view b) {
  return a == b || (equalsIgnoreCase(a, "\"INBOX\"") && equalsIgnoreCase(b, "\"INBOX\""));
}

}  // namespace

bool ClsImap::uidsNotKept(std::string_view target) const {
  return m_selectedUidsNotSticky ||
         std::any_of(m_uidsNotSticky.begin(), m_uidsNotSticky.end(),
                     [&](const std::string& name) { return sameMailbox(name, target); });
}

void ClsImap::forgetUidsNotSticky(std::string_view name) {
  // RENAME moves the names below a mailbox too (RFC 3501 section 6.3.5); a DELETE or CREATE is taken alike,
  // which costs at most a check. The server's hierarchy delimiter may not be known yet, so every marked name
  // that begins with this one, in any case, goes with it: a sibling that only shares the beginning then
  // needs a COPYUID until it is selected again.
  const std::string_view stem = name.ends_with('"') ? name.substr(0, name.size() - 1) : name;
  std::erase_if(m_uidsNotSticky,
                [&](const std::string& marked) { return beginsWithIgnoreCase(marked, stem); });
  // The selection's own word goes the same way: a copy out of a mailbox renamed, or deleted and made again,
  // since it was selected is checked.
  if (beginsWithIgnoreCase(m_selectedAsSent, stem)) m_selectedUidsNotSticky = false;
}

void ClsImap::forgetAllUidsNotSticky() {
  m_uidsNotSticky.clear();
  m_selectedUidsNotSticky = false;
}

std::optional<std::string> ClsImap::mailboxArg(std::string_view name, LogBase& log) const {
  if (containsAnyOf(name, std::string_view{"\r\n\0", 3})) {
    log.logError("A mailbox name cannot hold CR, LF or NUL.");
    return std::nullopt;
  }
  return imapQuoted(encodeMailboxName(name));
}

bool ClsImap::withSeparatorRetries(MethodFrame& call, std::vector<std::string> names,
                                   const std::function<bool(const std::vector<std::string>&)>& attempt) {
  LogBase& log = call.log();
  if (attempt(names)) return true;
  // Retried only when the server answered: a name that used the other separator may exist.
  const auto answered = [&] { return m_engine.isConnected(log) && !m_lastResponse.empty(); };
  const auto any = [&](char c) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.find(c) != std::string::npos; });
  };
  for (const char separator : {'/', '.'}) {
    if (!answered() || m_separatorChar == std::string(1, separator) || !any(separator)) continue;
    log.logInfo(std::string{"Retry using "} + separator + " for the separator char...");
    const std::string saved = m_separatorChar;
    m_separatorChar = std::string(1, separator);
    if (attempt(names)) return true;
    m_separatorChar = saved;
  }
  for (const auto& [from, to] : {std::pair{'/', '.'}, std::pair{'.', '/'}}) {
    if (!answered() || m_separatorChar != std::string(1, to) || !any(from)) continue;
    log.logInfo(std::string{"Retry using "} + to + " instead of " + from + " in the mailbox path...");
    std::vector<std::string> changed = names;
    for (std::string& n : changed) std::replace(n.begin(), n.end(), from, to);
    if (attempt(changed)) return true;
  }
  return false;
}

bool ClsImap::selectMailbox(MethodFrame& call, std::string_view mailbox, bool examine) {
  LogBase& log = call.log();
  if (!checkAuthenticated(log)) return false;
  log.logData("mailbox", mailbox);
  if (!mailboxArg(mailbox, log)) return false;
  // A selection that the server refuses leaves none (RFC 3501 section 6.3.1), and so does one whose answer
  // is refused part way: nothing of it is kept.
  const auto none = [&] {
    m_mailboxSelected = false;
    m_selectedMailbox.clear();
    m_uidNext = 0;
    m_uidValidity = 0;
    m_engine.numMessages = 0;
    m_engine.mailboxSelected = false;
    m_selectedUidsNotSticky = false;
  };
  none();
  ImapResponse response;
  std::string selected;
  const bool ok =
      withSeparatorRetries(call, {std::string{mailbox}}, [&](const std::vector<std::string>& names) {
        const std::optional<std::string> name = mailboxArg(names[0], log);
        if (name) selected = *name;
        return name && simple(call, examine ? "EXAMINE" : "SELECT", {{*name}}, response);
      });
  if (!ok) {
    none();
    return log.fail("Failed to select/examine mailbox");
  }
  bool notSticky = false;
  for (const std::string_view line : response.lines()) {
    if (const std::optional<CountedResponse> counted = countedResponse(line);
        counted && counted->word == "EXISTS") {
      if (!counted->count) {
        (void)m_engine.refuseAnswer(line, log, "The EXISTS response holds no number of 32 bits alone.");
        none();
        return log.fail("Failed to select/examine mailbox");
      }
      m_engine.numMessages = *counted->count;
    }
    ImapTokenizer in{line};
    in.next();
    const std::optional<ImapValue> first = in.next();
    if (first && first->isAtom("OK")) {
      if (const std::optional<CodeNumber> code = codeNumber(line)) {
        if (!code->value) {
          (void)m_engine.refuseAnswer(
              line, log, "The " + std::string{code->word} + " code holds no number of 32 bits above 0.");
          none();
          return log.fail("Failed to select/examine mailbox");
        }
        (code->word == "UIDNEXT" ? m_uidNext : m_uidValidity) = *code->value;
      }
    } else if (first && first->isAtom("NO") && line.starts_with("* ")) {
      // "* NO [UIDNOTSTICKY]": the mailbox does not keep its UIDs (RFC 4315 section 3).
      const std::optional<ImapResponseCode> code = responseCode(in.rest());
      if (code && equalsIgnoreCase(code->word, "UIDNOTSTICKY")) notSticky = true;
    }
  }
  // What a selection says of the mailbox replaces what an earlier one said.
  std::erase_if(m_uidsNotSticky, [&](const std::string& name) { return sameMailbox(name, selected); });
  if (notSticky) {
    log.logInfo("The mailbox does not keep its UIDs (UIDNOTSTICKY).");
    m_uidsNotSticky.push_back(selected);
  }
  m_selectedUidsNotSticky = notSticky;
  m_selectedAsSent = selected;
  m_mailboxSelected = true;
  m_selectedReadOnly = examine;
  m_selectedMailbox = mailbox;
  return true;
}

bool ClsImap::selectOrExamine(Text mailbox, bool examine, ProgressEvent* events, std::string_view method) {
  MethodFrame call{*this, method, events};
  return call.finish(selectMailbox(call, mailbox.view(), examine));
}

bool ClsImap::SelectMailbox(Text mailbox, ProgressEvent* events) {
  return selectOrExamine(mailbox, false, events, "SelectMailbox");
}

bool ClsImap::ExamineMailbox(Text mailbox, ProgressEvent* events) {
  return selectOrExamine(mailbox, true, events, "ExamineMailbox");
}

bool ClsImap::CloseMailbox(Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "CloseMailbox", events};
  if (!checkSelected(call.log())) return call.fail();
  if (!mailbox.isEmpty() && mailbox.view() != m_selectedMailbox)
    return call.fail("That mailbox is not selected.");
  ImapResponse response;
  const bool ok = simple(call, "CLOSE", {}, response);
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  // Whatever the answer, no mailbox is selected, and none has a size.
  m_engine.numMessages = 0;
  m_engine.mailboxSelected = false;
  return call.finish(ok);
}

Ref<ClsMailboxes> ClsImap::list(Text reference, Text pattern, bool subscribed, ProgressEvent* events,
                                std::string_view method) {
  MethodFrame call{*this, method, events};
  LogBase& log = call.log();
  if (!checkConnected(log)) return call.fail();
  const std::optional<std::string> ref = mailboxArg(reference.view(), log);
  const std::optional<std::string> wild =
      pattern.isEmpty() ? std::optional<std::string>{"\"%\""} : mailboxArg(pattern.view(), log);
  if (!ref || !wild) return call.fail("A mailbox name cannot hold CR, LF or NUL.");
  ImapResponse response;
  if (!simple(call, subscribed ? "LSUB" : "LIST", {{*ref}, {*wild}}, response)) return call.fail();
  auto result = makeRef<ClsMailboxes>();
  // Room for every line at once: a list grown one entry at a time holds two copies while it moves. The names
  // and flags take fewer bytes than their lines, most often.
  result->reserve(response.untaggedCount(), response.untaggedBytes());
  const std::string_view word = subscribed ? "* LSUB " : "* LIST ";
  for (const std::string_view line : response.lines()) {
    if (!beginsWithIgnoreCase(line, word)) continue;
    std::string separator;
    std::optional<ImapMailboxEntry> entry = parseListLine(line, separator);
    if (!entry) {
      (void)m_engine.refuseAnswer(line, log, "A LIST response does not hold its values.");
      return call.fail();
    }
    if (separator.size() == 1) m_separatorChar = std::move(separator);
    result->add(*entry);
  }
  return call.finish(result);
}

Ref<ClsMailboxes> ClsImap::ListMailboxes(Text reference, Text wildcardedMailbox, ProgressEvent* events) {
  return list(reference, wildcardedMailbox, false, events, "ListMailboxes");
}

Ref<ClsMailboxes> ClsImap::ListSubscribed(Text reference, Text wildcardedMailbox, ProgressEvent* events) {
  return list(reference, wildcardedMailbox, true, events, "ListSubscribed");
}

std::optional<XString> ClsImap::GetMailboxStatus(Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "GetMailboxStatus", events};
  if (!checkAuthenticated(call.log())) return call.fail();
  const std::optional<std::string> name = mailboxArg(mailbox.view(), call.log());
  if (!name) return call.fail();
  ImapResponse response;
  if (!simple(call, "STATUS", {{*name}, {"(MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)"}}, response)) {
    return call.fail();
  }
  std::string out = "<status";
  for (const std::string_view line : response.lines()) {
    ImapTokenizer in{line};
    in.next();
    const std::optional<ImapValue> word = in.next();
    if (!word || !word->isAtom("STATUS")) continue;
    in.next();  // the mailbox, in whatever form it came
    const std::optional<ImapValue> items = in.next();
    // Pairs of a name and a number, and nothing after them; those asked for are numbers of 32 bits, UIDNEXT
    // and UIDVALIDITY above 0 (RFC 3501 section 7.2.4 and status-att-list).
    static constexpr std::string_view kWanted[] = {"MESSAGES", "RECENT", "UIDNEXT", "UIDVALIDITY", "UNSEEN"};
    std::string found[std::size(kWanted)];
    bool holds = items && items->isList() && in.atEnd();
    ImapTokenizer pairs{holds ? items->inside : std::string_view{}};
    while (holds) {
      const std::optional<ImapValue> name = pairs.next();
      if (!name) break;
      const std::optional<ImapValue> value = pairs.next();
      holds = value && name->kind == ImapValue::Kind::Atom && value->kind == ImapValue::Kind::Atom;
      for (size_t k = 0; holds && k < std::size(kWanted); ++k) {
        if (!name->isAtom(kWanted[k])) continue;
        const std::optional<uint32_t> number =
            kWanted[k].starts_with("UID") ? parseImapNzNumber(value->text) : parseImapNumber(value->text);
        holds = number.has_value();
        if (holds && found[k].empty()) found[k] = std::to_string(*number);
      }
    }
    if (!holds || !pairs.ok()) {
      (void)m_engine.refuseAnswer(line, call.log(), "The STATUS response does not hold its values.");
      return call.fail();
    }
    for (size_t k = 0; k < std::size(kWanted); ++k) {
      if (!found[k].empty()) out += " " + toLowerAscii(kWanted[k]) + "=\"" + found[k] + "\"";
    }
    break;
  }
  out += " />";
  return call.finish(std::optional<XString>{XString{std::move(out)}});
}

bool ClsImap::CreateMailbox(Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "CreateMailbox", events};
  if (!checkAuthenticated(call.log())) return call.fail();
  const std::optional<std::string> name = mailboxArg(mailbox.view(), call.log());
  if (!name) return call.fail();
  // A mailbox created under a name is a new one: what a selection said of an earlier one of that name is
  // gone.
  forgetUidsNotSticky(*name);
  ImapResponse response;
  return call.finish(simple(call, "CREATE", {{*name}}, response, true));
}

bool ClsImap::DeleteMailbox(Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "DeleteMailbox", events};
  if (!checkAuthenticated(call.log())) return call.fail();
  if (!mailboxArg(mailbox.view(), call.log())) return call.fail();
  ImapResponse response;
  return call.finish(
      withSeparatorRetries(call, {mailbox.getUtf8()}, [&](const std::vector<std::string>& names) {
        const std::optional<std::string> name = mailboxArg(names[0], call.log());
        if (!name) return false;
        forgetUidsNotSticky(*name);
        return simple(call, "DELETE", {{*name}}, response, true);
      }));
}

bool ClsImap::RenameMailbox(Text fromMailbox, Text toMailbox, ProgressEvent* events) {
  MethodFrame call{*this, "RenameMailbox", events};
  if (!checkAuthenticated(call.log())) return call.fail();
  if (!mailboxArg(fromMailbox.view(), call.log()) || !mailboxArg(toMailbox.view(), call.log()))
    return call.fail();
  ImapResponse response;
  return call.finish(withSeparatorRetries(
      call, {fromMailbox.getUtf8(), toMailbox.getUtf8()}, [&](const std::vector<std::string>& names) {
        const std::optional<std::string> from = mailboxArg(names[0], call.log());
        const std::optional<std::string> to = mailboxArg(names[1], call.log());
        if (!from || !to) return false;
        // A mailbox of either name, or below either, is not taken as keeping no UIDs until a selection says
        // so again.
        forgetUidsNotSticky(*from);
        forgetUidsNotSticky(*to);
        return simple(call, "RENAME", {{*from}, {*to}}, response, true);
      }));
}

bool ClsImap::Subscribe(Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "Subscribe", events};
  if (!checkAuthenticated(call.log())) return call.fail();
  const std::optional<std::string> name = mailboxArg(mailbox.view(), call.log());
  ImapResponse response;
  return call.finish(name && simple(call, "SUBSCRIBE", {{*name}}, response));
}

bool ClsImap::Unsubscribe(Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "Unsubscribe", events};
  if (!checkAuthenticated(call.log())) return call.fail();
  const std::optional<std::string> name = mailboxArg(mailbox.view(), call.log());
  ImapResponse response;
  return call.finish(name && simple(call, "UNSUBSCRIBE", {{*name}}, response));
}

bool ClsImap::Expunge(ProgressEvent* events) {
  MethodFrame call{*this, "Expunge", events};
  if (!checkSelected(call.log())) return call.fail();
  ImapResponse response;
  return call.finish(simple(call, "EXPUNGE", {}, response, true));
}

bool ClsImap::ExpungeAndClose(ProgressEvent* events) {
  MethodFrame call{*this, "ExpungeAndClose", events};
  if (!checkSelected(call.log())) return call.fail();
  ImapResponse response;
  const bool ok = simple(call, "EXPUNGE", {}, response, true) && simple(call, "CLOSE", {}, response);
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  // Whatever the answer, no mailbox is selected, and none has a size.
  m_engine.numMessages = 0;
  m_engine.mailboxSelected = false;
  return call.finish(ok);
}

}  // namespace quorvan
