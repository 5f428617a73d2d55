#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "mime/cls_mime.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

void defineMime(Module& module) {
  using C = ClsMime;
  module.plainClass<C>("Mime")
      .doc(
          "One entity of a MIME message: its header, its body and its sub-parts. `GetPart` gives objects "
          "that "
          "share the message with this one, so that a change through either shows in both. Signing, "
          "encrypting and unwrapping act on the entity in place.")
      .logProperties()
      .topic("Loading and saving")
      .status("LoadMime", &C::LoadMime, {"mime"})
      .doc(
          "Replaces the entity by the MIME text, each part's text read as the text given whatever charset "
          "its "
          "label names; on failure it is unchanged. It fails for parts that would "
          "lie deeper in the whole message than the 64 levels below its top entity that a load reads. An "
          "8-bit text body without a "
          "charset stands for the bytes that `GetMime` reads as its characters: Latin-1 where all of it is, "
          "unless those bytes are UTF-8 of other text, and they are written again as the bytes that came.")
      .status("LoadMimeBytes", &C::LoadMimeBytes, {"mime"})
      .doc(
          "Replaces the entity by the MIME bytes, which are not changed; on failure it is unchanged. A "
          "message whose header holds a DKIM-Signature or DomainKey-Signature field keeps its body as it "
          "came, which the writers give back until the body is edited, as `GetMimeBytes` says.")
      .status("LoadMimeFile", &C::LoadMimeFile, {"path"})
      .doc("Replaces the entity by the MIME in the file at `path`.")
      .text("GetMime", &C::GetMime)
      .doc(
          "The entity as MIME text: each part's text read in the charset that its own label names, an "
          "attached message's parts, at any depth, in theirs, and a header, or text under no label, in the "
          "charset of the first 8-bit text part (an attachment among them), or else as UTF-8; no header is "
          "read in UTF-16 or UTF-32, whose bytes are no superset of ASCII. An attached message's headers "
          "read as `Email.GetMime` reads them. "
          "Where a part's bytes are not all text in its charset, each sequence of bytes that the charset "
          "lacks reads as U+FFFD, and the log names the charset; the other parts read as they are. A "
          "text body under no charset, or a body without a Content-Type, which is text, whose bytes are not "
          "UTF-8 is read as Latin-1, and `LoadMime` gives it "
          "back as that text in UTF-8: text carries no bytes that are not text, which `GetMimeBytes` and "
          "`LoadMimeBytes` keep. Null too where `GetMimeBytes` fails, and where text set under iso-8859-1 "
          "holds a C1 control (U+0080 to U+009F), whose byte is read back as windows-1252's character. A "
          "body kept as it came under a signature in the header (see `GetMimeBytes`), and the signed content "
          "of a multipart/signed as loaded, are given as they came "
          "in the text of each part read as above, which the same charsets give back as the signed bytes; "
          "where it holds 8-bit bytes that are not text in the charset that names them (bytes that are no "
          "UTF-8 under no label, data among them, whatever its transfer encoding), or a part in "
          "UTF-16 or UTF-32, or of data holding a NUL or a CR or LF alone, in no transfer encoding, whose "
          "text would go in base64, which the signature "
          "would not cover as shown, this is null and the log says why. As in every text result, "
          "here and in `Email.GetMime`, its lines end in CR LF, a CR or LF alone among them, where the byte "
          "results keep its bytes.")
      .bytes("GetMimeBytes", &C::GetMimeBytes)
      .doc(
          "The entity as MIME bytes; empty, with `LastMethodSuccess` false, where a header field of the "
          "entity or of a part would be written with a NUL, which no writer of MIME puts out, or where the "
          "charset of a part lacks a character of the text set on it, whichever of the two was set first "
          "(the log names the charset). us-ascii carries ASCII alone, and iso-8859-1 carries U+0080 to "
          "U+009F as the bytes of their numbers; received text goes back in the bytes that it came in. The "
          "preamble and epilogue of each multipart go as they were read, in CR LF lines. A message loaded "
          "with a DKIM-Signature or DomainKey-Signature field in its header is written with its body as it "
          "came (base64 in its lines, 8-bit bytes, LF alone as CR LF) while the field is there, the "
          "Content-Type and Content-Transfer-Encoding fields are those that came and no part has changed, "
          "under those fields as they came (UTF-16 text in 8bit stays 8bit); "
          "after an edit of the body the edit is written, and the signature no longer holds. Such an "
          "entity appended to another (`AppendPart`) goes inside it as it came too, and so does a part "
          "signed in its own header in a message that is loaded. An attached message goes in the bytes that "
          "it came in, a binary body in it that holds a NUL or a bare CR or LF too: unlike the e-mail's byte "
          "writers, this one puts no data of an attached message in base64.")
      .status("SaveMime", &C::SaveMime, {"path"})
      .doc(
          "Writes the entity as MIME to the file at `path`; false, as `GetMimeBytes` fails, where a header "
          "field would be written with a NUL or a part's charset lacks a character of its text.")
      .text("GetXml", &C::GetXml)
      .doc(
          "The entity in the XML form. A body that is held in the bytes of the charset on its label (an "
          "attachment, a type that is not text, a part that an XML form read kept in its own charset) goes "
          "in those bytes, its `body` element marked with `charset`, as `Email.GetXml` writes it, and so "
          "does "
          "received text whose UTF-8 the label's charset would not write back as it came (8-bit bytes under "
          "us-ascii among them, which `LoadXml` reads as `LoadMimeBytes` reads them); other text "
          "goes in UTF-8, but for text under no charset read from bytes that are not UTF-8, which goes as "
          "those bytes in base64; 8-bit text that `SetBody` or `SetBodyFromEncoded` gave a part that names "
          "no charset goes under the label utf-8, as `GetMime` writes it, which `LoadXml` then reads. A body "
          "whose bytes are no lines that an XML processor gives back (the binary encoding, a lone CR, a "
          "bare LF beside CR LF lines, a control character, lines that all end in LF, which the renders "
          "keep), at the top or inside an attached message, goes "
          "in base64, its `body` element marked `encoding=\"base64\"`, as `Email.GetXml` writes it, so "
          "that it comes through `xmllint --format` exact. Every "
          "mailbox of a list in From, Sender, Reply-To, To or Cc has its "
          "`address` element; a From, Sender or Reply-To of mailboxes that no comma separates goes as the "
          "first, which its readers take; a field that names a group goes as its text, which keeps the "
          "group's name. The first part of a multipart/signed goes in the bytes that were signed too, in a "
          "`signed_content` element beside its tree, which the loaders read it from, so that a signature "
          "over it verifies after the round trip, data and UTF-16 text holding a NUL too; once that part or "
          "one of its parts is changed, it goes as its tree alone. A body signed in the message's own header "
          "(DKIM, DomainKey) goes as it came too, while the MIME writers give it so, in a "
          "`header_signed_body` element beside the top `header` and `body`, with the content fields that "
          "came over it in `header_signed_fields`, and the top header's lines in `header_signed_header`, as "
          "`Email.GetXml` writes them. Null, after a log line "
          "naming the "
          "field, where a header field could not be read "
          "back by `LoadXml` (an address with a quoted local part, or a quote or list punctuation inside its "
          "angle brackets; a field other than one of addresses holding a NUL, or one that names a group "
          "holding a control character; a Content-Type whose charset, "
          "which a body held in its bytes needs, the form's parameters would not carry; a parameter named "
          "twice, whose value readers take differently): what this writes, `LoadXml` takes back. Null too, "
          "naming the charset, where a part's charset lacks a character of its text, as `GetMimeBytes` "
          "fails.")
      .status("LoadXml", &C::LoadXml, {"xml"})
      .doc(
          "Replaces the entity by one in the XML form; on failure it is unchanged. It fails, as `LoadMime` "
          "does, for parts that would lie deeper in the whole message than 64 levels below its top entity; "
          "and when an address or the body, of the entity or "
          "of any part, is in base64 other than what `GetXml` writes, or in an encoding of another name, and "
          "for XML that is not well-formed, as `Email.LoadXmlString` reads it (a field held once given "
          "twice, anything beside a part's message or a body's parts, other than address elements in "
          "a list of addresses, and an element that a message does not hold there or text beside its "
          "elements, included; an e-mail template's `replace_patterns` that `Email.LoadXmlString` cannot "
          "read whole too, though the entity keeps no patterns), and for a document that holds other than "
          "one `mime_message`, alone or "
          "inside elements that hold nothing else; fails too when a header "
          "field, once its words beside \"?8bit?\" are decoded, would hold a NUL or a line break that "
          "begins a field of its own, and when an address holds a line break or a NUL, at its ends too: a "
          "field of addresses (`<addr>` or a text element such as Disposition-Notification-To) ending in a "
          "character reference for CR or LF would otherwise be read as another text than the one written, "
          "beside a CDATA section too. An 8-bit text body without a charset, or one that the form marks as "
          "held in bytes under us-ascii, is read as `LoadMime` reads one. A body that the form carries as "
          "lines (7bit or 8bit of any type, quoted-printable) and that holds no CR LF, as an XML processor "
          "leaves every line end an LF, is read with its line ends CR LF, as `Email.LoadXmlString` reads "
          "it, text under a UTF-16 or UTF-32 label too, which the form gives in UTF-8. The first part of a "
          "multipart/signed is read from its `signed_content` element where the "
          "form has one, as `LoadMime` reads a part, and written again in those bytes until the part is "
          "changed; signed bytes that are not exactly what `GetXml` writes, that do not load as MIME, or "
          "whose part no writer puts out (a header field holding a NUL), fail the load. A body signed in "
          "the header is read from `header_signed_body`, under the content fields of "
          "`header_signed_fields`, and written again as it came while it reads as the form's tree (each "
          "part's parameters in any "
          "order) and the header holds the signature; otherwise the tree is written, with a log line that "
          "says so. The top "
          "header of such a message is read from `header_signed_header` while its lines read as the form's "
          "header fields (a field's parameters in any order, for attributes have none), so that the "
          "signature fields and those they cover are written as they came. Blind "
          "copies that the form's Bcc list holds beyond those lines' own Bcc fields (those that "
          "`Email.AddBcc` gave an e-mail, which no field of it shows) go in a Bcc field at the end of the "
          "header where no signature would cover one there; where one would (an h= that names bcc, or a "
          "DomainKey signature without h=), they are left out, with a log line that names them, for an "
          "entity has no recipients to keep them in and they were never part of the message signed.")
      .status("LoadXmlFile", &C::LoadXmlFile, {"path"})
      .doc(
          "Replaces the entity by the XML form in the file at `path`, as `LoadXml` does, reading its bytes "
          "in "
          "the encoding that their byte-order mark or XML declaration gives; false when they are not text in "
          "it, as `Xml.LoadXmlFile` says.")
      .status("SaveXml", &C::SaveXml, {"path"})
      .doc(
          "Writes the entity in the XML form, as `GetXml` gives it, to the file at `path`; false, nothing "
          "written, where `GetXml` is null.")
      .status("LoadMimeBd", &C::LoadMimeBd, {"mime"})
      .doc("Replaces the entity by the MIME bytes of `mime`; on failure it is unchanged.")
      .status("LoadMimeSb", &C::LoadMimeSb, {"mime"})
      .doc("Replaces the entity by the MIME text of `mime`; on failure it is unchanged.")
      .status("GetMimeBd", &C::GetMimeBd, {"out"})
      .doc("Appends the entity as MIME bytes to `out`; false, appending nothing, where `GetMimeBytes` fails.")
      .status("GetMimeSb", &C::GetMimeSb, {"out"})
      .doc(
          "Appends the entity as MIME text, as `GetMime` gives it, to `out`; false, appending nothing, where "
          "`GetMime` is null.")
      .object("LastJsonData", &C::LastJsonData)
      .doc("Details of the last method as JSON, where it gives any.")
      .topic("Fields")
      .property("ContentType", &C::get_ContentType, &C::put_ContentType)
      .doc(
          "The media type, such as \"text/plain\", without parameters: a value that gives any "
          "(\"text/plain; charset=utf-8\") throws a RangeError and the type stays; `SetHeaderField` sets a "
          "whole Content-Type. So does a value that holds a CR or LF before its end, and a message type "
          "(message/rfc822, message/global) on a part with no body and no parts, an attached message of "
          "nothing, and any type but a multipart one on a part that holds parts, which would leave them "
          "unwritten. A multipart type takes the body as `SetHeaderField` does, with the part's boundary or "
          "a "
          "fresh one where it has none, and one that it refuses there throws a RangeError, the type kept. "
          "The other parameters stay, the charset label too, also one not known here; a comment that no "
          "\")\" closes at the end of the field goes.")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset parameter; empty when there is none. A text part held as the bytes that came (an "
          "attachment's) reads the charset that its Content-Type names. Set on a part of no type, it makes "
          "the part "
          "text/plain, whose text is written in that charset: where it lacks a character of text set before, "
          "or of received text that came under another label (windows-1252's \"“\" under iso-8859-1), "
          "every writer of the part fails, naming it. A name that chooses no charset (\"default\", "
          "\"x-user-defined\", in any case) chooses utf-8, in which such text is written, and Charset then "
          "reads \"utf-8\". The label is the parameter's token or quoted string: what follows it up to its "
          "\";\" (comments, quoted strings, words) is no part of it, so `charset=utf-8 \"(\"` reads "
          "\"utf-8\", "
          "and a charset parameter without a value (blank, `\"\"`, all comment) reads as none to other "
          "readers, a setter of another parameter labelling the bytes that came by what they hold; a charset "
          "set over it is written, and the bytes that came are taken as the text they hold (UTF-8 where they "
          "are, otherwise Latin-1), never converted from the windows-1252 that this getter reads there; so "
          "are 8-bit bytes that are UTF-8 under us-ascii. It "
          "changes that parameter alone, as "
          "`Name` does (the comments before the old label and what follows it, up to its \";\", go with it), "
          "and makes the label again, also "
          "when it names the charset the part came with, so that received 8-bit header fields of the part, "
          "a multipart too, are then made in it, the multi-byte charset they were read in included; UTF-8 "
          "text under utf-8 still goes as it came. An unknown name logs \"Unknown "
          "charset.\" and "
          "changes nothing. A value that holds a CR or LF before its end throws a RangeError, and the "
          "charset "
          "stays.")
      .property("Filename", &C::get_Filename, &C::put_Filename)
      .doc(
          "The file name of the Content-Disposition field; setting one makes the entity an attachment. A "
          "name is read as the field reads it, an encoded word in it decoded once (\"=?utf-8?Q?A?=.txt\" "
          "reads \"A.txt\"). Setting it replaces the filename parameter, its RFC 2231 pieces and what stood "
          "with it up to its ';' (the type \"attachment\" where there was none); the field's other "
          "parameters (size, dates) stay as they stood. A name that holds a CR or LF before its end throws "
          "a RangeError, and the name stays.")
      .property("Disposition", &C::get_Disposition, &C::put_Disposition)
      .doc(
          "The disposition type, such as \"attachment\" or \"inline\": the field's token, comments aside "
          "(\"attachment (c;d)\" reads \"attachment\"), which separate as blanks do (\"attach(x)ment\" "
          "reads \"attach\"). Setting it replaces the type alone: the field's other parameters (size, "
          "dates) stay as they stood, and the `Filename` is written again as it reads, without the "
          "comments beside it or before its name, or as it stood where it is unquoted words "
          "(\"a.txt (c) x\"); a file name given in RFC 2231 pieces stays in them, beside its plain form "
          "where it has one. Parameters given after the type (\"inline; size=9\") take the place of every "
          "form of their names, a file name given that of the `Filename` held, so that one file is named: "
          "the name given, whole (\"filename=b c.txt\" names \"b c.txt\", written quoted; `filename*=` "
          "pieces stay in them; `filename=\"\"` names none, and the Content-Type's `name` goes with it); a "
          "value without a type keeps the one there. "
          "A value that holds a CR "
          "or LF before its end throws a RangeError, and the type stays.")
      .property("Encoding", &C::get_Encoding, &C::put_Encoding)
      .doc(
          "The Content-Transfer-Encoding, such as \"base64\": the field's token, comments aside, as every "
          "reader and writer takes it (\"base64 (c)\" reads \"base64\"). A 7bit or 8bit body, or one without "
          "an "
          "encoding, with a line of more than 998 characters is written quoted-printable, and a 7bit body "
          "that holds 8-bit bytes is written 8bit, by every writer; its header says so, while this stays "
          "as it was set. A value that holds a CR or LF before its end throws a RangeError, and the "
          "encoding stays.")
      .property("Boundary", &C::get_Boundary)
      .doc(
          "The boundary of a multipart entity: the parameter's token or quoted string, without what follows "
          "it up to its \";\" (`boundary=b1 \"x\"` is \"b1\"), as the parts are cut.")
      .property("Micalg", &C::get_Micalg)
      .doc("The micalg parameter of a multipart/signed entity.")
      .property("Protocol", &C::get_Protocol)
      .doc("The protocol parameter of a multipart/signed entity.")
      .property("NumHeaderFields", &C::get_NumHeaderFields)
      .doc("The number of header fields.")
      .text("GetHeaderField", &C::GetHeaderField, {"name"})
      .doc("The first header field called `name`, decoded; null when there is none.")
      .status("SetHeaderField", &C::SetHeaderField, {"name", "value"})
      .doc(
          "Replaces the fields called `name` by one; an empty value removes them. A Content-Type or "
          "Content-Disposition whose RFC 2231 pieces (`name*0=`) no line holds go again as `utf-8''` "
          "pieces of their joined text; pieces that are no sequence from 0 without a gap or a repeat, or "
          "whose extended first piece names no charset, or whose escaped bytes above 0x7F the charset "
          "named does not read as text (any under a charset not known), are taken, and every writer of "
          "the part then fails with a log line rather than write a line over 998 characters; such pieces "
          "loaded are written as they came. False for a bad name (one "
          "with a CR, LF or NUL anywhere, even before it), or "
          "for a value that holds a CR or LF before its end, which would start a field of its own; a line "
          "end after it is left off, except in a field of addresses (`From`, `To`, `Cc`, `Bcc`, `Reply-To`, "
          "`Sender` and the like), whose value is refused for any CR, LF or NUL, as `Email.AddHeaderField` "
          "refuses it. A multipart Content-Type without a boundary, or with an empty one, gets a fresh one "
          "in "
          "its place. On a text body it reads "
          "the parts of the bytes that the body's charset wrote, as a load reads them, each with its own "
          "bytes and charset, and they become the entity's parts; it fails, the entity as it was, where they "
          "would lie deeper in the whole message than the 64 levels below its top entity that a load "
          "reads. A message Content-Type (message/rfc822, "
          "message/global) on a part with no body and no parts is refused with \"The message to attach is "
          "empty; nothing was attached.\", and the part stays as it was; so is a Content-Type whose boundary "
          "ends in a blank, a blank one among them, which no reader takes (\"The boundary ends in a blank, "
          "which no reader takes; the Content-Type was not set.\"), or one holding a quote or a backslash, "
          "which "
          "are no boundary characters, or a Content-Type whose boundary not every reader of the message "
          "reads alike, as an `HttpRequest` refuses it: one not given as `boundary=` and a token or a "
          "quoted string standing alone before its \";\" (`b1 (c)`, `(c)b1`, `b1/x`, `b1 x`, a `'`, `*` "
          "or `%` unquoted), one named twice, in the extended form (`boundary*=''b1`, "
          "`boundary*0=b1`, which Dovecot does not join), or beside a backslash or a quote inside a "
          "comment, or not 1 to 70 of the boundary characters; a value given again as the field holds it "
          "is no new boundary, and goes. Or a Content-Type that is no multipart type on a part that holds "
          "parts (an empty one, or one that only a loose reading takes for a multipart, such as "
          "\"multipart /mixed\" or \"multipart/mixed/x\"), which would leave them unwritten (\"The part "
          "holds parts, which only a multipart type "
          "carries; the Content-Type was not set.\"). A Content-Type that names another charset labels the "
          "text as "
          "`Charset` does: it is written in that charset, and every writer of the part fails, naming it, "
          "where the charset lacks a character of it.")
      .status("AddHeaderField", &C::AddHeaderField, {"name", "value"})
      .doc(
          "Adds a field called `name`, even where one is there, but for the fields that a part holds once "
          "(MIME-Version, Content-Type, Content-Transfer-Encoding, Content-ID, Content-Description and "
          "Content-Disposition): one of those added where the part has it is set as `SetHeaderField` sets "
          "it, replacing the one there, and a Content-Type relabels the text as that does. False for a bad "
          "name, or for a value that `SetHeaderField` refuses, a message Content-Type on an empty part among "
          "them where the part has no Content-Type yet.")
      .attempt("RemoveHeaderField", &C::RemoveHeaderField, {"name", "all"})
      .doc(
          "Removes the first field called `name`, or with `all` every one; `ContentType`, `Charset`, "
          "`Encoding`, `Disposition`, `Filename` and `Name` then read the header as it stands, a field of "
          "that name left or none, as after `SetHeaderField` with an empty value. The Content-Type of an "
          "entity "
          "that holds parts, which would leave them under no type, is kept, with `LastMethodSuccess` false "
          "and \"The part holds parts, which only a multipart type carries; the Content-Type was not set.\"")
      .text("GetHeaderFieldName", &C::GetHeaderFieldName, {"index"})
      .doc("The name of header field `index`, from 0; empty past the last.")
      .text("GetHeaderFieldValue", &C::GetHeaderFieldValue, {"index"})
      .doc("The value of header field `index`, from 0, with encoded words decoded; empty past the last.")
      .text("GetHeaderFieldAttribute", &C::GetHeaderFieldAttribute, {"name", "attrName"})
      .doc(
          "The parameter `attrName` of the first field `name`, such as the boundary of Content-Type; null "
          "when missing.")
      .attempt("AddContentLength", &C::AddContentLength)
      .doc("Sets Content-Length to the size in bytes of the entity as written, without its header.")
      .property("Name", &C::get_Name, &C::put_Name)
      .doc(
          "The name parameter of Content-Type, read as the field reads it: an encoded word in a name set "
          "is decoded once, as in `Filename`. Setting it changes that parameter alone: the other parameters "
          "of a loaded part's field stay as they came, with their comments, their RFC 2231 pieces and a "
          "name given twice, a charset label not known here among them, and the "
          "label of an attachment, whose body is held as its bytes; what follows a value, quoted or "
          "not, up to its \";\" (\"iso-8859-2 (c)\", `utf-8 \"(\"`), is no part of it and stays as it stood, "
          "but "
          "around the old name, where it goes with it. A comment that no \")\" closes at the end of the "
          "field goes, as "
          "every setter of the field drops it. The field says format=flowed only "
          "where it said it, as `Charset` leaves them too. A value "
          "that holds a CR "
          "or LF before its end throws a RangeError, and "
          "the name stays.")
      .property("UseMmDescription", &C::get_UseMmDescription, &C::put_UseMmDescription)
      .doc(
          "Whether a multipart entity is written with the preamble \"This is a multi-part message in MIME "
          "format.\" A multipart loaded with a preamble of its own is written with that one instead, as it "
          "was read, by every writer; one loaded under a signature in its header (see `GetMimeBytes`) is "
          "written with none while its body goes as it came, which the signature covers.")
      .property("CurrentDateTime", &C::get_CurrentDateTime)
      .doc("The current local date and time as an RFC 822 date.")
      .topic("Parts")
      .property("NumParts", &C::get_NumParts)
      .doc("The number of direct sub-parts.")
      .object("GetPart", &C::GetPart, {"index"})
      .doc(
          "Sub-part `index`, from 0, as an object that shares the message with this one and stays usable "
          "after this one is gone; null past the last.")
      .status("AppendPart", &C::AppendPart, {"part"})
      .doc(
          "Appends a copy of `part`, which reads and writes as `part` does, making this entity "
          "multipart/mixed when it is not multipart. A "
          "multipart "
          "holds parts or a body of its own, not both: a body that it holds, with no parts yet, becomes its "
          "first part, text/plain in its bytes and its transfer encoding under the charset that stood on the "
          "multipart (where none did, us-ascii for 7-bit bytes, utf-8 for UTF-8, else none), as `Email` "
          "makes it (a charset label not known here stays on it as it stands), and the multipart keeps no "
          "base64 or quoted-printable encoding; so does a body that a boundary divides nowhere, or that a "
          "close delimiter alone stands in with text around it. Where a line of that body begins with the "
          "boundary it was loaded with, a fresh boundary delimits the parts. A "
          "multipart that names no boundary, as one may be loaded, is given a fresh one beside what its "
          "Content-Type holds, as a new multipart has. False, "
          "changing nothing, for a message/rfc822 or message/global part with no message in it, or where the "
          "copy would lie deeper in the whole message than the 64 levels below its top entity that a load "
          "reads, or where `part` cannot be written, as its `GetMimeBytes` fails.")
      .status("RemovePart", &C::RemovePart, {"index"})
      .doc("Removes sub-part `index`; false past the last.")
      .status("NewMultipartMixed", &C::NewMultipartMixed)
      .doc("Makes the entity an empty multipart/mixed with a new boundary.")
      .status("NewMultipartAlternative", &C::NewMultipartAlternative)
      .doc("Makes the entity an empty multipart/alternative with a new boundary.")
      .status("NewMultipartRelated", &C::NewMultipartRelated)
      .doc("Makes the entity an empty multipart/related with a new boundary.")
      .status("ConvertToMultipartMixed", &C::ConvertToMultipartMixed)
      .doc(
          "Wraps the entity in multipart/mixed in place: its message fields stay outside, and its content "
          "becomes the one sub-part. A multipart with a body of its own and no parts goes in as `AppendPart` "
          "leaves one: its body its first part, between delimiters of a fresh boundary where it names none; "
          "a multipart/signed of that one part is written with no empty part after it. False, changing "
          "nothing, where that would put a part deeper than 64 levels below the top entity.")
      .status("ConvertToMultipartAlt", &C::ConvertToMultipartAlt)
      .doc("As `ConvertToMultipartMixed`, with multipart/alternative.")
      .status("NewMessageRfc822", &C::NewMessageRfc822, {"message"})
      .doc(
          "Makes the entity message/rfc822, enclosing the MIME of `message` in the bytes that its "
          "`GetMimeBytes` gives; false, changing nothing, when `message` is empty, which is no message, or "
          "when it cannot be written.")
      .text("GetStructure", &C::GetStructure, {"format"})
      .doc("The media types of the tree, one a line indented by depth, or as XML when `format` says \"xml\".")
      .test("IsMultipart", &C::IsMultipart)
      .doc(
          "Whether the entity is multipart: its media type is multipart/ with a subtype (a bare `multipart`, "
          "or `multipart/` with nothing after the '/', names no type and is a text/plain leaf).")
      .test("IsSigned", &C::IsSigned)
      .doc("Whether the entity is multipart/signed or opaque signed data.")
      .test("IsEncrypted", &C::IsEncrypted)
      .doc("Whether the entity is enveloped (encrypted) data.")
      .test("ContainsSignedParts", &C::ContainsSignedParts)
      .doc("Whether the entity or a part below it is signed.")
      .test("ContainsEncryptedParts", &C::ContainsEncryptedParts)
      .doc("Whether the entity or a part below it is encrypted.")
      .test("IsMultipartMixed", &C::IsMultipartMixed)
      .doc("Whether the media type is multipart/mixed.")
      .test("IsMultipartAlternative", &C::IsMultipartAlternative)
      .doc("Whether the media type is multipart/alternative.")
      .test("IsMultipartRelated", &C::IsMultipartRelated)
      .doc("Whether the media type is multipart/related.")
      .test("IsText", &C::IsText)
      .doc(
          "Whether the media type is text/ of any kind, a leaf whose Content-Type names no type that can be "
          "read (a bare word, parameters alone, no field) among them, which is text/plain.")
      .test("IsPlainText", &C::IsPlainText)
      .doc(
          "Whether the media type is text/plain, as it is for a leaf whose Content-Type names no type that "
          "can "
          "be read (a bare word, parameters alone, no field).")
      .test("IsHtml", &C::IsHtml)
      .doc("Whether the media type is text/html.")
      .test("IsXml", &C::IsXml)
      .doc("Whether the media type is text/xml or application/xml.")
      .test("IsImage", &C::IsImage)
      .doc("Whether the media type is image/ of any kind.")
      .test("IsAudio", &C::IsAudio)
      .doc("Whether the media type is audio/ of any kind.")
      .test("IsVideo", &C::IsVideo)
      .doc("Whether the media type is video/ of any kind.")
      .test("IsApplicationData", &C::IsApplicationData)
      .doc("Whether the media type is application/ of any kind.")
      .test("IsAttachment", &C::IsAttachment)
      .doc("Whether the disposition is attachment, comments aside.")
      .topic("Bodies")
      .text("GetBodyDecoded", &C::GetBodyDecoded)
      .doc(
          "The body without its transfer encoding; text in UTF-8, NULs included. An attachment, or a part of "
          "a type not read as text, whose label names a charset is read in it, as the same part inline is; "
          "under a name that is not known, or none, a text attachment reads as the same part inline does "
          "(as UTF-8 where its bytes are UTF-8, otherwise as windows-1252 keeping every byte), on every load "
          "and after `LoadXml`, and another part's bytes are read as UTF-8. In a body whose bytes are not "
          "all "
          "text in its charset, each sequence of bytes that its charset lacks reads as U+FFFD, and the log "
          "names "
          "the charset; `GetBodyBinary` gives the bytes.")
      .bytes("GetBodyBinary", &C::GetBodyBinary)
      .doc(
          "The body's bytes without its transfer encoding; those of a text in its own charset, as `GetMime` "
          "writes them. Null, with the charset named, where that charset lacks a character of the text.")
      .status("SetBodyFromPlainText", &C::SetBodyFromPlainText, {content("text")})
      .doc(
          "Makes the entity text/plain with `text` as its body, in its `Charset`, or in UTF-8 unless it is "
          "ASCII. False, leaving the entity as it was, when the charset cannot carry the text, which "
          "`LastErrorText` names. "
          "On an entity that holds parts it fails, the entity as it was, with \"The part holds parts, "
          "which only a multipart type carries; the Content-Type was not set.\"")
      .status("SetBodyFromBinary", &C::SetBodyFromBinary, {"bytes"})
      .doc(
          "Sets the body to `bytes`, sent in base64 as they are: under the entity's charset where they are "
          "text in it and show no other, else, for a text type, under the charset that they show (a "
          "byte-order mark, UTF-8 beyond ASCII), else under none; an untyped entity becomes "
          "application/octet-stream. "
          "On an entity that holds parts, which are written in place of a body of its own, it fails, the "
          "entity as it was, with \"The part holds parts, which are written in place of a body of its "
          "own; the body was not set.\" So does a multipart that holds no parts yet, whose body readers "
          "would take for a preamble: \"The part is a multipart, whose body is the parts it holds; a body "
          "of its own would be read as no part. The body was not set.\"")
      .status("SetBodyFromFile", &C::SetBodyFromFile, {"path"})
      .doc(
          "Fills the entity from a file, typed by its extension. Text keeps its bytes: ASCII goes as 7bit, "
          "other text as quoted-printable, labelled UTF-8 when it is; 8-bit text that is not UTF-8, and "
          "7-bit "
          "text under a stateful charset (iso-2022-*, hz-gb-2312, utf-7), is read in the entity's charset, "
          "and fails, the entity kept, where it is not text in it, but under a UTF-8 charset it goes under "
          "none. Text behind a byte-order mark goes in the charset that the mark names. Other files go as "
          "base64 attachments, "
          "and fail, the entity kept, when the file's name, which they carry, holds a CR or LF before its "
          "end. "
          "On an entity that holds parts it fails, the entity as it was, with \"The part holds parts, "
          "which only a multipart type carries; the Content-Type was not set.\"")
      .status("AppendPartFromFile", &C::AppendPartFromFile, {"path"})
      .doc(
          "Appends a part filled from a file as `SetBodyFromFile` does, as an attachment, and as "
          "`AppendPart` appends one; false for a file "
          "whose name holds a CR or LF before its end.")
      .status("SaveBody", &C::SaveBody, {"path"})
      .doc(
          "Writes the decoded body to a file; text in its own charset, received text that is left alone in "
          "the bytes that came, or false, writing nothing and naming the charset, where it lacks a "
          "character of the text.")
      .object("ExtractPartsToFiles", &C::ExtractPartsToFiles, {"directory"})
      .doc(
          "Writes each leaf that has a file name in its Content-Disposition into `directory`, under the last "
          "element of the name and a name of its own (no file, folder or link of that name is there, so "
          "nothing is written through a link), \"part_N\" where no element is left; a control or "
          "bidirectional formatting character of the name is written as '_'. A leaf named only by the "
          "Content-Type name parameter, or by an empty file name, is not written, and an enclosed message "
          "is one leaf, written whole. The paths of the files written. A part that is not written, as a text "
          "part whose "
          "charset lacks a character of its text (its log line names the charset), fails the call: the "
          "other parts are written still, and the list, with `LastMethodSuccess` false, holds the paths of "
          "those written.")
      .text("GetBodyEncoded", &C::GetBodyEncoded)
      .doc(
          "The body in its transfer encoding; 8-bit text is read in the part's charset, or as UTF-8 without "
          "one. Where the bytes are not all text in it, each sequence of bytes that it lacks reads as "
          "U+FFFD, as `GetMime` reads it, and the log names the charset; `GetBodyBinary` gives the bytes. "
          "Null, with the charset named, where it lacks a character of the text, and where text set under "
          "iso-8859-1 holds a C1 control, as for `GetMime`.")
      .text("GetEntireHead", &C::GetEntireHead)
      .doc(
          "The header as MIME text, as `GetMime` writes it, bytes that are text in no charset as U+FFFD; "
          "null "
          "where a field would be written with a NUL.")
      .text("GetEntireBody", &C::GetEntireBody)
      .doc(
          "The body as MIME text, preamble, sub-parts and epilogue included, read as `GetMime` reads the "
          "entity, bytes that its charset lacks included; a body kept as it came under a signature as "
          "`GetMime` gives it, and null, the log saying why, where `GetMime` is for it.")
      .attempt("SetBody", &C::SetBody, {content("text")})
      .doc(
          "Replaces the body by `text`, leaving every field as it is, except that a part labelled 7bit "
          "becomes 8bit when the text is not ASCII. A text part's charset must carry all of the text: where "
          "it cannot, the body stays as it was and the call fails, naming the charset. So must the charset "
          "of a part whose type names none that can be read (`Content-Type: ; charset=us-ascii`), which is "
          "text/plain. A part of a text "
          "type, or of none, that names no charset holds 8-bit text in UTF-8, and every writer labels it "
          "utf-8; its own fields, `Charset` among them, stay empty. "
          "On an entity that holds parts, which are written in place of a body of its own, it fails, the "
          "entity as it was, with \"The part holds parts, which are written in place of a body of its "
          "own; the body was not set.\" So does a multipart that holds no parts yet, whose body readers "
          "would take for a preamble: \"The part is a multipart, whose body is the parts it holds; a body "
          "of its own would be read as no part. The body was not set.\"")
      .status("SetBodyFromHtml", &C::SetBodyFromHtml, {"html"})
      .doc(
          "Makes the entity text/html with `html` as its body; 8-bit text without a charset is labelled "
          "UTF-8. False, leaving the entity as it was, when its `Charset` cannot carry the text. "
          "On an entity that holds parts it fails, the entity as it was, with \"The part holds parts, "
          "which only a multipart type carries; the Content-Type was not set.\"")
      .status("SetBodyFromXml", &C::SetBodyFromXml, {"xml"})
      .doc(
          "Makes the entity text/xml with `xml` as its body; 8-bit text without a charset is labelled UTF-8. "
          "False, leaving the entity as it was, when its `Charset` cannot carry the text. "
          "On an entity that holds parts it fails, the entity as it was, with \"The part holds parts, "
          "which only a multipart type carries; the Content-Type was not set.\"")
      .status("SetBodyFromEncoded", &C::SetBodyFromEncoded, {"encoding", "text"})
      .doc(
          "Sets the body from `text` in the transfer encoding `encoding`, such as \"base64\", and that "
          "encoding; an entity without a media type becomes application/octet-stream or text/plain. Under "
          "7bit, 8bit or binary the text is the body, written in the part's charset as SetBody writes "
          "it; it fails, the part kept, when that charset cannot carry it, and 8-bit text under 7bit is "
          "labelled 8bit. Under every encoding, text of a text type (or of none) whose decoded bytes are "
          "8-bit UTF-8 under no charset is labelled utf-8 by the writers and the XML form, and under a label "
          "that names a charset only as this library reads it (`charset=\"\"`, `charset*=''`, a name of one "
          "or two letters), or one not known here (`x-unknown`), the text goes out labelled with the charset "
          "that its bytes are read in, as "
          "`SetBody`'s does. Under base64 or "
          "quoted-printable, the decoded bytes of a part whose type is no text (image/png, or "
          "application/octet-stream, which base64 makes of an entity without a type) are its body as they "
          "are, as `SetBodyFromBinary` keeps them; a text type's (text/*, application/xml, told by the "
          "media type alone, not by \"text/\" in a parameter or a subtype) are read in the part's charset, "
          "as `LoadMime` reads them. An `encoding` that holds a CR or LF before its end fails, the part "
          "kept. "
          "On an entity that holds parts, which are written in place of a body of its own, it fails, the "
          "entity as it was, with \"The part holds parts, which are written in place of a body of its "
          "own; the body was not set.\" So does a multipart that holds no parts yet, whose body readers "
          "would take for a preamble: \"The part is a multipart, whose body is the parts it holds; a body "
          "of its own would be read as no part. The body was not set.\"")
      .attempt("UrlEncodeBody", &C::UrlEncodeBody, {"charset"})
      .doc(
          "Replaces the body by its bytes in `charset`, URL-encoded; fails, the body kept, when `charset` "
          "cannot carry it.")
      .attempt("Convert8Bit", &C::Convert8Bit)
      .doc(
          "Gives every 8bit or binary part below the entity quoted-printable or base64, so that it is 7-bit.")
      .status("GetBodyBd", &C::GetBodyBd, {"out"})
      .doc("Appends the decoded body to `out`.")
      .text("AsnBodyToXml", &C::AsnBodyToXml)
      .doc("The body, which must be DER, as the XML form of ASN.1; null when it is not DER.")
      .topic("S/MIME settings")
      .property("SigningHashAlg", &C::get_SigningHashAlg, &C::put_SigningHashAlg)
      .doc(
          "The hash that signatures use, such as \"sha256\"; \"sha1\" unless set. A name that is not known, "
          "or names no digest of a signature (\"haval\", \"ripemd160\"), fails the signing, as does one that "
          "holds a CR or LF, which is kept as given.")
      .property("SigningAlg", &C::get_SigningAlg, &C::put_SigningAlg)
      .doc(
          "How RSA keys sign, kept as given: "
          "\"PKCS1-V1_5\" or \"RSASSA-PKCS1-V1_5\" for PKCS #1 v1.5, \"RSASSA-PSS\" or \"PSS\" for PSS, in "
          "any case and "
          "with blanks around, the empty text for the default; any other name throws a RangeError that lists "
          "them and keeps the value.")
      .property("Pkcs7CryptAlg", &C::get_Pkcs7CryptAlg, &C::put_Pkcs7CryptAlg)
      .doc(
          "The content cipher of encryption, with `Pkcs7KeyLength`: \"aes\" unless set, \"des\" or \"3des\", "
          "\"rc2\" or \"arc4\": the names that `Crypt2.Pkcs7CryptAlg` takes, read back as it reads them. Any "
          "other name throws a RangeError that lists them, and the property keeps its value.")
      .property("Pkcs7KeyLength", &C::get_Pkcs7KeyLength, &C::put_Pkcs7KeyLength)
      .doc("The content key length in bits; 128 unless set.")
      .property("OaepPadding", &C::get_OaepPadding, &C::put_OaepPadding)
      .doc("Whether content keys are encrypted with RSA-OAEP rather than PKCS #1 v1.5; false unless set.")
      .property("OaepHash", &C::get_OaepHash, &C::put_OaepHash)
      .doc("The hash of RSA-OAEP; \"sha256\" unless set.")
      .property("OaepMgfHash", &C::get_OaepMgfHash, &C::put_OaepMgfHash)
      .doc("The hash of the mask generation of RSA-OAEP; \"sha1\" unless set.")
      .property("UseXPkcs7", &C::get_UseXPkcs7, &C::put_UseXPkcs7)
      .doc(
          "Whether S/MIME parts are labelled with the older \"application/x-pkcs7-...\" types; true unless "
          "set.")
      .property("UnwrapExtras", &C::get_UnwrapExtras, &C::put_UnwrapExtras)
      .doc(
          "Whether `UnwrapSecurity` writes its results into X-NumPartsSigned, X-SignaturesValid, "
          "X-NumPartsEncrypted and X-Decrypted, after removing any that the message brought; true unless "
          "set.")
      .topic("Signing and encrypting")
      .status("ConvertToSigned", &C::ConvertToSigned, {"cert"})
      .doc("Replaces the entity by opaque signed data over it, signed with the certificate's private key.")
      .status("AddDetachedSignature", &C::AddDetachedSignature, {"cert"})
      .doc(
          "Makes the entity the first part of a multipart/signed whose second part is its signature. The "
          "signed part is written, and signed, with every line ending in CR LF, as it is sent; a part in "
          "the binary encoding that holds a bare CR or LF goes in base64. It fails, the entity unchanged, "
          "when its parts, one level down, would lie deeper in the whole message than 64 levels below its "
          "top entity. A multipart that holds a body of its own and no part, or no boundary, is signed with "
          "that body as its first part, between the delimiters of a boundary of its own; one whose body "
          "holds "
          "a close delimiter of its boundary before any other is signed as it stands, as is one under "
          "base64 or quoted-printable whose decoded text holds one first. A multipart below the top that "
          "holds a body of its own gets it as its first part too, except one kept under a signature.")
      .status("AddDetachedSignature2", &C::AddDetachedSignature2, {"cert", "transferHeaderFields"})
      .doc(
          "As `AddDetachedSignature`; with `transferHeaderFields` the fields other than the content fields "
          "move to the multipart/signed, and only the content fields are signed.")
      .status("AddDetachedSignaturePk", &C::AddDetachedSignaturePk, {"cert", "key"})
      .doc("As `AddDetachedSignature`, with the private key given; false when it is not the certificate's.")
      .status("AddDetachedSignaturePk2", &C::AddDetachedSignaturePk2, {"cert", "key", "transferHeaderFields"})
      .doc("As `AddDetachedSignature2`, with the private key given; false when it is not the certificate's.")
      .status("ConvertToSignedPk", &C::ConvertToSignedPk, {"cert", "key"})
      .doc("As `ConvertToSigned`, with the private key given; false when it is not the certificate's.")
      .status("Encrypt", &C::Encrypt, {"cert"})
      .doc("Replaces the entity by enveloped data that only the certificate's private key opens.")
      .status("AddEncryptCert", &C::AddEncryptCert, {"cert"})
      .doc("Adds a recipient for `EncryptN`.")
      .none("ClearEncryptCerts", &C::ClearEncryptCerts)
      .doc("Forgets the recipients of `EncryptN`.")
      .property("NumEncryptCerts", &C::get_NumEncryptCerts)
      .doc(
          "The number of certificates that opened the encrypted layers which the last unwrapping or "
          "decryption "
          "met, followed by the recipients of the encryptions since; the first signing or encryption after "
          "`UnwrapSecurity` starts the list afresh. Not the recipients added with `AddEncryptCert`.")
      .status("EncryptN", &C::EncryptN)
      .doc("Replaces the entity by enveloped data that each recipient added with `AddEncryptCert` can open.")
      .topic("Unwrapping")
      .status("UnwrapSecurity", &C::UnwrapSecurity)
      .doc(
          "Removes every signed and encrypted layer of the entity and its parts; false when a signature "
          "failed or a layer could not be decrypted. A bad signature still yields its content. A layer whose "
          "content would lie deeper in the whole message than 64 levels below its top entity is left as it "
          "is and counts as failed, and so is a 31st layer of one part, of whatever kinds its layers are "
          "(a multipart/signed's content takes its place and goes on with its count).")
      .status("Verify", &C::Verify)
      .doc(
          "Verifies the outermost signature and replaces the layer by its content; whether it "
          "verifies." QUORVAN_STORED_RULE("a part that is not signed"))
      .status("Decrypt", &C::Decrypt)
      .doc("Decrypts the outermost encrypted layer, leaving a signed layer inside in place.")
      .status("Decrypt2", &C::Decrypt2, {"cert", "key"})
      .doc(
          "Decrypts the outer layer with `key`, which must be the private key of `cert`. As with every "
          "decrypting member, a layer whose content would lie deeper in the whole message than 64 levels "
          "below its top entity is left as it is, and the call fails.")
      .status("DecryptUsingCert", &C::DecryptUsingCert, {"cert"})
      .doc("Decrypts the outer layer with the private key that `cert` holds.")
      .status("DecryptUsingPfxData", &C::DecryptUsingPfxData, {"pfx", "password"})
      .doc("Decrypts the outer layer with the keys of a PFX, which are kept for later calls.")
      .status("DecryptUsingPfxFile", &C::DecryptUsingPfxFile, {"path", "password"})
      .doc("As `DecryptUsingPfxData`, from the PFX file at `path`.")
      .status("AddDecryptCert", &C::AddDecryptCert, {"cert"})
      .doc("Adds `cert`, with the private key it holds, to those that decrypting uses.")
      .status("SetVerifyCert", &C::SetVerifyCert, {"cert"})
      .doc("Adds `cert` to the certificates that verifying looks signers up in.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc("Adds the certificates and keys of `vault`.")
      .object("FindIssuer", &C::FindIssuer, {"cert"})
      .doc("The certificate that issued `cert`, from the known certificates; null when none is known.")
      .status("AddPfxSourceData", &C::AddPfxSourceData, {"pfx", "password"})
      .doc("Adds the certificates and keys of a PFX, which decrypting uses.")
      .status("AddPfxSourceFile", &C::AddPfxSourceFile, {"path", "password"})
      .doc("Adds the certificates and keys of a PFX file, which decrypting uses.")
      .property("NumSignerCerts", &C::get_NumSignerCerts)
      .doc(
          "The number of signers that the last unwrapping or verification met, followed by those of the "
          "signings since; the first signing or encryption after `UnwrapSecurity` starts the list afresh.")
      .object("GetSignerCert", &C::GetSignerCert, {"index"})
      .doc("The certificate of signer `index`, from 0; null past the last.")
      .object("GetSignerCertChain", &C::GetSignerCertChain, {"index"})
      .doc("The chain of signer `index`'s certificate up to a root; null when it does not reach one.")
      .test("HasSignatureSigningTime", &C::HasSignatureSigningTime, {"index"})
      .doc("Whether signer `index` gave a signing time; false past the last.")
      .text("GetSignatureSigningTimeStr", &C::GetSignatureSigningTimeStr, {"index"})
      .doc("The signing time of signer `index` as an RFC 822 date in UTC; null when it gave none.")
      .object("GetEncryptCert", &C::GetEncryptCert, {"index"})
      .doc("Certificate `index` of those that `NumEncryptCerts` counts, from 0; null past the last.")
      .property("CmsOptions", &C::get_CmsOptions, &C::put_CmsOptions)
      .doc("Options of signing as JSON text, as `Crypt2` takes them.");
}

}  // namespace quorvan::js
