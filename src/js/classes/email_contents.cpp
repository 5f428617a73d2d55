/*
 * Adds the content side of the script-facing Email class to a builder that the caller has already
 * opened: bodies, attachments, related items, HTML unpacking, and attached messages, reports and
 * digests. A single chain of calls binds script names to ClsEmail methods, with topic calls
 * dividing the members into documentation groups and a doc call after each member stating its
 * contract. The methods bound here work on one e-mail object, so settings such as
 * OverwriteExisting affect later saving calls on it. Nothing is parsed or written while the chain
 * runs; that happens when a script calls a bound method.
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

// The Email class's bodies, attachments, related items and parts.
void addEmailContents(ClassBuilder<ClsEmail>& email) {
  using C = ClsEmail;
  // A topic call heads the members after it until the next topic, so a member's place in the chain
  // decides its group. The registering call follows how failure shows: text gives null, bytes an
  // empty Buffer, status false, while none and attempt leave it to LastMethodSuccess.
  // GetAttachmentSize, a count, gives -1 past the last. Parameter names stand in the order of the
  // C++ arguments, which differs between near twins: AddRelatedData takes filename then data,
  // AddRelatedData2 data then filenameInHtml. The content() wrapper marks text such as html or
  // content, while filename and charset beside it stay plain strings.
  email.topic("Bodies")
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
          "`contentType` holding a CR or LF before its end fails, with the e-mail as it was. A loaded "
          "multipart's own body (one that holds no parts) becomes its first part first, so it is the body "
          "set, as are the body setters' and the alternative and related adders' bodies.")
      .status("AddPlainTextAlternativeBody", &C::AddPlainTextAlternativeBody, {content("text")})
      .doc(
          "Adds or replaces the plain-text alternative, making the message multipart/alternative; in a "
          "multipart/mixed the alternative enclosure holds the body that the mixed part began with (a text, "
          "or an HTML page with its related items) and the new one. A received body that moves into the "
          "alternative goes on as it came, in its bytes, charset and transfer encoding. A part whose "
          "Content-Type names no readable type is the plain text replaced, written as text/plain with its "
          "charset.")
      .status("AddHtmlAlternativeBody", &C::AddHtmlAlternativeBody, {content("html")})
      .doc(
          "Adds or replaces the HTML alternative, making the message multipart/alternative; in a "
          "multipart/mixed the alternative enclosure holds the body that the mixed part began with (a text, "
          "or an HTML page with its related items) and the new one. A received body that moves into the "
          "alternative goes on as it came, in its bytes, charset and transfer encoding. A part whose "
          "Content-Type names no readable type is the plain text: left empty, it is dropped, as an empty "
          "text/plain is.")
      .text("GetPlainTextBody", &C::GetPlainTextBody)
      .doc(
          "The plain-text body with CRLF line ends: the first part of a report, or the first part of a mixed "
          "message with its further inline text/plain parts after CRLFs, or the text/plain alternative (a "
          "part "
          "whose Content-Type names no type that can be read is text/plain, as the body setters take it). "
          "Null when there is none. In a part whose bytes are not all text in its charset, each sequence of "
          "bytes "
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
      .doc(
          "The number of alternative bodies, one of each content type; a part whose Content-Type names no "
          "readable type is text/plain.")
      .none("AppendToBody", &C::AppendToBody, {content("text")})
      .doc(
          "Adds `text` at the end of the body that `Body` reads, plain text or HTML. Fails, leaving the body "
          "as "
          "it was, when that body is not all text in its charset. A loaded multipart's own body (one that "
          "holds no parts), at the top or where `Body` reads it at any depth, is that body: it becomes that "
          "multipart's first part, as where a part is added, and `text` goes after it there, in the charset "
          "and byte form (a byte order mark of UTF-8, UTF-16 or UTF-32 too, and the byte order that it "
          "names) that the part took, under a charset label not known here too, where "
          "the whole text goes in it; bytes that are not all text in that charset leave the message as it "
          "was, and the call fails.")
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
          "it was, and so does one whose boundary the header setters refuse (`AddHeaderField`), as not "
          "every reader of the message reads it alike.")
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
          "`contentType` holding a CR or LF before its end, or a boundary that `AddDataAttachment2` "
          "refuses, fails, with the e-mail as it was.")
      .status("AddFileAttachment2", &C::AddFileAttachment2, {"path", "contentType"})
      .doc(
          "Attaches the file at `path` as the media type `contentType`; \"text\" means text/plain, and empty "
          "application/octet-stream. False for a message type and a file with no message in it. A "
          "`contentType` holding a CR or LF before its end, or a boundary that `AddDataAttachment2` "
          "refuses, fails, with the e-mail as it was.")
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
          "Sets the field `fieldName` of attachment `index` to `value`. A Content-Disposition is the whole "
          "field, its file name read as `SetAttachmentDisposition` reads one given, which "
          "`GetAttachmentFilename` then gives; one that names no file leaves none held, and an empty one "
          "is written empty, the part then of no disposition, as a reload of it reads it. A Content-Type or "
          "Content-Disposition whose RFC "
          "2231 pieces (`filename*0=`) no line holds go again as `utf-8''` pieces of their joined text; "
          "pieces that are no sequence from 0 without a gap or a repeat, or whose extended first piece "
          "names no charset, or whose escaped bytes above 0x7F the charset named does not read as text "
          "(any under a charset not known), are taken, and every writer and send of the e-mail, "
          "`EmailBundle.AddEmail` too, then fails with a log line rather than write a line over 998 "
          "characters; such pieces in a loaded e-mail are written as they came. `LastMethodSuccess` is false "
          "past "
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
          "its end, which changes nothing. The Content-Disposition's filename parameter, its RFC 2231 pieces "
          "and what stood with it up to its ';' are replaced by this name; its other parameters (size, "
          "dates) stay as they stood, and the Content-Type stays as it came; a part without a disposition "
          "becomes an attachment (`attachment; filename=...`). A name of blanks alone names no file, as an "
          "empty one: the field then names none, and the Content-Type's name is the one read, before a "
          "reload as after it. A text part that an empty Content-Disposition made no attachment has no "
          "index any more (`AddAttachmentHeader`). Text "
          "whose bytes go out as they are held keeps a label that names their charset, or none, as "
          "`SetAttachmentDisposition` says.")
      .status("SetAttachmentDisposition", &C::SetAttachmentDisposition, {"index", "disposition"})
      .doc(
          "Sets the disposition of attachment `index`, such as \"inline\"; false past the last, or for a "
          "`disposition` that holds a CR or LF before its end. The Content-Disposition's type alone is "
          "replaced: its other parameters (size, dates) stay as they stood, and the file name is written "
          "again as it reads, without the comments beside it or before its name, or as it stood where it "
          "is unquoted words (\"a.txt (c) x\"); a file name given in RFC 2231 pieces stays in them, beside "
          "its plain form where it has one. Parameters given after the type (\"inline; size=9\") take "
          "the place of every form of their names, a file name given that of the name held, so that one "
          "file is named: the name given, whole (\"filename=b c.txt\" names \"b c.txt\", written quoted; "
          "`filename*=` pieces stay in them, read as UTF-8 with U+FFFD for a byte that is no text in their "
          "charset; a TAB is held as the blank written; `filename=\"\"` names none, and the Content-Type's "
          "name goes with it), which "
          "`GetAttachmentFilename` then gives; a value without a type keeps the one there. A text "
          "attachment made inline is still "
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
          "message, one whose Content-Type names no readable type among them, is shown preformatted. An "
          "attachment stays where the page names its Content-ID as the "
          "unpackers read links (cid:a%40b, cid:a&#64;b, a style's url(cid:...)) or holds it as text. Null "
          "on "
          "failure, and without writing, when the body is not all text in its charset, which the log names.")
      .topic("Parts by type, attached messages, reports and digests")
      .count("GetNumPartsOfType", &C::GetNumPartsOfType, {"contentType", "inlineOnly", "excludeAttachments"})
      .doc(
          "The number of leaf parts of the media type `contentType`; with `inlineOnly` only inline ones, and "
          "with `excludeAttachments` no attachments. A leaf whose Content-Type names no readable type is "
          "text/plain. A message of one matching part counts 1; at most 100,000 are counted.")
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
      .doc(
          "The media type of alternative `index` as it is read: text/plain for a part whose Content-Type "
          "names no readable type; null past the last.")
      .none("RemoveHtmlAlternative", &C::RemoveHtmlAlternative)
      .doc("Removes the HTML alternative.")
      .none("RemovePlainTextAlternative", &C::RemovePlainTextAlternative)
      .doc("Removes the plain-text alternative, a part whose Content-Type names no readable type too.")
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
          "inside it, or the parts of any of them, lie deeper than a send can check (see docs/mail.md), and "
          "when `mime` is empty or blank "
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
          "and also percent-decoded), or the ID stands anywhere in the HTML.");
}

}  // namespace quorvan::js
