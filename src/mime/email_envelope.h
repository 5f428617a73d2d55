#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class LogBase;
class MimeHeader;

// How an e-mail's addresses are read for the envelope, and what the messages it carries hold that the SMTP
// client checks before it sends.

// An address member's text that holds a CR, LF or NUL is kept as given: parsed, it would be cut at the NUL or
// taken apart at a line break, and the SMTP client refuses to send it.
bool breaksSmtpLine(std::string_view text);
// Whether the text is one address alone, as the recipient setters take it: no line break, list punctuation,
// angle brackets or quotes, so that it can stand between the brackets of RCPT TO and be one mailbox of a
// field.
bool isOneAddress(std::string_view text);
// Whether an address holds a byte that no mailbox may: a control byte anywhere, or in its domain a blank,
// separator, format or control character, which no label of an international domain may hold.
bool holdsUnmailableCharacter(std::string_view path);
// Whether the text can stand alone between the brackets of MAIL FROM or RCPT TO as it is: one address, as
// the setters take it, without a blank inside, after which a lenient server would read a parameter.
bool isEnvelopeMailbox(std::string_view path);
// The same reading of the text's shape, but for the characters that no mailbox may hold, which a received
// field keeps as it came: they fail the send, not the reading of the field.
bool isReceivedMailbox(std::string_view path);
// Whether the text is a mailbox by its syntax: a local part, exactly one '@' outside its quotes, and a domain
// of labels none of which is empty, or an address literal in brackets (RFC 5321, section 4.1.2).
bool hasMailboxSyntax(std::string_view path);
// Whether the text, merged, is an address that a message can be sent to: an envelope mailbox of that syntax,
// or Postmaster, which RFC 5321 (section 4.1.1.3) lets stand alone as a recipient. A word without '@' is a
// name, or a pattern that no merge filled.
bool isDeliverableMailbox(std::string_view path);
// Whether the text, merged, can be the reverse path of MAIL FROM: an envelope mailbox of that syntax;
// Postmaster alone is a recipient only.
bool isReversePathMailbox(std::string_view path);
// The first mailbox of a header's fields of addresses whose local part is beyond ASCII, which only a server
// that takes SMTPUTF8 may be given (RFC 6531, section 3.4), as in the envelope; empty when there is none.
// The bytes are a whole message, whose top header is read.
std::string firstUtf8HeaderMailbox(const MimeHeader& header);
std::string firstUtf8HeaderMailbox(ByteView mime);

// What the headers of a message carried as a message/rfc822 body hold, with those of its parts and of the
// messages attached inside it: the name of the first field with a NUL, and whether the messages lie deeper
// than the nesting limit, to which the walk goes and no further.
struct AttachedMessageScan {
  std::optional<std::string> nulField;
  bool tooDeep = false;
};
AttachedMessageScan scanAttachedMessage(ByteView message);
// False, after a log line that names the field, where a header of the message carried as a body, or of a part
// or a message inside it, holds a NUL: a writer that puts the message out as its lines would put the NUL on
// one, which none does.
bool carriedHeadersFit(ByteView message, LogBase& log);
inline constexpr std::string_view kAttachedMessagesTooDeep =
    "The attached messages are nested deeper than the limit to which their headers are checked.";

}  // namespace quorvan
