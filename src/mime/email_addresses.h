#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/email_address.h"

namespace quorvan {

class LogBase;

// What a setter refuses for a return path: the text that is no single mailbox, or the empty path "<>".
std::optional<std::string> returnPathAsRead(std::string_view value, LogBase& log);

// The addresses of an e-mail part: the sender and recipient members, the texts of address fields given with
// a line break, and the readers of address text that the setters, the merge and the sends share.
class EmailAddresses {
public:
  const _qvEmailAddress& from() const { return m_from; }
  const std::vector<_qvEmailAddress>& to() const { return m_to; }
  const std::vector<_qvEmailAddress>& cc() const { return m_cc; }
  const std::vector<_qvEmailAddress>& bcc() const { return m_bcc; }

  // A field of addresses given with CR, LF or NUL, kept as given beside the field (`brokenAddress`).
  void keepBrokenAddress(std::string_view name, std::string_view given);

  // Every occurrence of each key, in order, becomes its value (case-sensitive).
  using ReplacePairs = std::vector<std::pair<std::string, std::string>>;
  static void applyReplacePairs(const ReplacePairs& pairs, std::string& text);
  // An address merged with the pairs, read as the setters of the address members read one: the address of
  // the one mailbox that the text gives, without a group's name, comments or encoded words around it. Text
  // with a CR, LF or NUL is kept as it is, for the send to refuse; text that gives no address is empty.
  static std::string mergedAddress(const ReplacePairs& pairs, std::string_view address);
  static std::string readMergedAddress(std::string_view merged);
  // Whether the text of a mailbox's address is one pattern of the merge alone, which stands for the whole
  // mailbox when the mailbox has no name.
  static bool standsForMailbox(const ReplacePairs& pairs, const _qvEmailAddress& mailbox);
  // Whether a field's text gives an address, outside its encoded words, that the setters' reading refuses
  // (`N <N a@example.test>`, `a b@example.test`, `N <=?utf-8?q?a?=@example.test>`). A text with CR, LF or
  // NUL is left to the checks of line breaks; one that gives no address (a name, encoded words alone) is
  // none. A sender's text is refused as a group too, which the From setter refuses.
  static bool refusesAddressText(std::string_view text, bool sender = false);
  // Whether a quoted string, a comment or angle brackets of the text are left open: no reading takes such
  // a text for a mailbox, and every reading that finds one in it finds another.
  static bool leavesMarkOpen(std::string_view text);
  // Whether an '@' stands in the text outside its encoded words, where it gives an address; one inside a
  // word is a name's text.
  static bool holdsAtOutsideWords(std::string_view text);
  // Whether merged text is one mailbox, name and address, as the setters read it.
  static bool isOneMailboxText(std::string_view text);
  // The mailboxes of an address list as the setters read them, a group's members among them; nothing where
  // an entry is no single mailbox that SMTP can carry.
  // A received text may keep the characters that no mailbox may hold (`holdsUnmailableCharacter`), which
  // every send refuses.
  enum class Unmailable { refused, kept };
  static std::optional<std::vector<_qvEmailAddress>> readMailboxList(
      std::string_view text, LogBase& log, Unmailable unmailable = Unmailable::refused);
  // The one mailbox without a name that the text is, read so.
  static std::optional<_qvEmailAddress> readBareMailbox(std::string_view text,
                                                        Unmailable unmailable = Unmailable::refused);
  // Whether the angle brackets of a named entry hold `address` alone, as `readAddressAlone` reads it.
  static bool anglesHoldAddress(std::string_view entry, std::string_view address);
  // The text of an address alone, without a name (an address element of the XML form, the address given to
  // a recipient setter), as the setters read it: blanks beside the '@' joined, a comment or a source route
  // left out. Nothing where it is no single mailbox; text with CR, LF or NUL is kept as it is.
  static std::optional<std::string> readAddressAlone(std::string_view text,
                                                     Unmailable unmailable = Unmailable::refused);
  // The name that the comments after an address without a name or angle brackets give, as the setters
  // read them: "ann@example.test (Ann)".
  static std::string commentName(std::string_view entry);
  // The bounce address as BounceAddress and Sender read one: a spaced '@' joined, a comment or a source
  // route dropped, a text that is no single mailbox kept for every send to refuse. Nothing where it holds a
  // character that no mailbox holds (a TAB or a control character beside the '@') or a quoted local part.
  static std::optional<std::string> readBounceAddress(std::string_view address, LogBase& log);
  // A sender given as text to a raw send, read as `From` reads it: the address for MAIL FROM, empty for a
  // name alone or a word without '@'; none when the text is no single mailbox, such as two addresses.
  static std::optional<std::string> readSenderText(std::string_view text);
  // The header fields of addresses that no member keeps, and those of them that hold one mailbox, by the
  // names as a log gives them.
  static constexpr std::string_view kMailboxFields[] = {"Sender",
                                                        "Resent-From",
                                                        "Resent-Sender",
                                                        "Resent-To",
                                                        "Resent-Cc",
                                                        "Resent-Bcc",
                                                        "Resent-Reply-To",
                                                        "Disposition-Notification-To",
                                                        "Return-Receipt-To",
                                                        "Mail-Followup-To",
                                                        "Mail-Reply-To",
                                                        "Errors-To"};
  static bool holdsMailboxes(std::string_view name);
  // Those and the fields whose addresses MailMan takes for MAIL FROM and RCPT TO, the bounce address among
  // them: a caller's value for one that holds CR, LF or NUL is refused whole, never trimmed.
  static bool holdsAddresses(std::string_view name);
  static bool holdsOneMailbox(std::string_view name);
  // Whether the field names who sent the message or whom to answer (From, Sender, Reply-To and their
  // Resent- and Mail- kin), whose setters take a ';' for the end of a group alone.
  static bool namesSenderOrReply(std::string_view name);
  // Whether a ';' outside quotes, comments and angle brackets ends no group (`a@example.test;`,
  // `G: a@example.test; x@example.test;`).
  static bool holdsStrayListEnd(std::string_view text);
  // Whether the angle brackets of the text's address, outside a quoted name or a comment, hold nothing.
  static bool holdsEmptyAngles(std::string_view text);
  // A mailbox whose address the merge changed, read as its setter reads it: the address, and where the
  // pattern stood for the whole mailbox (`standsForMailbox`, told by `whole`), the name that the text gives.
  static void readMergedMailbox(_qvEmailAddress& mailbox, bool whole);

  // The recipients that a list of addresses given to AddMultipleTo names; null, after a log line, when an
  // entry between its commas or semicolons is no single mailbox, unless the list is a raw one of a send,
  // whose entries may hold several.
  static std::optional<std::vector<_qvEmailAddress>> readRecipientList(std::string_view addresses,
                                                                       bool splitsAtBlanks, LogBase& log);

protected:
  void forgetBrokenAddress(std::string_view name);
  std::vector<_qvEmailAddress> m_to;
  std::vector<_qvEmailAddress> m_cc;
  std::vector<_qvEmailAddress> m_bcc;
  _qvEmailAddress m_from;
  // Fields of addresses as they were given when they hold CR, LF or NUL, by field name: the header keeps
  // field values trimmed, and a line break at the end must still fail every send and writer, not be cut.
  std::vector<std::pair<std::string, std::string>> m_brokenAddressFields;
  bool m_toFieldStale = false;
  bool m_ccFieldStale = false;
};

}  // namespace quorvan
