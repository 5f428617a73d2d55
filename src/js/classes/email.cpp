#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "mime/cls_email.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

void defineEmail(Module& module) {
  using C = ClsEmail;
  module.plainClass<C>("Email")
      .doc(
          "One e-mail message, composed here or loaded from MIME, an EML file or the XML form. A loaded "
          "message that is signed or encrypted is unwrapped as it loads: `SignaturesValid`, `Decrypted` and "
          "the signer's certificate tell what was found. A valid signature says who signed, not that the "
          "signer is trusted or that the From address is theirs.")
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
          "and the empty reverse path `MAIL FROM:<>`. A loaded From of a group with mailboxes fails every "
          "send, as the setter refuses a group; one "
          "without a mailbox (`undisclosed-recipients:;`) names no sender, and the mail client sends it only "
          "with a reverse path that `BounceAddress`, a Return-Path or `ReplyTo` gives. A loaded From that "
          "this setter refuses (`N <N a@example.test>`, `N <=?utf-8?q?a?=@example.test>`) is given as it "
          "stands, names no mailbox (`FromName` and `FromAddress` are empty) and fails every send. Set to a "
          "group, "
          "which is no single mailbox, or to a text with an '@' whose mailbox (the first of a list, a name "
          "before `<` holding commas as one) `ReplyTo` does not read as one "
          "(`a@example.test evil@evil.test`, `N a@example.test`, `a@example.test<b@example.test>`, "
          "`N <a@example.test> more`), it leaves the sender as it was, with `LastMethodSuccess` false.")
      .property(exact("FromAddress"), &C::get_FromAddress, &C::put_FromAddress)
      .doc(
          "The sender's address alone. A text without an '@' is taken only as one word, such as a replace "
          "pattern that a merge fills; any other leaves the sender as it was. A text with an '@' is read as "
          "the address of `From` is: `a @example.test` is a@example.test, and a text that is no single "
          "mailbox without a name (`a@example.test evil@evil.test`, a group) leaves the sender as it was. "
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
          "part with a blank, encoded words alone) leaves the field as it was, with `LastMethodSuccess` "
          "false. An empty text removes the field. A word without '@' is kept and fails every send before "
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
          "which re-encodes it; setting '' on a message that names none is no change. Set to any other name, "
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
          "comment or source route dropped); a text that is no single address (two addresses, a name with "
          "an address, a group, a list), encoded words, or a word without '@', is kept and fails every "
          "send, the queue's too, before it connects. The mail client reads it so on every path. A text that "
          "holds a control character (U+0001 to U+001F, U+007F, U+0080 to U+009F) other than CR, LF or NUL, "
          "which no mailbox holds, or a quoted local part (`\"a b\"@example.test`), is refused, here and by "
          "`AddHeaderField('QVX-Bounce-Address', ...)`: the address stays as it was, `LastMethodSuccess` is "
          "false and "
          "the log says \"An entry of the address list is no single mailbox.\"")
      .property(exact("Sender"), &C::get_Sender, &C::put_Sender)
      .doc(
          "The bounce address, or failing that the Sender field, in UTF-8 with encoded words decoded as "
          "`From` "
          "has them; setting it sets the bounce address, read and refused as `BounceAddress` reads and "
          "refuses it.")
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
          "read the same way and written as read, Sender and Resent-Sender taking one mailbox; a quoted "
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
          "blank, which no reader takes, or when the message holds parts (attachments, alternatives, a "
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
          "are never an address and are refused.")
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
          "(`a@example.test evil@evil.test`, `N a@example.test`), which adds none of the list. An entry "
          "without an address, such as encoded "
          "words alone, is left out. A comment after an address without a name (`a@example.test (Ann)`) is "
          "its name, as in `AddTo`. A name is the text that the getters give, and reads back as it."
          " The list is written with commas; a To, Cc or Bcc field loaded with semicolons between its "
          "addresses is no such list, and fails a send.")
      .status("AddMultipleCC", &C::AddMultipleCC, {"list"})
      .doc(
          "Adds the Cc recipients of a list that commas separate, or semicolons where it holds no comma (one "
          "in a quoted name or a comment is part of it); false when none was added, "
          "the list holds a CR, LF or NUL, or an entry is no single mailbox as `AddHeaderField` reads one "
          "(`a@example.test evil@evil.test`, `N a@example.test`), which adds none of the list. An entry "
          "without an address, such as encoded "
          "words alone, is left out. A comment after an address without a name (`a@example.test (Ann)`) is "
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
      .doc("To recipient `index`, from 0, as name and address; null past the last.")
      .text("GetToAddr", &C::GetToAddr, {"index"})
      .doc("The address of To recipient `index`; empty past the last.")
      .text("GetToName", &C::GetToName, {"index"})
      .doc("The name of To recipient `index`; empty past the last.")
      .text("GetCC", &C::GetCC, {"index"})
      .doc("Cc recipient `index`, from 0, as name and address; null past the last.")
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
      .doc("Removes every blind-copy recipient.")
      .topic("Bodies")
      .property(content("Body"), &C::get_Body, &C::put_Body)
      .doc(
          "The HTML body when there is one, else the plain text, else the first text of the message, whole, "
          "a NUL as a NUL; the first two with CRLF line ends. Setting it sets the plain-text body. "
          "In a body whose bytes are not all text in its charset, each sequence of bytes that its charset "
          "lacks reads as U+FFFD, and the log names the charset.")
      .none("SetHtmlBody", &C::SetHtmlBody, {content("html")})
      .doc("Sets the HTML body, in the alternative or related enclosure where there is one.")
      .none("SetTextBody", &C::SetTextBody, {content("text"), "contentType"})
      .doc(
          "Sets the body of the text type `contentType`, such as \"text/plain\"; empty means text/plain. A "
          "`contentType` holding a CR or LF before its end fails, with the e-mail as it was.")
      .status("AddPlainTextAlternativeBody", &C::AddPlainTextAlternativeBody, {content("text")})
      .doc(
          "Adds or replaces the plain-text alternative, making the message multipart/alternative; in a "
          "multipart/mixed the alternative enclosure holds the body that the mixed part began with (a text, "
          "or an HTML page with its related items) and the new one. A received body that moves into the "
          "alternative goes on as it came, in its bytes, charset and transfer encoding.")
      .status("AddHtmlAlternativeBody", &C::AddHtmlAlternativeBody, {content("html")})
      .doc(
          "Adds or replaces the HTML alternative, making the message multipart/alternative; in a "
          "multipart/mixed the alternative enclosure holds the body that the mixed part began with (a text, "
          "or an HTML page with its related items) and the new one. A received body that moves into the "
          "alternative goes on as it came, in its bytes, charset and transfer encoding.")
      .text("GetPlainTextBody", &C::GetPlainTextBody)
      .doc(
          "The plain-text body with CRLF line ends: the first part of a report, or the first part of a mixed "
          "message with its further inline text/plain parts after CRLFs, or the text/plain alternative. Null "
          "when there is none. In a part whose bytes are not all text in its charset, each sequence of bytes "
          "that its charset lacks reads as U+FFFD, a byte that cannot continue a pair on its own after it, "
          "and the log names the charset.")
      .text("GetHtmlBody", &C::GetHtmlBody)
      .doc(
          "The HTML body with CRLF line ends; null when there is none. Bytes that its charset lacks read as "
          "in `GetPlainTextBody`.")
      .test("HasPlainTextBody", &C::HasPlainTextBody)
      .doc("Whether the message has a plain-text body.")
      .test("HasHtmlBody", &C::HasHtmlBody)
      .doc("Whether the message has an HTML body.")
      .bytes("GetMbPlainTextBody", &C::GetMbPlainTextBody, {"charset"})
      .doc(
          "The plain-text body as bytes in `charset`, line ends as they are. Fails, with an empty Buffer, "
          "when there is no plain-text body, when the charset is not known or cannot carry its text, and "
          "when the body holds bytes that its own charset lacks (under any `charset`, UTF-8 too), which "
          "`LastErrorText` then names.")
      .bytes("GetMbHtmlBody", &C::GetMbHtmlBody, {"charset"})
      .doc(
          "The HTML body as bytes in `charset`, its charset meta tag naming that charset. Fails, with an "
          "empty Buffer, when there is no HTML body, when the charset is not known or cannot carry its "
          "text, and when the body holds bytes that its own charset lacks (under any `charset`, UTF-8 too), "
          "which `LastErrorText` then names.")
      .property("Language", &C::get_Language)
      .doc(
          "The language or script of the subject and body, from the charset and the letters used: such as "
          "\"latin1\", \"central\", \"russian\", \"greek\", \"japanese\" or \"devanagari\"; \"unknown\" for "
          "an "
          "empty object.")
      .bytes("GetMbHeaderField", &C::GetMbHeaderField, {"name", "charset"})
      .doc(
          "The header field `name`, decoded, as bytes in `charset`; empty, with success, when there is none. "
          "Fails, with an empty Buffer, when the charset is not known or cannot carry the field's text, "
          "which `LastErrorText` then names, and where `GetHeaderField` is null.")
      .status("SetMbPlainTextBody", &C::SetMbPlainTextBody, {"charset", "body"})
      .doc(
          "Sets the plain-text body from bytes in `charset`, in the part that takes it, which is labelled "
          "with that charset; an empty `charset` is windows-1252, and bytes that are no text in it as they "
          "show another charset (a byte-order mark, UTF-8 beyond ASCII) are read in that one. False, leaving "
          "the body as it was, when the "
          "charset is not known or holds a CR or LF before its end, or the bytes are not all text in it, "
          "which `LastErrorText` then names.")
      .property("NumAlternatives", &C::get_NumAlternatives)
      .doc("The number of alternative bodies, one of each content type.")
      .none("AppendToBody", &C::AppendToBody, {content("text")})
      .doc(
          "Adds `text` at the end of the body that `Body` reads, plain text or HTML. Fails, leaving the body "
          "as "
          "it was, when that body is not all text in its charset.")
      .status("SetMbHtmlBody", &C::SetMbHtmlBody, {"charset", "body"})
      .doc(
          "Sets the HTML body from bytes in `charset`, in the part that takes it, which is labelled with "
          "that charset; an empty `charset` is read as `SetMbPlainTextBody` reads it. False, leaving the "
          "body as it was, when the charset "
          "is not known or holds a CR or LF before its end, or the bytes are not all text in it, which "
          "`LastErrorText` then names.")
      .status("SetBinaryBody", &C::SetBinaryBody, {"data", "contentType", "disposition", "filename"})
      .doc(
          "Sets a body of bytes of the media type `contentType`, in base64 but for message/rfc822 and "
          "message/global, which "
          "goes "
          "as lines; a non-empty `disposition` such as \"attachment\" is given with `filename`, on the part "
          "that took the bytes: the message itself where it is of one part, the part of that type in a "
          "multipart, or a new one added after the others, beside an attachment or an attached message "
          "too (a message/rfc822 body never takes the place of one). False for a "
          "message nested deeper than the loaders take, for a message type and `data` that holds no message, "
          "or a `disposition` that holds a CR or LF before its end. A `contentType` holding a CR or LF "
          "before its end fails, with the e-mail as it was. Text bytes go as they are, under the message's "
          "`Charset` (us-ascii by default) where they are text in it and show no other, else under the "
          "charset that they show (a byte-order mark, UTF-8 beyond ASCII), else under none.")
      .none("SetEdifactBody", &C::SetEdifactBody, {"message", "name", "filename", "charset"})
      .doc(
          "Makes the message a single application/EDIFACT part in base64, from `message` in `charset`, "
          "labelled with that charset, called `name` and offered as the attachment `filename`. A `name` "
          "or `charset` that holds a CR or LF before its end leaves the e-mail as it was, with "
          "`LastMethodSuccess` "
          "false. When the "
          "charset is not known or cannot carry `message`, the e-mail is left as it was, with "
          "`LastMethodSuccess` false and the charset named in `LastErrorText`.")
      .status("AddiCalendarAlternativeBody", &C::AddiCalendarAlternativeBody, {"body", "method"})
      .doc(
          "Adds or replaces a text/calendar alternative (RFC 5545) with the iTIP `method`, such as "
          "\"REQUEST\"; false, with the e-mail as it was, for a `method` that holds a CR or LF before its "
          "end. A received body that moves into the alternative goes on as it came, in its bytes, charset "
          "and transfer encoding.")
      .status("GetAlternativeBodyBd", &C::GetAlternativeBodyBd, {"index", "out"})
      .doc("Appends the bytes of alternative `index`, from 0, to `out`; false past the last.")
      .text("GetAlternativeBodyByContentType", &C::GetAlternativeBodyByContentType, {"contentType"})
      .doc(
          "The text body of the media type `contentType`, found as `GetPlainTextBody` finds the plain text, "
          "with CRLF line ends; null when there is none, and as `GetPlainTextBody` is.")
      .text("GetAltHeaderField", &C::GetAltHeaderField, {"index", "fieldName"})
      .doc("The field `fieldName` of alternative `index`, from 0; null when either is missing.")
      .topic("Attachments")
      .status("AddStringAttachment", &C::AddStringAttachment, {"filename", content("content")})
      .doc("Attaches `content` as a file called `filename`, typed by its extension, in UTF-8 labelled utf-8.")
      .status("AddDataAttachment", &C::AddDataAttachment, {"filename", "data"})
      .doc("Attaches the bytes of `data` as a file called `filename`, typed by its extension.")
      .status("AddDataAttachment2", &C::AddDataAttachment2, {"filename", "data", "contentType"})
      .doc(
          "Attaches the bytes of `data` as a file called `filename` of the media type `contentType`; false "
          "for a message type (message/rfc822, message/global) with no message in `data`, as "
          "`AttachMessage` is. A `contentType` holding a CR or LF before its end fails, with the e-mail as "
          "it was.")
      .text("AddFileAttachment", &C::AddFileAttachment, {"path"})
      .doc("Attaches the file at `path` under its last name; the media type chosen, or null on failure.")
      .property("NumAttachments", &C::get_NumAttachments)
      .doc("The number of attachments.")
      .text("GetAttachmentFilename", &C::GetAttachmentFilename, {"index"})
      .doc(
          "The file name of attachment `index`, from 0; null past the last. A name read from the "
          "Content-Location "
          "carries no user or password of its URL.")
      .text("GetAttachmentContentType", &C::GetAttachmentContentType, {"index"})
      .doc("The media type of attachment `index`, from 0; null past the last.")
      .bytes("GetAttachmentData", &C::GetAttachmentData, {"index"})
      .doc("The decoded bytes of attachment `index`, from 0; an empty Buffer past the last.")
      .text("GetAttachmentString", &C::GetAttachmentString, {"index", "charset"})
      .doc(
          "Attachment `index` as text, NULs included: 8-bit UTF-8 as it is, other bytes (7-bit ones too) "
          "read in `charset`; a leading UTF-8 byte-order mark is dropped where the bytes are read as UTF-8 "
          "or no `charset` is named, and is text in `charset` otherwise (\"ï»¿\" in iso-8859-1); only "
          "that one mark goes. In a part labelled with its byte order (\"utf-16le\", \"utf-32be\"...), "
          "and under a `charset` that names it, a leading U+FEFF is a character. Null past the last, for a "
          "`charset` that is not known, and for bytes that are not text in `charset`.")
      .count("GetAttachmentSize", &C::GetAttachmentSize, {"index"})
      .doc("The decoded size of attachment `index` in bytes; -1 past the last.")
      .status("SaveAttachedFile", &C::SaveAttachedFile, {"index", "directory"})
      .doc(
          "Writes attachment `index` into `directory` under the last element of its name, so that nothing "
          "is written outside it; a TAB of the name is written as a blank, any other control or "
          "bidirectional "
          "formatting character as '_', and the attachment takes the name written. Nothing is written "
          "through a symbolic link, nor into a pipe, a socket or a device: with `OverwriteExisting` on, the "
          "file replaces a link at its name (wherever it leads), and one of those others fails the call; "
          "off, an existing name, any of those included, is kept and a new name is chosen beside it.")
      .status("SaveAllAttachments", &C::SaveAllAttachments, {"directory"})
      .doc("Writes every attachment into `directory` as `SaveAttachedFile` does; false when one failed.")
      .none("DropAttachments", &C::DropAttachments)
      .doc("Removes every attachment.")
      .status("AddAttachmentBd", &C::AddAttachmentBd, {"filename", "data", "contentType"})
      .doc(
          "Attaches the bytes of `data` as a file called `filename`; an empty `contentType` is taken from "
          "the extension. False for a message type with no message in `data`, as `AddDataAttachment2` is. A "
          "`contentType` holding a CR or LF before its end fails, with the e-mail as it was.")
      .status("AddFileAttachment2", &C::AddFileAttachment2, {"path", "contentType"})
      .doc(
          "Attaches the file at `path` as the media type `contentType`; \"text\" means text/plain, and empty "
          "application/octet-stream. False for a message type and a file with no message in it. A "
          "`contentType` holding a CR or LF before its end fails, with the e-mail as it was.")
      .status("AddStringAttachment2", &C::AddStringAttachment2, {"filename", content("content"), "charset"})
      .doc(
          "Attaches `content` in `charset` as a file called `filename`, labelled with that charset; UTF-8 "
          "and UTF-16 get a byte-order mark unless the charset's name begins \"no-bom-\" (a reader of UTF-8 "
          "may take the mark for the character U+FEFF); a name that selects no charset (\"default\", "
          "\"x-user-defined\") writes UTF-8 labelled utf-8. False for an unknown charset, and for text "
          "with a character that the charset lacks or would write as a look-alike, the log naming the "
          "charset. "
          "A `charset` holding a CR or LF before its end fails, with the e-mail as it was.")
      .none("AddAttachmentHeader", &C::AddAttachmentHeader, {"index", "fieldName", "value"})
      .doc(
          "Sets the field `fieldName` of attachment `index` to `value`. `LastMethodSuccess` is false past "
          "the last attachment, for a `value` that holds a CR or LF before its end or a `fieldName` that "
          "holds one anywhere, which changes nothing, "
          "and for a Content-Type of message/rfc822 or message/global that would make it an attached message "
          "nested deeper than the loaders take, or one of no message (an empty body), which keeps the type "
          "it "
          "had.")
      .text("GetAttachmentContentID", &C::GetAttachmentContentID, {"index"})
      .doc(
          "The msg-id of the Content-ID of attachment `index` without its angle brackets (comments before "
          "its `<` and what follows its `>` left off, a `>` in a quoted local part or a domain literal "
          "kept); "
          "null past the last.")
      .text("GetAttachmentHeader", &C::GetAttachmentHeader, {"index", "fieldName"})
      .doc(
          "The field `fieldName` of attachment `index` as the writers write it; null when either is missing "
          "or it is empty.")
      .text("GetAttachmentAttr", &C::GetAttachmentAttr, {"index", "fieldName", "attrName"})
      .doc(
          "The parameter `attrName` of the field `fieldName` of attachment `index`, such as the name of the "
          "Content-Type; null when it is missing.")
      .status("GetAttachmentBd", &C::GetAttachmentBd, {"index", "out"})
      .doc("Puts the decoded bytes of attachment `index` into `out`; false past the last.")
      .text("GetAttachmentStringCrLf", &C::GetAttachmentStringCrLf, {"index", "charset"})
      .doc("As `GetAttachmentString`, with every line ending in CRLF.")
      .status("SetAttachmentFilename", &C::SetAttachmentFilename, {"index", "filename"})
      .doc(
          "Renames attachment `index`; false past the last, or for a name that holds a CR or LF before "
          "its end, which changes nothing. Text whose bytes go out as they are held keeps a label that "
          "names their charset, or none, as `SetAttachmentDisposition` says.")
      .status("SetAttachmentDisposition", &C::SetAttachmentDisposition, {"index", "disposition"})
      .doc(
          "Sets the disposition of attachment `index`, such as \"inline\"; false past the last, or for a "
          "`disposition` that holds a CR or LF before its end. A text attachment made inline is still "
          "written in the bytes it holds, and its Content-Type names their charset where one is known "
          "(`SetAttachmentCharset`), or none, without format=flowed, unless the message's charset reads "
          "them as they are (7-bit bytes under us-ascii, UTF-8 under utf-8), whose label it keeps.")
      .status("SetAttachmentCharset", &C::SetAttachmentCharset, {"index", "charset"})
      .doc(
          "Sets the charset that text attachment `index` is labelled with. An attachment made from a "
          "string (`AddStringAttachment`, `AddStringAttachment2`) is written anew in that charset, as "
          "`AddStringAttachment2` writes it; other bytes keep what they are. False past the last, when "
          "unknown, when it holds a CR or LF before its end, when the charset lacks a character of the "
          "attachment's text, naming the charset, or for us-ascii over bytes above 127 that did not come "
          "under it; a failure changes nothing.")
      .status("DropSingleAttachment", &C::DropSingleAttachment, {"index"})
      .doc("Removes attachment `index`; false past the last.")
      .status("ZipAttachments", &C::ZipAttachments, {"zipFilename"})
      .doc(
          "Replaces the attachments by one ZIP archive of their decoded bytes, called `zipFilename` or "
          "\"attach.zip\", each entry named by the last element of the attachment's file name; on failure "
          "they stay as they were.")
      .status("UnzipAttachments", &C::UnzipAttachments)
      .doc(
          "Replaces each .zip attachment by the files inside it, empty ones included; an archive that cannot "
          "be read stays, and the result is then false.")
      .property("OverwriteExisting", &C::get_OverwriteExisting, &C::put_OverwriteExisting)
      .doc(
          "Whether saving replaces a file of the same name; when off, an attachment keeps the existing file "
          "and a related item is saved under a new name beside it. True by default.")
      .topic("Related items")
      .property("NumRelatedItems", &C::get_NumRelatedItems)
      .doc("The number of items that the HTML body refers to, such as images.")
      .text("AddRelatedData", &C::AddRelatedData, {"filename", "data"})
      .doc("Adds `data` as a related item of the HTML body; its Content-ID for `cid:` links, or null.")
      .bytes("GetRelatedData", &C::GetRelatedData, {"index"})
      .doc(
          "The bytes of related item `index`, from 0, decoded from their transfer encoding, in the charset "
          "that wrote them, as a loaded message holds them; an empty Buffer past the last.")
      .text("GetRelatedFilename", &C::GetRelatedFilename, {"index"})
      .doc(
          "The file name of related item `index`, from 0; null past the last. A name read from the "
          "Content-Location carries no user or password of its URL.")
      .text("AddRelatedBd", &C::AddRelatedBd, {"filename", "data"})
      .doc("Adds the bytes of `data` as a related item; its Content-ID for `cid:` links, or null.")
      .attempt("AddRelatedData2", &C::AddRelatedData2, {"data", "filenameInHtml"})
      .doc(
          "Adds `data` as a related item that the HTML names `filenameInHtml`, by Content-Location; "
          "`LastMethodSuccess` tells whether it was added.")
      .status("AddRelatedBd2", &C::AddRelatedBd2, {"data", "filenameInHtml"})
      .doc("As `AddRelatedData2`, from the bytes of `data`.")
      .text("AddRelatedFile", &C::AddRelatedFile, {"path"})
      .doc("Adds the file at `path` as a related item; its Content-ID, or null.")
      .status("AddRelatedFile2", &C::AddRelatedFile2, {"path", "filenameInHtml"})
      .doc("Adds the file at `path` as a related item that the HTML names `filenameInHtml`.")
      .text("AddRelatedString", &C::AddRelatedString, {"filename", content("content"), "charset"})
      .doc(
          "Adds `content` in `charset` as a related item labelled with that charset; its Content-ID, or null "
          "for an unknown charset or text with a character that the charset lacks or would write as a "
          "look-alike (the log names the charset). UTF-8 and UTF-16 get a byte-order mark unless the "
          "charset's name begins "
          "\"no-bom-\" (a reader of UTF-8 may take the mark for the character U+FEFF); a name that "
          "selects no charset (\"default\", \"x-user-defined\") writes UTF-8 labelled utf-8. A `charset` "
          "holding a CR or LF before its end fails, with the e-mail as it was.")
      .attempt("AddRelatedString2", &C::AddRelatedString2, {"filenameInHtml", content("content"), "charset"})
      .doc(
          "Adds `content` in `charset` as a related item labelled with that charset, which the HTML names "
          "`filenameInHtml`; `LastMethodSuccess` tells whether it was added. UTF-8 and UTF-16 get a "
          "byte-order mark unless the charset's name begins \"no-bom-\", and text that the charset cannot "
          "carry is refused, as for `AddRelatedString`. A "
          "`charset` holding a CR or LF before its end fails, with the e-mail as it was.")
      .none("AddRelatedHeader", &C::AddRelatedHeader, {"index", "fieldName", "value"})
      .doc(
          "Sets the field `fieldName` of related item `index` to `value`; `LastMethodSuccess` is false past "
          "the last item, for a `value` that holds a CR or LF before its end or a `fieldName` that holds one "
          "anywhere, which changes nothing, and for "
          "a Content-Type of message/rfc822 or message/global that would make it an attached message "
          "nested deeper than the loaders take, which keeps the type it had.")
      .text("GetRelatedContentID", &C::GetRelatedContentID, {"index"})
      .doc(
          "The msg-id of the Content-ID of related item `index` without its angle brackets (comments before "
          "its `<` and what follows its `>` left off, a `>` in a quoted local part or a domain literal "
          "kept); "
          "null past the last.")
      .text("GetRelatedContentLocation", &C::GetRelatedContentLocation, {"index"})
      .doc("The Content-Location of related item `index`; null past the last.")
      .text("GetRelatedContentType", &C::GetRelatedContentType, {"index"})
      .doc("The media type of related item `index`; null past the last.")
      .text("GetRelatedAttr", &C::GetRelatedAttr, {"index", "fieldName", "attrName"})
      .doc("The parameter `attrName` of the field `fieldName` of related item `index`; null when missing.")
      .text("GetRelatedString", &C::GetRelatedString, {"index", "charset"})
      .doc(
          "Related item `index` as text, NULs included, read as `GetAttachmentString` reads an attachment: "
          "8-bit UTF-8 as it is, other bytes in `charset`, and a leading UTF-8 byte-order mark so too; null "
          "past the last, for a `charset` that is not known, and for bytes that are not text in `charset`.")
      .text("GetRelatedStringCrLf", &C::GetRelatedStringCrLf, {"index", "charset"})
      .doc("As `GetRelatedString`, with CRLF for every lone LF.")
      .status("SetRelatedFilename", &C::SetRelatedFilename, {"index", "filename"})
      .doc(
          "Renames related item `index`; false past the last, or for a name that holds a CR or LF before "
          "its end, which changes nothing.")
      .status("SaveRelatedItem", &C::SaveRelatedItem, {"index", "directory"})
      .doc(
          "Writes related item `index` into `directory` under the last element of its name, made safe, so "
          "that nothing is written outside it, nor through a symbolic link (one at the name is replaced by "
          "the "
          "file, or kept as an existing name with `OverwriteExisting` off): a TAB of the name is written as "
          "a "
          "blank, any other control or "
          "bidirectional formatting character as '_'. With `OverwriteExisting` off a new name is chosen "
          "beside an "
          "existing file, and the item takes it.")
      .none("DropRelatedItem", &C::DropRelatedItem, {"index"})
      .doc("Removes related item `index`; nothing happens past the last.")
      .none("DropRelatedItems", &C::DropRelatedItems)
      .doc("Removes every related item, keeping the HTML body.")
      .status("ConvertInlineImages", &C::ConvertInlineImages)
      .doc(
          "Moves each image that the HTML body embeds as a data: URL in a tag's src (any case or quotes, "
          "read as the tokenizer reads the page; not one in text, a comment, a script, a textarea or another "
          "attribute) into a related item named image_HEX.subtype, and points the src at it by cid:. "
          "Identical images share one item. False when "
          "there is no HTML body or a data URL is malformed; images moved before it stay moved. False, with "
          "the body unchanged, when the HTML is not all text in its charset, which the log names.")
      .topic("Unpacking the HTML")
      .status("UnpackHtml", &C::UnpackHtml, {"unpackDir", "htmlFilename", "partsDir"})
      .doc(
          "Writes the HTML body to `htmlFilename` in `unpackDir` (\".\" when empty; in the folders that the "
          "name gives there, which are made) and its related items to `partsDir` below `unpackDir` "
          "(\"html_parts\" when empty; a root, a drive or a UNC name is taken inside `unpackDir`, and linked "
          "there), with the HTML pointing at the files from its folder. A page name "
          "that "
          "leads out, by \"..\", a root or a drive, '\\' or '/', is refused with nothing written. Every file "
          "lands inside `unpackDir`, under a name of its own, and none is written through a symbolic link: a "
          "link at a file's name is replaced by the file, and a folder below `unpackDir` that is a link "
          "fails the call with nothing written; a control or bidirectional formatting "
          "character "
          "of a name from the message is written as '_', in the HTML's link too, as is one of a folder of "
          "the page name or `partsDir`, and the link is the saved "
          "name as a percent-encoded URL path, so that it names that file. A `src`, `href` or `background` "
          "that names a part's Content-Location as the same URL (character references read as a browser "
          "reads them in an attribute, resolved against the page's location, escapes alike, the path in its "
          "case), or holds \"cid:\" and its Content-ID, as it is or percent-encoded, is pointed at its file, "
          "as is a url(cid:...) of a style attribute (its references read) or a style sheet, as CSS reads it "
          "(any case, quoted or bare, blanks inside). Only those values and URLs are rewritten, and the rest "
          "of the page (text, comments, scripts, the rest of a style, the text of xmp, iframe, noembed, "
          "noframes, textarea and title, what follows plaintext, a tag left open at the end, other "
          "attributes, the blanks around '=', line ends, the page's own location) is left byte for byte; "
          "only a utf-7 page's charset declaration becomes utf-8. The folder names are taken whole, trimmed, "
          "with only a pair of double quotes enclosing one removed. False without an HTML body, and false "
          "with "
          "nothing written when a part or the page cannot be written (its name refused, a folder "
          "standing where its file goes, or another part's or the page's file where it would go; a name "
          "such as \"c:a.png\" is a name, not a drive); a write that fails midway removes the files and "
          "folders this call "
          "created, deepest first, and puts back every link and file of the caller's that it replaced, a "
          "file with its old content (where the file system can give it a second name meanwhile; else it "
          "keeps what was written over it, and the log says so).")
      .status("AspUnpack", &C::AspUnpack, {"prefix", "saveDir", "urlPath", "cleanFiles"})
      .doc(
          "Writes the HTML body to prefix + \"Email.html\" in `saveDir`, and its related items beside it "
          "under `prefix`, in the folders that the prefix names there (made where missing), the HTML naming "
          "them through `urlPath` (the saved names percent-encoded), its "
          "links rewritten as `UnpackHtml` rewrites them, each escaped for its place: an attribute, or CSS "
          "(quoted where a bare url() cannot hold it) and the attribute that holds the style. A "
          "message without HTML gets its text in a "
          "preformatted page, and fails when that text is not all text in its charset. With `cleanFiles`, "
          "the files whose names begin with `prefix`, in the folder of `saveDir` that it names, are deleted "
          "first. False with nothing written (but the deletions made) when a part cannot be written, as "
          "`UnpackHtml` fails; a control or bidirectional formatting character of a folder of the prefix "
          "is written as '_' in the files' folder and in the links alike; a prefix that leads out (\"../\", "
          "a root or a drive) or passes a folder that "
          "is a symbolic link is refused, and deletes nothing.")
      .bytes("AspUnpack2", &C::AspUnpack2, {"prefix", "saveDir", "urlPath", "cleanFiles"})
      .doc(
          "As `AspUnpack`, but the page is returned, reduced to what its body element holds (between its "
          "start and end tags as the tokenizer finds them, so not at a </body> in a script or comment, nor "
          "inside an SVG title, desc or foreignObject or MathML's text or annotation-xml, nor inside an open "
          "table, table cell, caption, select, template, object, applet or marquee, where a browser "
          "ignores it; a td, th or caption outside a table is none, and an end tag closes only what its "
          "scope holds), and not written; an empty Buffer, with `LastMethodSuccess` false, on failure.")
      .property("UnpackUseRelPaths", &C::get_UnpackUseRelPaths, &C::put_UnpackUseRelPaths)
      .doc("Whether unpacked HTML names its parts by relative paths; true by default, else by file:// URLs.")
      .text("CreateTempMht", &C::CreateTempMht, {"inPath"})
      .doc(
          "Writes the HTML body and its related items as a web archive to `inPath`, or when it is empty to a "
          "new file in the temporary folder that only its owner can read, and returns the path; a plain-text "
          "message is shown preformatted. An attachment stays where the page names its Content-ID as the "
          "unpackers read links (cid:a%40b, cid:a&#64;b, a style's url(cid:...)) or holds it as text. Null "
          "on "
          "failure, and without writing, when the body is not all text in its charset, which the log names.")
      .topic("Parts by type, attached messages, reports and digests")
      .count("GetNumPartsOfType", &C::GetNumPartsOfType, {"contentType", "inlineOnly", "excludeAttachments"})
      .doc(
          "The number of leaf parts of the media type `contentType`; with `inlineOnly` only inline ones, and "
          "with `excludeAttachments` no attachments. A message of one matching part counts 1; at most "
          "100,000 are counted.")
      .text("GetNthTextPartOfType", &C::GetNthTextPartOfType,
            {"index", "contentType", "inlineOnly", "excludeAttachments"})
      .doc(
          "The text of part `index` of those that `GetNumPartsOfType` counts; null past the last. Bytes that "
          "its charset lacks read as in `GetPlainTextBody`.")
      .bytes("GetNthBinaryPartOfType", &C::GetNthBinaryPartOfType,
             {"index", "contentType", "inlineOnly", "excludeAttachments"})
      .doc("The bytes of part `index` of those that `GetNumPartsOfType` counts; empty past the last.")
      .text("GetAlternativeBody", &C::GetAlternativeBody, {"index"})
      .doc(
          "The body of alternative `index`, from 0, one of each content type, with CRLF line ends; null past "
          "the last. Bytes that its charset lacks read as in `GetPlainTextBody`.")
      .text("GetAlternativeContentType", &C::GetAlternativeContentType, {"index"})
      .doc("The media type of alternative `index`; null past the last.")
      .none("RemoveHtmlAlternative", &C::RemoveHtmlAlternative)
      .doc("Removes the HTML alternative.")
      .none("RemovePlainTextAlternative", &C::RemovePlainTextAlternative)
      .doc("Removes the plain-text alternative.")
      .none("RemoveAttachmentPaths", &C::RemoveAttachmentPaths)
      .doc("Keeps only the last element of every file name in the message.")
      .property("NumAttachedMessages", &C::get_NumAttachedMessages)
      .doc(
          "The number of attached messages (message/rfc822 parts). A part of a multipart/digest without a "
          "type is one (RFC 2046): every loader reads it as an attached message, and the writers give it "
          "back without a Content-Type, as it came.")
      .object("GetAttachedMessage", &C::GetAttachedMessage, {"index"})
      .doc("Attached message `index`, from 0, as an e-mail of its own; null past the last.")
      .status("AttachMessage", &C::AttachMessage, {"mime"})
      .doc(
          "Attaches the MIME of another message as a message/rfc822 part; false when the messages attached "
          "inside it lie deeper than a send can check (see docs/mail.md), and when `mime` is empty or blank "
          "lines alone, as the Buffer of a `GetMimeBinary` that failed is: that is no message.")
      .text("GetAttachedMessageAttr", &C::GetAttachedMessageAttr, {"index", "fieldName", "attrName"})
      .doc(
          "The parameter `attrName` of the field `fieldName` of attached message `index`; null when missing.")
      .text("GetAttachedMessageFilename", &C::GetAttachedMessageFilename, {"index"})
      .doc("The file name of attached message `index`; null when it has none.")
      .none("RemoveAttachedMessage", &C::RemoveAttachedMessage, {"index"})
      .doc("Removes attached message `index`.")
      .none("RemoveAttachedMessages", &C::RemoveAttachedMessages)
      .doc("Removes every attached message.")
      .property("NumReports", &C::get_NumReports)
      .doc("The number of delivery and disposition reports and other message/ parts.")
      .text("GetReport", &C::GetReport, {"index"})
      .doc("The text of report `index`, from 0; null past the last.")
      .property("NumDigests", &C::get_NumDigests)
      .doc(
          "The number of messages in a multipart/digest: its parts of type message/rfc822 or message/global, "
          "and those without a type, which a digest takes as messages. `GetDigest` counts them alike.")
      .object("GetDigest", &C::GetDigest, {"index"})
      .doc("Digest message `index`, from 0, as an e-mail of its own; null past the last.")
      .test("IsMultipartReport", &C::IsMultipartReport)
      .doc("Whether the message itself is multipart/report.")
      .text("GetDeliveryStatusInfo", &C::GetDeliveryStatusInfo, {"fieldName"})
      .doc(
          "The field `fieldName` of the status part of a delivery or disposition report, such as "
          "\"Status\"; null when there is none.")
      .object("GetDsnFinalRecipients", &C::GetDsnFinalRecipients)
      .doc(
          "The Final-Recipient addresses of a delivery report, without \"rfc822;\"; empty when there is "
          "none.")
      .object("GetLinkedDomains", &C::GetLinkedDomains)
      .doc("The sites that the bodies link to, \"http://host\" or \"https://host\", each once.")
      .text("GenerateFilename", &C::GenerateFilename)
      .doc("A file name for the message, \"e_YYYYMMDD_hhmmss_\" and 17 more characters, new on every call.")
      .bytes("GetFileContent", &C::GetFileContent, {"path"})
      .doc("The bytes of the file at `path`; empty on failure.")
      .none("UnSpamify", &C::UnSpamify)
      .doc(
          "Removes the disguises of links in the HTML body: escapes and character references in anchors, "
          "and comments and declarations, as a browser's tokenizer reads them; what a script, a style, a "
          "textarea, a title or an attribute value spells stays as it is. "
          "Fails, with the body unchanged, when the HTML is not all text in its charset, which the log "
          "names.")
      .status("ApplyFixups", &C::ApplyFixups, {"fixups"})
      .doc(
          "With \"FixRelated\", makes attachments that the HTML refers to by Content-ID its related items: "
          "where a cid: link names the ID, read as the unpackers read it (its character references read, "
          "and also percent-decoded), or the ID stands anywhere in the HTML.")
      .topic("The whole message")
      .text("GetMime", &C::GetMime)
      .doc(
          "The message as MIME text. A 7-bit or 8-bit body with a line of more than 998 characters goes "
          "quoted-printable, here and on every other path that writes the message. Null while an address of "
          "`From`, `FromAddress`, `ReplyTo`, `Sender`, `BounceAddress` or a recipient list holds CR, LF or "
          "NUL, which a header field cannot carry whole: the log names the member, and every send refuses "
          "the message too. Null too where a field of the header or of a part, as it would be written, holds "
          "a NUL, as a loaded message's may: the log names the field. `GetMimeBinary`, `GetMimeBd`, "
          "`GetMimeSb` and `SaveEml` fail the same way. Each of them writes a copy in the transfer "
          "encodings it chooses and leaves the e-mail as it was, so a send after it sends what one before "
          "it sends. A body that goes in the 8-bit bytes that came (an attached message's, at any depth) "
          "reads in the charset that its own part's label names, or as UTF-8 under none; where the bytes "
          "are not all text in it, as a body kept in the 8-bit bytes that came may make them (a multipart's "
          "whose boundary divides none of it), each sequence that the charset lacks reads as U+FFFD, as the "
          "body getters read it, and the log names the charset; `GetMimeBinary` gives those bytes. An "
          "attached message's header, and its parts' headers, at any "
          "depth, read as the top header does: each line that is not UTF-8 in the charset of its part's "
          "label, or in windows-1252 under none, a byte that it lacks (81) as U+FFFD. A received part whose "
          "bytes its label does not read (a "
          "charset not known here, 8-bit bytes under us-ascii) keeps that label here too, its bytes "
          "quoted-printable or in the base64 that they came in. A body kept as it came under a signature "
          "in the header, the message's or a part's, and a part kept signed (a multipart/signed loaded with "
          "`AutoUnwrapSecurity` off), go as they came, each part's text read as above, which "
          "the same charsets give back as the signed bytes, in lines that end in CR LF, a CR or LF alone "
          "among them, as every text result gives it (`Mime.GetMime` too); where it holds 8-bit bytes that "
          "are not text in the charset that they are read in (bytes that are no UTF-8 under no label, data "
          "among them, whatever its transfer encoding), or "
          "a part in UTF-16 or UTF-32, or of data holding a NUL or a CR or LF alone, in no transfer "
          "encoding, whose text would go in base64, which the signature would not cover as shown, this is "
          "null and the log says why. "
          "`GetMimeBinary` keeps its bytes.")
      .bytes("GetMimeBinary", &C::GetMimeBinary)
      .doc(
          "The message as MIME bytes; an empty Buffer, with `LastMethodSuccess` false, where `GetMime` is "
          "null but for text that is not UTF-8. A received text part that no one has changed, one whose "
          "bytes are not all text in its charset among them, is written in the bytes, transfer encoding and "
          "labels that it came with, as `GetMimeBd`, `SaveEml`, `Clone` and the renders and sends write it, "
          "so that a signature over it still holds; so is a received header field of 8-bit text under the "
          "label that its part came with, until `Charset` is set. A binary body goes as it stands, a NUL "
          "among its bytes too (base64 where it holds a bare CR or LF, and inside an attached message where "
          "it holds a NUL that no signature in that message covers), as `GetMimeBd`, `SaveEml` and "
          "`MailMan.RenderToMimeBytes` write it (`Mime.GetMimeBytes` writes the bytes of an attached message "
          "as they came, such data too), and a part kept signed (a "
          "multipart/signed loaded with `AutoUnwrapSecurity` off) that stands as loaded goes in the bytes "
          "that were signed, a NUL (in a binary or an 8bit text body) or a bare CR or LF in them too, inside "
          "an attached message as well; so does an attached message under a DKIM or DomainKey signature, a "
          "bare CR in it too.")
      .status("GetMimeBd", &C::GetMimeBd, {"out"})
      .doc("Appends the message as MIME bytes to `out`; false, `out` unchanged, where `GetMime` is null.")
      .status("SetFromMimeText", &C::SetFromMimeText, {"mime"})
      .doc(
          "Replaces the message by the MIME text, each part's text read as the text given whatever charset "
          "its "
          "label names; on failure the object is unchanged.")
      .status("SetFromMimeBytes", &C::SetFromMimeBytes, {"mime"})
      .doc(
          "Replaces the message by the MIME bytes, which are not changed; on failure the object is "
          "unchanged.")
      .status("SetFromMimeBd", &C::SetFromMimeBd, {"mime"})
      .doc("Replaces the message by the MIME bytes of `mime`, which is emptied on success.")
      .status("SetFromMimeBytes2", &C::SetFromMimeBytes2, {"mime", "charset"})
      .doc(
          "As `SetFromMimeBytes`, for MIME whose 8-bit text that names no charset (header text outside "
          "encoded words, and text parts that name none, in any transfer encoding) is in `charset`, "
          "attached messages included. A part's own charset label, an HTML page's META charset, and the "
          "bytes of every attachment and of signed content are kept as they came. MIME written whole in "
          "UTF-16 or UTF-32 is read as text in it. False, the message kept, for a `charset` that is not "
          "known "
          "and for such text that is not text in it, as a byte that the charset leaves unassigned is not "
          "(81, 8D, 8F, 90 and 9D in windows-1252).")
      .status("SetFromMimeSb", &C::SetFromMimeSb, {"mime"})
      .doc(
          "Replaces the message by the MIME text of `mime`, read as `SetFromMimeText` reads it; on failure "
          "the "
          "object is unchanged.")
      .status("GetMimeSb", &C::GetMimeSb, {"out"})
      .doc("Appends the message as MIME text to `out`; false, `out` unchanged, where `GetMime` is null.")
      .status("LoadXmlString", &C::LoadXmlString, {"xml"})
      .doc(
          "Replaces the message by one in the XML form, and the replace patterns by those of a template's "
          "form; on failure the object is unchanged. Patterns, addresses or a body, of the message or of any "
          "part, that cannot be read whole (base64 other than what `GetXml` writes, or an encoding of "
          "another name) fail it, and so does XML that is not well-formed, or that its UTF-8 bytes would not "
          "be in the encoding it declares, or a header field or name that, once its words beside "
          "\"?8bit?\" are decoded, holds a NUL or a line break that would begin a field of its own, or a "
          "name "
          "element that holds a CR, LF or NUL, which the name setters refuse. Internal "
          "entities are expanded; none is fetched. A header field given twice is kept twice, as a message "
          "loaded from MIME keeps it. What the form never holds fails it: anything beside the one message of "
          "a `subpart`, text beside a body's "
          "parts, or in a list of addresses other than `address` elements of an `addr` and a `name`; and, "
          "named in the log, an element of a message other than those that its writers give it where they "
          "give them (`header` and `body`; `replace_patterns`, `header_signed_body` and "
          "`header_signed_fields` in the top message only; `header_signed_header`; `signed_content` in a "
          "part only), or text beside them. The document holds one `mime_message`, alone or inside other "
          "elements that hold nothing else: a second, text beside it or an element beside it that holds "
          "none fails it, named in the log. A "
          "comment inside text is no part of it. A body that the form carries as lines (7bit or 8bit of any "
          "type, which RFC 2045 makes lines, an attached message at any depth among them, and "
          "quoted-printable text) and that holds no CR LF, as an XML processor leaves every line end an LF, "
          "is read with its line ends CR LF; one that holds a CR LF is read as it stands, a binary one "
          "of an earlier form's text too, and base64 is read exactly. A field of "
          "addresses whose text ends in a line break "
          "(a character reference for CR or LF) fails it, for `GetXml` would give it back cut, but in To, "
          "Cc and Bcc, whose lists keep it whole: every send and MIME writer then refuses the message. A "
          "multipart/signed is kept, not unwrapped: its first part is read from the form's "
          "`signed_content` element where it has one, and goes out again in those bytes until the part is "
          "changed; signed bytes that are not exactly what `GetXml` writes, that do not load as MIME, or "
          "whose part no writer puts out (a header field holding a NUL), fail the load. A message signed "
          "in its own header keeps the body that its `header_signed_body` element holds, and goes out in "
          "those bytes as one loaded from MIME does, while they load under its header as the form's parts "
          "read and no part in them, nor a message that one carries at any depth, holds a Content-Type, "
          "Content-Transfer-Encoding or Content-Disposition field twice (which readers take differently); "
          "where they do not, or no DKIM-Signature or "
          "DomainKey-Signature field is left, the log says so and the parts are written; bytes that are not "
          "exact base64 fail the load, as do `header_signed_header` and `header_signed_fields` elements "
          "of base64 that is not exact, an element inside the text of a body, a field, an address or one "
          "of those elements, and an element that a message holds once (`header`, `body`, those "
          "elements) given twice. The header is read from the form's `header_signed_header` element "
          "where it has one and its lines read as the form's header fields, so that the signature fields "
          "and every field they cover go out as they came and the message verifies (the form's `bcc`, one "
          "list, reads as the lines' own Bcc fields followed by the blind copies that AddBcc gave, which "
          "stay recipients that no field shows); otherwise (the header "
          "edited in the document, a form without the element) the log says so and the header is the "
          "form's fields rebuilt: names in lower case, values written as this module writes them and "
          "folded anew, which only a signature that reads the header relaxed may pass. A Bcc field that "
          "such a signature covers stays in the header, as after a MIME load: every send and render "
          "refuses the message (DataFailure), which they cannot send without it.")
      .status("LoadEml", &C::LoadEml, {"pathOrMime"})
      .doc(
          "Loads an EML file, UTF-8 or UTF-16 with its byte-order mark; an argument of 1,001 bytes or more, "
          "or one with a MIME-Version field, is taken as the MIME itself.")
      .status("SaveEml", &C::SaveEml, {"path"})
      .doc("Writes the message as an EML file; false, nothing written, where `GetMime` is null.")
      .text("GetXml", &C::GetXml)
      .doc(
          "The message in the XML form, blind copies included; with replace patterns, the form of a "
          "template, which keeps them and the recipients as their lists hold them. Each text part goes "
          "under the label that the MIME writers give it (`Charset` as set, a charset not known here as it "
          "came) and in bytes that its reader gives back under that label. Every mailbox of a "
          "list of addresses has its `address` element; a From, Sender or Reply-To of mailboxes that no "
          "comma separates goes as the first, which its readers take; a field that names a group goes as "
          "its text, which keeps the group's name. An address with CR, LF "
          "or NUL inside it is kept whole, and the message read back is refused by every send as this one "
          "is; so is a received address holding another control byte, or a blank or format character in its "
          "domain, which comes back as it came. One with a line break at its start or end, which its header "
          "field does not hold, makes this "
          "null, as `GetMime` is. A received address with a quoted local part, which the setters refuse, "
          "goes as its field's text, and blind copies with one as the text of their list. A Return-Path goes "
          "as its address alone, `<>` as an empty one. A field "
          "that the loaders would refuse makes this null, such as a Content-Type whose charset, which a body "
          "held in its own "
          "bytes needs, the form's parameters would not carry (a quote left open before it): what this "
          "writes, `LoadXmlString` takes back. A sender that waits for a merge (`From = '{{a}}'`, which "
          "writes no From field yet) goes as a `from` element marked `pending=\"yes\"`, and an address "
          "that its setter took alone (`AddTo`, `AddCC`, `AddBcc`, `FromAddress`) is marked "
          "`alone=\"yes\"`, so that the message loaded back merges as this one does; a document without "
          "the marks loads as before. The first part of a multipart/signed, loaded from the form or from "
          "MIME and left signed, goes in the bytes that were signed too, in a `signed_content` element "
          "beside its tree, while no edit has changed it or its parts; a text part in UTF-16 or UTF-32 that "
          "came behind its byte-order mark, and is as it came, goes in those bytes, its `body` element "
          "marked with its label's charset. A body whose bytes are no lines that an XML processor gives "
          "back (the binary encoding, a lone CR, a bare LF beside CR LF lines, a control character, LF "
          "lines of a type that is not text, a message or a multipart, as an attachment's data), an "
          "attached message's too, goes in base64, its `body` element marked `encoding=\"base64\"`. "
          "Received text under no label, or under the label of the "
          "message's charset, is read back under that label (or none) and written in the bytes that "
          "`GetMimeBinary` gives now, a page without a META head that it did not hold; after `Charset` is "
          "set, each text part goes under the label and an HTML part in the page that the MIME writers "
          "give it. A message signed in its own header whose body the MIME writers give as it came (a "
          "DKIM-Signature or DomainKey-Signature field, nothing changed that the body shows) keeps those "
          "bytes in a `header_signed_body` element in base64 too, which the tree cannot give back (a "
          "preamble, an epilogue, base64 in its lines, 8-bit text), so that the body of the message read "
          "back still verifies. Its header goes as its lines are written too (received 8-bit fields in the "
          "bytes that came, as the MIME writers give them), in a `header_signed_header` "
          "element in base64, for the tree gives field names in lower case, folds the fields anew and "
          "rebuilds their values, which a simple header canonicalization or a DomainKey signature does "
          "not pass: the loaders read the header from those lines while they read as the tree's fields, "
          "so that the header verifies after the round trip too. Where the load repaired the "
          "message's shape for its parts (a lone attachment made a part, a text and an HTML body put in an "
          "alternative), the content fields that came over those bytes go beside them, as they came, in a "
          "`header_signed_fields` element, header lines in base64, which the loaders read back only where "
          "each is a Content-* field and the bytes under them read as the form's parts.")
      .status("SetFromXmlText", &C::SetFromXmlText, {"xml"})
      .doc("Replaces the message by one in the XML form, as `LoadXmlString` does.")
      .status("LoadXml", &C::LoadXml, {"path"})
      .doc(
          "Loads a message in the XML form from a file, as `LoadXmlString` does, reading its bytes in the "
          "encoding that their byte-order mark or XML declaration gives, such as UTF-16; false when they "
          "are not text in it, as `Xml.LoadXmlFile` says.")
      .status("SaveXml", &C::SaveXml, {"path"})
      .doc("Writes the XML form of `GetXml` to a file; false, nothing written, where `GetXml` is null.")
      .none("Clear", &C::Clear)
      .doc("Makes the object a new, empty message.")
      .object("Clone", &C::Clone)
      .doc(
          "A copy that shares nothing with this message, with its replace patterns in the same order, "
          "`PrependHeaders`, `VerboseLogging` and its S/MIME settings; null on failure.")
      .object("CreateReply", &C::CreateReply)
      .doc(
          "A reply that quotes this message, to its sender, with \"RE: \" before the subject. Null when a "
          "body "
          "to be quoted is not all text in its charset.")
      .object("CreateForward", &C::CreateForward)
      .doc(
          "A forward that quotes this message, without recipients, with \"FW: \" before the subject. Null "
          "when a "
          "body to be quoted is not all text in its charset.")
      .object("CreateDsn", &C::CreateDsn, {"explanation", "statusFieldsXml", "headerOnly"})
      .doc(
          "A delivery status notification (RFC 3464) about this message: multipart/report with `explanation` "
          "as text, a status part with a \"Tag: content\" line for each child of the root of "
          "`statusFieldsXml`, and this message, or with `headerOnly` its header alone. It has no sender, "
          "recipient or subject yet. `statusFieldsXml` is read as `LoadXmlString` reads XML: internal "
          "entities expanded, a fold unfolded, and null when it is not well-formed or a child's line break "
          "would begin a field of its own.")
      .object("CreateMdn", &C::CreateMdn, {"explanation", "statusFieldsXml", "headerOnly"})
      .doc(
          "As `CreateDsn`, a message disposition notification (RFC 8098). Both are null where this "
          "message's `GetMime` is.")
      .topic("Encryption with a password")
      .status("AesEncrypt", &C::AesEncrypt, {"password"})
      .doc(
          "Encrypts every body with AES-128 under a key made from `password`, as earlier versions did so "
          "that "
          "stored messages open: CBC mode, MD5 of the password in code page 1252 and a zero IV. This "
          "protects "
          "poorly; S/MIME is the strong form. On failure nothing changes.")
      .status("AesDecrypt", &C::AesDecrypt, {"password"})
      .doc("Decrypts what `AesEncrypt` made; on failure, a wrong password included, nothing changes.")
      .text("ComputeGlobalKey2", &C::ComputeGlobalKey2, {"encoding", "fold"})
      .doc(
          "A key that identifies the message across copies: MD5 of its Message-ID, subject, sender, date "
          "and sorted To and Cc addresses, in `encoding` such as \"hex\" or \"base64\"; `fold` halves it "
          "to 8 bytes.")
      .topic("S/MIME")
      .property("SignaturesValid", &C::get_SignaturesValid)
      .doc("Whether the loaded message had a signature and every signature verified.")
      .property("Decrypted", &C::get_Decrypted)
      .doc("Whether every encrypted layer of the loaded message was decrypted.")
      .property("ReceivedSigned", &C::get_ReceivedSigned)
      .doc("Whether the loaded message had a signed layer.")
      .property("ReceivedEncrypted", &C::get_ReceivedEncrypted)
      .doc("Whether the loaded message had an encrypted layer.")
      .property("SignedBy", &C::get_SignedBy)
      .doc("The common name of the first signer's certificate; empty when it was not signed.")
      .property("EncryptedBy", &C::get_EncryptedBy)
      .doc("The common name of the certificate whose key decrypted the message; empty otherwise.")
      .object("GetSignedByCert", &C::GetSignedByCert)
      .doc("The first signer's certificate; null when it was not signed.")
      .object("GetEncryptedByCert", &C::GetEncryptedByCert)
      .doc("The certificate whose key decrypted the message; null when none did.")
      .status("AddPfxSourceData", &C::AddPfxSourceData, {"pfx", "password"})
      .doc("Adds the certificates and keys of a PFX, which later loads decrypt with.")
      .status("AddPfxSourceFile", &C::AddPfxSourceFile, {"path", "password"})
      .doc("Adds the certificates and keys of a PFX file, which later loads decrypt with.")
      .status("SetDecryptCert", &C::SetDecryptCert, {"cert"})
      .doc("Adds a certificate with its private key, which later loads decrypt with.")
      .status("SetDecryptCert2", &C::SetDecryptCert2, {"cert", "key"})
      .doc("As `SetDecryptCert`, with the private key given; false when the key is not the certificate's.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc("Adds the certificates and keys of `vault`, which later loads verify and decrypt with.")
      .object("FindIssuer", &C::FindIssuer, {"cert"})
      .doc("The certificate that issued `cert`, from the known certificates; null when none is known.")
      .object("GetSignedByCertChain", &C::GetSignedByCertChain)
      .doc("The chain of the first signer's certificate up to a root; null when it does not reach one.")
      .topic("S/MIME when sending")
      .property("SendSigned", &C::get_SendSigned, &C::put_SendSigned)
      .doc(
          "Whether the mail client signs the message when it sends it; false by default. A detached "
          "signature puts the message's parts one level down, so that sending and rendering fail for parts "
          "that would then lie deeper than 64 levels below the top.")
      .property("SendEncrypted", &C::get_SendEncrypted, &C::put_SendEncrypted)
      .doc("Whether the mail client encrypts the message when it sends it; false by default.")
      .status("SetSigningCert", &C::SetSigningCert, {"cert"})
      .doc("The certificate, with its private key, that signs the message when it is sent.")
      .status("SetSigningCert2", &C::SetSigningCert2, {"cert", "key"})
      .doc("As `SetSigningCert`, with the private key given; false when the key is not the certificate's.")
      .object("GetSigningCert", &C::GetSigningCert)
      .doc("The signing certificate; null when none was set.")
      .status("AddEncryptCert", &C::AddEncryptCert, {"cert"})
      .doc("Adds a recipient whose certificate the message is encrypted to when it is sent.")
      .none("ClearEncryptCerts", &C::ClearEncryptCerts)
      .doc("Forgets the recipients of encryption.")
      .status("SetEncryptCert", &C::SetEncryptCert, {"cert"})
      .failureReleases(&C::ClearEncryptCerts)
      .doc(
          "Makes `cert` the one recipient whose certificate the message is encrypted to; a `cert` that "
          "holds no certificate, or an argument of another class, leaves none.")
      .object("GetEncryptCert", &C::GetEncryptCert)
      .doc("The first certificate that the message is encrypted to when sent; null when none was set.")
      .property("SigningHashAlg", &C::get_SigningHashAlg, &C::put_SigningHashAlg)
      .doc(
          "The hash of the signature, such as \"sha256\"; \"sha1\" by default. A name that is not known, "
          "or names no digest of a signature (\"haval\", \"ripemd160\"), fails the sending or rendering of a "
          "signed email, as does one that holds a CR or LF, which is kept as given. The micalg of the "
          "signature is the digest's name in RFC 8551 (\"sha-256\", \"sha1\").")
      .property("SigningAlg", &C::get_SigningAlg, &C::put_SigningAlg)
      .doc(
          "How RSA keys sign, read back as \"RSASSA-PSS\" or \"PKCS1-V1_5\", the default: "
          "\"PKCS1-V1_5\" or \"RSASSA-PKCS1-V1_5\" for PKCS #1 v1.5, \"RSASSA-PSS\" or \"PSS\" for PSS, in "
          "any case and "
          "with blanks around, the empty text for the default; any other name throws a RangeError that lists "
          "them and keeps the value.")
      .property("Pkcs7CryptAlg", &C::get_Pkcs7CryptAlg, &C::put_Pkcs7CryptAlg)
      .doc(
          "The content cipher of encryption, with `Pkcs7KeyLength`: \"aes\" by default, \"des\" or \"3des\", "
          "\"rc2\" or \"arc4\": the names that `Crypt2.Pkcs7CryptAlg` takes, read back as it reads them. Any "
          "other name throws a RangeError that lists them, and the property keeps its value.")
      .property("Pkcs7KeyLength", &C::get_Pkcs7KeyLength, &C::put_Pkcs7KeyLength)
      .doc("The content key length in bits; 128 by default.")
      .property("OaepPadding", &C::get_OaepPadding, &C::put_OaepPadding)
      .doc("Whether content keys travel under RSA-OAEP rather than PKCS #1 v1.5; false by default.")
      .property("OaepHash", &C::get_OaepHash, &C::put_OaepHash)
      .doc("The hash of RSA-OAEP; \"sha256\" by default.")
      .property("OaepMgfHash", &C::get_OaepMgfHash, &C::put_OaepMgfHash)
      .doc("The hash of the mask generation of RSA-OAEP; \"sha1\" by default.");
}

}  // namespace quorvan::js
