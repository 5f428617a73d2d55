/*
 * Registers ClsEmail as the script class Email: header, mail-merge patterns and recipients are
 * bound here in one chain, and addEmailContents and addEmailWhole then receive the same builder.
 * Unusable text is either refused when it is set, or kept and refused when the message is sent,
 * and the member's doc says which. Several members share state: From also sets the bounce address,
 * Sender reads and sets that address, and PrependHeaders decides where AddHeaderField puts a new
 * field. Replace patterns work on the copy that MailMan sends or renders, so the message itself
 * stays unmerged and can serve again.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "js/classes/email_members.h"
#include "js/frame/module.h"
#include "mime/cls_email.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

// Order counts in two places. From also writes the bounce address, so a script sets From first and
// BounceAddress or Sender after it; the other way round, the sender's address replaces the chosen
// one. While a bounce address is set, the Sender property gives that and not the Sender field.
// Replace patterns run in list order: with {{a}} giving "{{b}}" and then {{b}} giving "x", the
// text {{a}} ends as "x". Setting {{a}} again moves it behind {{b}}, and the same text then ends
// as "{{b}}".
void defineEmail(Module& module) {
  using C = ClsEmail;
  // The builder gets a name because it is needed again after the chain, for the two calls at the
  // end. The call that binds a member goes with the way its doc reports failure: status members
  // such as AddTo return false, attempt members such as AddHeaderField are described through
  // LastMethodSuccess, text members give null or an empty text, and none members such as ClearTo
  // report nothing. Moving a member from one kind to another therefore changes what scripts have
  // to test, and its doc has to follow.
  auto email = module.plainClass<C>("Email");
  // The wrappers around names follow the docs. The five properties in exact are the five that the
  // FromAddress doc lists as keeping a text with CR, LF or NUL whole, so that the send refuses it
  // instead of using a shortened address; FromName and Subject stay outside, as they refuse a line
  // break when set. In AddTo, AddCC and AddBcc, noNul covers the name alone, because the address
  // is already refused for a control byte. The replacement of SetReplacePattern is marked kept, as
  // it is stored whole. Adding or dropping a wrapper means checking that list and the member's
  // doc.
  email
      .doc(
          "One e-mail message, composed here or loaded from MIME, an EML file or the XML form. A loaded "
          "message that is signed or encrypted is unwrapped as it loads: `SignaturesValid`, `Decrypted` and "
          "the signer's certificate tell what was found. A valid signature says who signed, not that the "
          "signer is trusted or that the From address is theirs. A loaded multipart that names no "
          "boundary is given a fresh one when a member adds a part to it (an attachment, a related item, an "
          "alternative body, an attached message), so that its parts are written where readers find them; "
          "a body of its own that it holds, with no parts, becomes a text/plain part beside the new one.")
      .logProperties()
      .uncommonOptions()
      .loadTaskResult()
      .topic("Header")
      .property("Subject", &C::get_Subject, &C::put_Subject)
      .doc(
          "The subject, with encoded words decoded; non-ASCII text is encoded when the message is written. A "
          "text that holds a CR or LF before its end, which would start a header line of its own, throws a "
          "RangeError and the subject stays as it was; a line end after the text is left off.")
      .property(exact("From"), &C::get_From, &C::put_From)
      .doc(
          "The sender as the From field shows it, in UTF-8 with encoded words decoded, such as "
          "`\"Ann Lee\" <ann@example.com>`: the name is quoted where it holds a blank or a character of "
          "the address syntax. What stands alone between the angle brackets is the address, so that in "
          "`Shop <{{addr}}>` a replace pattern stands for it. A word without '@' (`F`, or `F <>`) is the "
          "sender's name and no address until a merge makes it one: such a sender gives no From field "
          "and the empty reverse path `MAIL FROM:<>` where it is sent or rendered, while `GetMime` and "
          "`Header` write the field as it was set (`From: {{addr}}`), so that the message loaded again "
          "merges as this one does. A loaded From of a group with mailboxes fails every "
          "send, as the setter refuses a group; one "
          "without a mailbox (`undisclosed-recipients:;`) names no sender, and the mail client sends it only "
          "with a reverse path that `BounceAddress`, a Return-Path or `ReplyTo` gives. A loaded From that "
          "this setter refuses (`N <N a@example.test>`, `N <=?utf-8?q?a?=@example.test>`) is given as it "
          "stands, names no mailbox (`FromName` and `FromAddress` are empty) and fails every send. A loaded "
          "From of several mailboxes is given whole, and fails every send without a Sender field; a loaded "
          "name alone in encoded words is given as a quoted name (`\"Eve <evil@evil.test>\"`), never as an "
          "address. A comment after the address is its name, whatever it holds. Set to a "
          "group, "
          "which is no single mailbox, or to a text with an '@' whose mailbox (the first of a list, a name "
          "before `<` holding commas as one) `ReplyTo` does not read as one "
          "(`a@example.test evil@evil.test`, `N a@example.test`, `a@example.test<b@example.test>`, "
          "`N <a@example.test> more`, `a@example.test;`: a ';' ends a group and nothing else), or to a "
          "text that leaves a quote, a comment or angle brackets open (`F <{{a}}`, `\"evil@evil.test`) or "
          "holds a backslash or a ')' outside a quoted string or a comment (`Ann \\<evil@evil.test>`), it "
          "leaves the sender as it was, with `LastMethodSuccess` false; a loaded From or Sender of such a "
          "text fails every send, merged or not. A field that a merge makes a group (`{{g}} a@example.test;` "
          "with `G:`) is the "
          "group that the same text loaded is.")
      .property(exact("FromAddress"), &C::get_FromAddress, &C::put_FromAddress)
      .doc(
          "The sender's address alone. A text without an '@' is taken only as one word, such as a replace "
          "pattern that a merge fills; any other leaves the sender as it was. A text with an '@' is read as "
          "the address of `From` is: `a @example.test` is a@example.test, and a text that is no single "
          "mailbox without a name (`a@example.test evil@evil.test`, a group, a ';' that ends no group as in "
          "`a@example.test;`, `N <a@example.test>`) leaves "
          "the sender as it was. A text so refused sets `LastMethodSuccess` false, as `From` does, and one "
          "taken sets it true. "
          "An address member (this, "
          "`From`, `ReplyTo`, `Sender`, `BounceAddress`) set with a CR, LF or NUL keeps that text whole, "
          "and the mail client refuses to send it.")
      .property("FromName", &C::get_FromName, &C::put_FromName)
      .doc(
          "The sender's name alone. A sender with a name and no address gives no From field, and the "
          "mail client then sends the null reverse path. A name that holds a CR or LF is refused as "
          "`Subject` refuses one.")
      .property(exact("ReplyTo"), &C::get_ReplyTo, &C::put_ReplyTo)
      .doc(
          "The Reply-To field, in UTF-8 with encoded words decoded as `From` has them; empty when there is "
          "none. Set, it is read as a list of mailboxes, as `AddHeaderField('To', ...)` reads one, and "
          "written as read; a text that reading refuses (two addresses at a blank, `N <>`, a quoted local "
          "part with a blank, encoded words alone, `=?a@b.c`, `=?a?@b.c`), or a ';' that ends no group "
          "(`a@example.test;`, `G: a@example.test; x@example.test;`, which `From` refuses too), leaves the "
          "field as it was, with `LastMethodSuccess` false; `AddHeaderField('Reply-To', ...)` reads it so "
          "too, as it reads Resent-Reply-To, Mail-Reply-To and Resent-From. An empty text "
          "removes the field. A word without '@' is kept and fails every send before "
          "it connects, as such a recipient does.")
      .property("Header", &C::get_Header)
      .doc(
          "The top-level header as MIME text; null, with `LastMethodSuccess` false and `LastErrorText` "
          "naming the member, where `GetMime` is refused for an address that holds CR, LF or NUL, or for a "
          "field of the header that would be written with a NUL. The header is the one that `GetMime` "
          "writes, by the same writer, the Content-Type too: received fields of 8-bit text, UTF-8 and "
          "multi-byte charsets included, are given as the same encoded words, in the charset that "
          "`Charset` sets where it is set, so that the text is whole; a byte of a line under no charset "
          "that windows-1252 lacks (81) reads as U+FFFD and the rest of the line in windows-1252, as in "
          "`GetMime`.")
      .property("PreferredCharset", &C::get_PreferredCharset, &C::put_PreferredCharset)
      .doc(
          "The charset that text is written in when it fits, before the usual choice; empty by default. A "
          "name that holds a CR or LF before its end throws a RangeError, keeping the value.")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset that text bodies and header words are written in; chosen from the text when unset. A "
          "received text part left alone keeps the charset and bytes it came with until this is changed, "
          "which re-encodes it; setting '' on a message that names none is no change. A part under a label "
          "that names no charset (charset=, charset=\"\", charset=(c)), or under us-ascii over 8-bit bytes, "
          "is the text that its bytes hold (UTF-8 bytes as UTF-8) before it is re-encoded, under a type "
          "that names none ((c); charset=) as under text/plain, every byte kept, and that field then "
          "names the charset the text is written in. Set to any other "
          "name, "
          "the charset its part came labelled with included, it is the caller's choice: received 8-bit "
          "header fields are then made in it, the multi-byte charset they were read in too, where they went "
          "in "
          "the bytes they came in before; UTF-8 text under utf-8 still goes as it came. A name that "
          "chooses no charset (\"default\", \"x-user-defined\", in any case) chooses utf-8 in place of the "
          "charset before, and Charset then reads \"utf-8\". Read, it names the label that the body a reader "
          "shows (the plain text before the HTML, in no attachment, in a related part the one that its "
          "start names) goes out under, in lower case: a part kept in its own charset gives that one, by "
          "the name of its wider reader where it needs one (ms932, cp949, gbk), text that the charset set "
          "cannot carry the one chosen for it, UTF-16 its byte order (utf-16le); the message's own charset "
          "where no such body goes out under a label. With replace patterns it is the label of the text "
          "before they are merged: RenderToMime and SendEmail write the merged text under the one it needs. "
          "A name that holds a CR or LF before its end is refused, keeping the charset.")
      .property("Mailer", &C::get_Mailer, &C::put_Mailer)
      .doc(
          "The X-Mailer field, naming the program that wrote the message; a text that holds a CR or LF is "
          "refused as `Subject` refuses one.")
      .property("EmailDateStr", &C::get_EmailDateStr, &C::put_EmailDateStr)
      .doc(
          "The Date field as it stands, such as \"Tue, 29 Dec 2026 01:30:00 +0000\"; setting a text that is "
          "no date, or that holds a CR or LF before its end, changes nothing.")
      .property("LocalDateStr", &C::get_LocalDateStr, &C::put_LocalDateStr)
      .doc(
          "The Date field in local time, such as \"Tue, 29 Dec 2026 02:30:00 +0100\"; setting it sets the "
          "date. Without a Date field, or with one that is no date, the current time.")
      .property("NumDaysOld", &C::get_NumDaysOld)
      .doc("Whole days from the Date field to now; -9999 when there is no date.")
      .object("GetDt", &C::GetDt)
      .doc("The Date field as a date-time object; null without a message.")
      .status("SetDt", &C::SetDt, {"dateTime"})
      .doc("Sets the Date field from a date-time object.")
      .property("Uidl", &C::get_Uidl)
      .doc(
          "The server's UIDL that a POP3 fetch records, as its bytes stand. A fetched e-mail and its clones "
          "keep the UIDL the fetch got it under, whatever fields are added or removed since, and their MIME, "
          "files and XML form name it. An e-mail "
          "loaded "
          "from text has the message's last X-UIDL field, or its \"QVX-UIDL\" where a signature's h= names "
          "X-UIDL and it stands below every field but the control fields, as the fetch writes it (no send "
          "writes it); empty when there is none. An e-mail loaded from a server's raw text carries the UIDL "
          "that its own fields name. A message taken out of another (`GetAttachedMessage`, `GetDigest`) was "
          "fetched by no one and names no UIDL, whatever its fields say.")
      .property(exact("BounceAddress"), &C::get_BounceAddress, &C::put_BounceAddress)
      .doc(
          "The address that the mail client gives the server for bounces, kept in QVX-Bounce-Address; "
          "setting `From` sets it too. Set, it is read as `AddTo` reads an address (a spaced '@' joined, a "
          "comment or source route dropped). A text that is a name, or a mailbox that the `From` setter "
          "refuses, is refused here, the address staying as it was, `LastMethodSuccess` false and a log "
          "line: a quoted string alone (`\"evil@evil.test\"`, `\"Eve <evil@evil.test>\"`), encoded words, "
          "a group, a ';' after a mailbox (`a@example.test;`), two addresses with a blank between, a quote, "
          "comment or angle brackets left open (`\"evil@evil.test`), a '>' that closes no '<' "
          "(`F <a@example.test>>`), a backslash or a ')' outside a quoted string or a comment "
          "(`Ann \\<evil@evil.test>`, `Ann) <evil@evil.test>`). A mailbox with a display name (`\"Ann B\" "
          "<a@example.test>`) is kept "
          "as given, and the reverse path is its address. Another "
          "text that is no single address (two addresses in a list) or a word "
          "without '@' (a replace pattern, for the merge) is kept and fails every send, the queue's too, "
          "before it connects while it is no address. The mail client reads it so on every path. A text that "
          "holds a control character (U+0001 to U+001F, U+007F, U+0080 to U+009F) other than CR, LF or NUL, "
          "which no mailbox holds, or a quoted local part (`\"a b\"@example.test`), is refused, here and by "
          "`AddHeaderField('QVX-Bounce-Address', ...)`: the address stays as it was, `LastMethodSuccess` is "
          "false and "
          "the log says \"An entry of the address list is no single mailbox.\"")
      .property(exact("Sender"), &C::get_Sender, &C::put_Sender)
      .doc(
          "The bounce address, or failing that the Sender field, in UTF-8 with encoded words decoded as "
          "`From` "
          "has them; a name alone is given quoted (`\"evil@evil.test\"`), never as an address, and a "
          "loaded Sender that is one fails every send. Setting it sets the bounce address, read and refused "
          "as `BounceAddress` reads and refuses it.")
      .property("FileDistList", &C::get_FileDistList, &C::put_FileDistList)
      .doc(
          "A local file of further recipients, one a line, that the mail client reads when it sends the "
          "message (`SendEmail`, `SendBundle`, `VerifyRecips`); empty removes it. A file that names no one "
          "fails those calls before they connect, with `SmtpFailReason` \"NoRecipients\". A queue file "
          "cannot hold "
          "such a message: \"SendQ\" fails it. Messages that were received or attached never keep one.")
      .property("ReturnReceipt", &C::get_ReturnReceipt, &C::put_ReturnReceipt)
      .doc("Whether the mail client asks for a disposition notification; false removes the request.")
      .property("NumHeaderFields", &C::get_NumHeaderFields)
      .doc("The number of top-level header fields.")
      .property("Size", &C::get_Size)
      .doc("The size of the message in MIME form, in bytes.")
      .attempt("AddHeaderField", &C::AddHeaderField, {"name", "value"})
      .doc(
          "Sets the header field `name` to `value`, replacing any of that name; a line end after the value "
          "is left off, and a `name` that holds a CR, LF or NUL anywhere fails the call. A To or Cc value is "
          "read entry by entry as `AddTo` reads an address, becomes the "
          "recipients of that list and is written from them; an entry that is no single mailbox "
          "(`a@example.test evil@evil.test`, `Bob <>`, `N a@example.test`), or whose angle brackets hold "
          "anything but one address as `AddTo` reads it (`N <N a@example.test>`, `N <Bob "
          "<bob@example.org>>`), "
          "fails the call and leaves the field as it was. A "
          "group "
          "keeps its name and its members. A Bcc value, read the same way, sets the blind copies and no "
          "field. "
          "Sender, Resent-From, Resent-Sender, Resent-To, Resent-Cc, Resent-Bcc, Resent-Reply-To, "
          "Disposition-Notification-To, Return-Receipt-To, Mail-Followup-To, Mail-Reply-To and Errors-To are "
          "read the same way and written as read, Sender and Resent-Sender taking one mailbox, which is "
          "refused where `From` refuses it (`a@example.test;`, `\"evil@evil.test`); a quoted "
          "local "
          "part (`\"a b\"@example.test`) is refused in each, as by the address setters, with the log line "
          "\"An entry of the address list is no single mailbox.\" A comment after an address without a name "
          "(`bob@example.org (Bob)`) is read as its name, in these fields and in From, Reply-To, `AddTo` and "
          "the other address setters, and written so (`Bob <bob@example.org>`). Return-Path takes one "
          "address, or `<>`, and is written in angle brackets whatever the message's charset. "
          "A From value sets the sender exactly as `From` does, a replace "
          "pattern kept for the merge. `LastMethodSuccess` is false when "
          "the name or an entry of To or Cc is refused, or "
          "when the value of From, Sender, Reply-To, Return-Path, To, Cc, Bcc, QVX-Bounce-Address or "
          "another of the fields of addresses above holds CR, LF or NUL, which would change the address that "
          "MailMan sends to, when the value of any other field holds a NUL, or a CR or LF before its end, "
          "which "
          "would start a field of its own, and when a Content-Type of message/rfc822 or message/global would "
          "make the body an attached message nested deeper than the loaders take, or one of no message (an "
          "empty body), which keeps the type it had, or when a Content-Type gives a boundary that ends in a "
          "blank, which no reader takes, or one that not every reader reads alike, as `Mime.SetHeaderField` "
          "refuses it (a comment, a special character or a `'`, `*` or `%` unquoted beside it, the "
          "extended form, a backslash or a quote inside a comment among the parameters), or when the message "
          "holds parts (attachments, alternatives, a "
          "multipart it was loaded as) and the Content-Type is no multipart type, which would leave them "
          "unwritten (\"The part holds parts, which only a multipart type carries; the Content-Type was not "
          "set.\"); the message then keeps its type and every part. A multipart Content-Type without a "
          "boundary, or with an empty one, "
          "gets a fresh one in its place, with parts or without. A multipart Content-Type with a boundary "
          "makes a text "
          "body the parts that it holds, read from the bytes that its charset wrote, each keeping its own "
          "bytes and charset.")
      .attempt("AddHeaderField2", &C::AddHeaderField2, {"name", "value"})
      .doc(
          "Adds a further header field `name` with `value`, keeping the fields of that name already there; "
          "a line end after the value is left off, and a `name` that holds a CR, LF or NUL anywhere fails "
          "the "
          "call. Content-Type, Content-ID, Content-Transfer-Encoding, "
          "Date, "
          "From and Reply-To set the message's own members instead, From as `From` sets it; a MIME-Version, "
          "Content-Disposition or Content-Description where the message has one replaces it, as "
          "`AddHeaderField` does; To, Cc and Bcc, "
          "read as `AddHeaderField` reads them, add to their lists of recipients, from which the one To "
          "and Cc fields are written; the other fields of addresses and Return-Path are read, refused and "
          "written as `AddHeaderField` reads them. `LastMethodSuccess` is false when the name or an entry is "
          "refused, "
          "or refused as by `AddHeaderField` for a "
          "value that holds CR, LF or NUL, or for a Content-Type that `AddHeaderField` refuses, and the "
          "message is then as it was. A value beyond the message's "
          "charset that is added chooses one that holds it, as the body setters do.")
      .text("GetHeaderField", &C::GetHeaderField, {"name"})
      .doc(
          "The first header field called `name`, decoded; null when there is none. A field of addresses "
          "given with a line break (the `From`, `ReplyTo` or `BounceAddress` setters, or the XML form) gives "
          "the text as it was given, which every send and writer refuses; a To or Cc field whose list holds "
          "such an address is null, with `LastErrorText` saying why.")
      .text("GetHeaderFieldName", &C::GetHeaderFieldName, {"index"})
      .doc(
          "The name of the top-level header field at `index`, from 0, in the order the header is saved; "
          "empty "
          "past the last.")
      .text("GetHeaderFieldValue", &C::GetHeaderFieldValue, {"index"})
      .doc(
          "The value of the top-level header field at `index`, from 0, as `GetHeaderField` gives it: of two "
          "`Received` fields, index 1 gives the second. Empty past the last; null where `GetHeaderField` "
          "is.")
      .attempt("RemoveHeaderField", &C::RemoveHeaderField, {"name"})
      .doc(
          "Removes every top-level header field called `name`, read without the blanks around it, as "
          "`GetHeaderField` and `AddHeaderField` read it. The Content-Type of a message that holds "
          "parts (an attachment, an alternative body), which would leave them under no type, is kept, with "
          "`LastMethodSuccess` false and \"The part holds parts, which only a multipart type carries; the "
          "Content-Type was not set.\" So is a Content-Type or Content-Transfer-Encoding that the writers "
          "would write again, as the body needs it to be read (its charset, its 8-bit bytes, its "
          "encoding): `LastMethodSuccess` false, the message as it was, with \"The body is written under "
          "this field, which tells readers how to read it (its charset, its 8-bit bytes or its encoding); "
          "the field was not removed.\"")
      .test("HasHeaderMatching", &C::HasHeaderMatching, {"fieldName", "valuePattern", "caseSensitive"})
      .doc(
          "Whether a top-level field called `fieldName` has a value that matches `valuePattern`, in which "
          "\"*\" stands for any run of characters.")
      .property("PrependHeaders", &C::get_PrependHeaders, &C::put_PrependHeaders)
      .doc(
          "Whether fields that `AddHeaderField` and `AddHeaderField2` add go before the others rather than "
          "after; false by "
          "default.")
      .count("GetImapUid", &C::GetImapUid)
      .doc(
          "The IMAP UID that the IMAP client recorded when it fetched the message; -1 when it was fetched by "
          "sequence number or has none, 0 without a message.")
      .test("UidlEquals", &C::UidlEquals, {"other"})
      .doc("Whether `other` has an X-UIDL field and this message has the same one.")
      .text("BEncodeString", &C::BEncodeString, {"text", "charset"})
      .doc(
          "`text` in `charset` as one RFC 2047 encoded word of the B form; empty for an empty text, null "
          "when the charset cannot carry the text, which `LastErrorText` names. The word's label names the "
          "bytes: `gbk` for GBK's beyond GB2312, `ms932` for Shift_JIS's that only code page 932 holds, "
          "`utf-16le` or `utf-16be` for UTF-16.")
      .text("BEncodeBytes", &C::BEncodeBytes, {"data", "charset"})
      .doc(
          "The bytes of `data`, which are in `charset`, as one encoded word of the B form; null when they "
          "are not all text in `charset`, which a reader would take other text from, with the charset and "
          "the first byte that is none in `LastErrorText`. A name that no converter here knows is not "
          "checked; an empty one gives the word an empty label, which no reader knows, over any bytes.")
      .text("QEncodeString", &C::QEncodeString, {"text", "charset"})
      .doc(
          "`text` in `charset` as one RFC 2047 encoded word of the Q form; an empty charset means utf-8. "
          "Null "
          "when the charset cannot carry the text, which `LastErrorText` names. The word is labelled as "
          "`BEncodeString` labels it.")
      .text("QEncodeBytes", &C::QEncodeBytes, {"data", "charset"})
      .doc(
          "The bytes of `data`, which are in `charset` (utf-8 when empty), as one encoded word of the Q "
          "form; "
          "null, as for `BEncodeBytes`, when they are not all text in it.")
      .topic("Replace patterns")
      .status("SetReplacePattern", &C::SetReplacePattern, {"pattern", kept("replacement")})
      .doc(
          "Adds a pair of a mail merge, or moves an existing pattern to the end with its new replacement, "
          "which is kept whole; false for an empty pattern. `MailMan` replaces every pattern, in order, in "
          "the copy that it sends or renders: in the text bodies, the header values, the sender and each "
          "recipient, the envelope's too. Each text part then takes the charset and transfer encoding that "
          "its merged text would take if it had been set so, and a merged display name in any field of "
          "addresses is written as if set there. An address that holds a CR, LF or NUL after the merge, or "
          "that the merge makes anything but the one address its setter would take, fails the send before "
          "it connects: a member that takes an address alone (`AddTo`, `AddCC`, `AddBcc`, `FromAddress`, "
          "`BounceAddress`, `Sender`) takes no name from the merge (`Bob <bob@example.org>`), and one that "
          "takes a mailbox (`From`, `ReplyTo`, a field of addresses) refuses what its setter refuses "
          "(`N a@example.test`, `x <a@example.test`); and so does a field of addresses whose merged text "
          "reads as other mailboxes than "
          "its own merged one by one (a pattern across a quote or a comment that adds one), or a pattern "
          "found in a body kept in bytes that are not all text in its charset. A merged `BounceAddress` "
          "or `Sender` is read as their setter reads one, so a TAB beside the '@' fails the send; a "
          "comment after a merged address (`bob@example.org (note)`) is its name where the member's setter "
          "reads it so. This message is not changed.")
      .property("NumReplacePatterns", &C::get_NumReplacePatterns)
      .doc("The number of replace patterns.")
      .text("GetReplacePattern", &C::GetReplacePattern, {"index"})
      .doc("Pattern `index`, from 0; null past the last.")
      .text("GetReplaceString", &C::GetReplaceString, {"index"})
      .doc("The replacement of pattern `index`, from 0, whole; null past the last.")
      .text("GetReplaceString2", &C::GetReplaceString2, {"pattern"})
      .doc("The replacement of `pattern`, whole; null when there is no such pattern.")
      .topic("Recipients")
      .exactTopic()
      .status("AddTo", &C::AddTo, {noNul("name"), "address"})
      .doc(
          "Adds a To recipient; false for an address that would not stay one address, or that holds a "
          "control "
          "byte (CR, LF and NUL among them) or, in its domain, a blank, separator, format or control "
          "character beyond ASCII, which no international domain may hold, and for a `name` that holds a CR "
          "or LF before its end. Blanks beside the '@' belong to "
          "the address, as in `From`: `a @example.test` is "
          "a@example.test; a source route (`<@relay.test:a@example.test>`) is dropped, and a comment after "
          "the address (`a@example.test (Ann)`) is the recipient's name when `name` is empty. A word "
          "without '@' other than Postmaster is kept and fails every send before it connects; encoded words "
          "are never an address and are refused, and so is a backslash (`a@example.test\\`), which quotes "
          "nothing outside a quoted string and which servers refuse. The address is read as the loader, "
          "`AddMultipleTo` and `From` read one: a text that they take for no mailbox is refused here too "
          "(`=?a@b.c`, whose '=?' begins an encoded word; `=?a?@b.c`, which names no local part; "
          "`=?x?y@b.c`, "
          "which begins as one and is none, read whole and never as `y@b.c`). Added to a loaded To of a "
          "group (`G: c@example.org;`), the group stays as it came, its folds kept where they stand between "
          "words (one inside a quoted name parts it into two quoted words), the new mailbox after it on a "
          "line of its own; `AddCC` does the same. So does a loaded To "
          "whose line holds a CR, LF or NUL (`G\\0: evil@evil.test;`), which every send still refuses.")
      .status("AddCC", &C::AddCC, {noNul("name"), "address"})
      .doc(
          "Adds a Cc recipient; false for an address that would not stay one address, or that holds a "
          "control "
          "byte. The address and the name are read as `AddTo` reads them.")
      .status("AddBcc", &C::AddBcc, {noNul("name"), "address"})
      .doc(
          "Adds a blind-copy recipient, who is written into no header but is kept in the XML form; false for "
          "an address that would not stay one address, or that holds a control byte. The address and the "
          "name "
          "are read as `AddTo` reads them.")
      .status("AddMultipleTo", &C::AddMultipleTo, {"list"})
      .doc(
          "Adds the To recipients of a list that commas separate, or semicolons where it holds no comma (one "
          "in a quoted name or a comment is part of it); false when none was added, "
          "the list holds a CR, LF or NUL, or an entry is no single mailbox as `AddHeaderField` reads one "
          "(`a@example.test evil@evil.test`, `N a@example.test`) or that leaves a quote, a comment or angle "
          "brackets open (`\"evil@evil.test`, `a@example.test>`), or holds a backslash or a ')' outside a "
          "quoted string or a comment (`Ann \\<evil@evil.test>`, `Ann) <evil@evil.test>`), as `AddTo` "
          "refuses it, which adds none of the list. So does an entry "
          "that names no address (`N <>`, encoded words alone) or that begins as an encoded word and is "
          "none (`=?x?y@b.c`, `=?x?q?y?=@b.c:z@c.d`), with a log line. A comment after an address without a "
          "name (`a@example.test (Ann)`) is "
          "its name, as in `AddTo`. A name is the text that the getters give, and reads back as it."
          " The list is written with commas; a To, Cc or Bcc field loaded with semicolons between its "
          "addresses is no such list, and fails a send.")
      .status("AddMultipleCC", &C::AddMultipleCC, {"list"})
      .doc(
          "Adds the Cc recipients of a list that commas separate, or semicolons where it holds no comma (one "
          "in a quoted name or a comment is part of it); false when none was added, "
          "the list holds a CR, LF or NUL, or an entry is no single mailbox as `AddHeaderField` reads one "
          "(`a@example.test evil@evil.test`, `N a@example.test`) or that leaves a quote, a comment or angle "
          "brackets open (`\"evil@evil.test`, `a@example.test>`), or holds a backslash or a ')' outside a "
          "quoted string or a comment (`Ann \\<evil@evil.test>`, `Ann) <evil@evil.test>`), as `AddTo` "
          "refuses it, which adds none of the list. So does an entry "
          "that names no address (`N <>`, encoded words alone) or that begins as an encoded word and is "
          "none (`=?x?y@b.c`, `=?x?q?y?=@b.c:z@c.d`), with a log line. A comment after an address without a "
          "name (`a@example.test (Ann)`) is "
          "its name, as in `AddTo`. A name is the text that the getters give, and reads back as it."
          " The list is written with commas; a To, Cc or Bcc field loaded with semicolons between its "
          "addresses is no such list, and fails a send.")
      .status("AddMultipleBcc", &C::AddMultipleBcc, {"list"})
      .doc(
          "Adds the blind-copy recipients of a list that commas separate, or semicolons where it holds no "
          "comma (one in a quoted name or a comment is part of it); false when none was added, the list "
          "holds a CR, LF or NUL, or an entry is no single mailbox as `AddHeaderField` reads one "
          "(`a@example.test evil@evil.test`, `N a@example.test`), which adds none of the list. A comment "
          "after an address without a name is its name, as in `AddTo`. A name is the text that the getters "
          "give."
          " The list is written with commas; a To, Cc or Bcc field loaded with semicolons between its "
          "addresses is no such list, and fails a send.")
      .property("NumTo", &C::get_NumTo)
      .doc("The number of To recipients.")
      .property("NumCC", &C::get_NumCC)
      .doc("The number of Cc recipients.")
      .property("NumBcc", &C::get_NumBcc)
      .doc("The number of blind-copy recipients.")
      .text("GetTo", &C::GetTo, {"index"})
      .doc(
          "To recipient `index`, from 0, as name and address; null past the last. Where the setters' "
          "reading refuses the loaded field (`N <N a@example.test>`), the entry as it stands in it, as "
          "`From` gives such a field.")
      .text("GetToAddr", &C::GetToAddr, {"index"})
      .doc("The address of To recipient `index`; empty past the last.")
      .text("GetToName", &C::GetToName, {"index"})
      .doc("The name of To recipient `index`; empty past the last.")
      .text("GetCC", &C::GetCC, {"index"})
      .doc(
          "Cc recipient `index`, from 0, as name and address; null past the last. Where the setters' "
          "reading refuses the loaded field (`N <N a@example.test>`), the entry as it stands in it, as "
          "`From` gives such a field.")
      .text("GetCcAddr", &C::GetCcAddr, {"index"})
      .doc("The address of Cc recipient `index`; empty past the last.")
      .text("GetCcName", &C::GetCcName, {"index"})
      .doc("The name of Cc recipient `index`; empty past the last.")
      .text("GetBcc", &C::GetBcc, {"index"})
      .doc("Blind-copy recipient `index`, from 0, as name and address; null past the last.")
      .text("GetBccAddr", &C::GetBccAddr, {"index"})
      .doc("The address of blind-copy recipient `index`; empty past the last.")
      .text("GetBccName", &C::GetBccName, {"index"})
      .doc("The name of blind-copy recipient `index`; empty past the last.")
      .none("ClearTo", &C::ClearTo)
      .doc("Removes every To recipient.")
      .none("ClearCC", &C::ClearCC)
      .doc("Removes every Cc recipient.")
      .none("ClearBcc", &C::ClearBcc)
      .doc("Removes every blind-copy recipient.");
  // Recipients is the last topic opened above, so a member added at the end of the chain is listed
  // with the recipients unless a new topic call comes first. The indexed getters there share one
  // range, 0 to the count less one, but end differently: with NumTo at 2, GetTo(2) is null while
  // GetToAddr(2) and GetToName(2) are empty. A loop that stops at the first empty address can also
  // stop early, at a recipient without one, so the count is the bound to use. GetBcc and GetCC
  // pair with NumBcc and NumCC in the same way.
  addEmailContents(email);
  // Both calls are given email itself and nothing is taken back from them, so what they add has to
  // reach the class through that object, and they come after the chain that sets up the class doc
  // and options. The docs above refer by name to members that the chain does not bind, such as
  // SignaturesValid, Decrypted, GetMime and GetAttachedMessage. These names are plain text inside
  // string literals, which the compiler does not check, so renaming such a member means searching
  // the docs here as well.
  addEmailWhole(email);
}

}  // namespace quorvan::js
