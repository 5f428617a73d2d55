/*
 * Describes to the script class builder the part of the e-mail class that handles a message as a
 * whole: writing and reading it as MIME or XML, copying, replying and forwarding, password
 * encryption, and S/MIME. The function does no mail work and holds no state; it hands the builder
 * script names paired with pointers to ClsEmail methods, and the work happens in those methods
 * when a script calls them. Entries are grouped under four topics, each opened before the entries
 * that belong to it. The builder method chosen for an entry goes with the kind of result, such as
 * text, bytes, a status, an object or nothing, and the doc text after it states the contract that
 * script callers rely on, so a change to a ClsEmail method's behaviour on failure has to be
 * carried into its text here.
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

// The Email class's members for the whole message: its MIME, files and forms, and its encryption and signing.
void addEmailWhole(ClassBuilder<ClsEmail>& email) {
  using C = ClsEmail;
  // The whole registration is one chained expression up to the last semicolon, so a semicolon set
  // earlier cuts off the rest, and each doc follows the entry it describes. Names in braces stand
  // in the order of the method's arguments, as {"cert", "key"} does, and the docs quote them. A
  // property given one pointer, such as SignedBy, has just a getter; SendSigned gives a getter and
  // a setter. SetEncryptCert alone adds failureReleases, naming ClearEncryptCerts, in line with
  // its doc that a bad argument leaves no recipient. Adjacent string pieces join with nothing
  // between them, so a piece needs its own trailing space.
  email.topic("The whole message")
      .text("GetMime", &C::GetMime)
      .doc(
          "The message as MIME text. A 7-bit or 8-bit body with a line of more than 998 characters goes "
          "quoted-printable, here and on every other path that writes the message. Null while an address of "
          "`From`, `FromAddress`, `ReplyTo`, `Sender`, `BounceAddress` or a recipient list holds CR, LF or "
          "NUL, which a header field cannot carry whole: the log names the member, and every send refuses "
          "the message too. Null too where a field of the header or of a part, as it would be written, holds "
          "a NUL, as a loaded message's may: the log names the field. `GetMimeBinary`, `GetMimeBd`, "
          "`GetMimeSb` and `SaveEml` fail the same way. They give the message as it stands, neither signed "
          "nor encrypted whatever `SendSigned` and `SendEncrypted` say: only the mail client's sends and "
          "renders (`MailMan.RenderToMime`) sign and encrypt it. Each of them writes a copy in the transfer "
          "encodings it chooses and leaves the e-mail as it was, so a send after it sends what one before "
          "it sends. A received part with no Content-Type (outside a digest) is the text/plain that it is "
          "by default at every depth, an attached message's parts among them: under 8bit or binary "
          "`GetMimeBinary`, `GetMimeBd`, `SaveEml` and the sends give it in that encoding, its lines ending "
          "in CR LF, as typed text, labelled with the charset that reads it where it holds 8-bit bytes and "
          "never format=flowed. So is one whose Content-Type names no type and subtype (`text`, a comment "
          "alone, parameters alone), whose field stays as it came: a NUL in either, under no transfer "
          "encoding, 7bit, 8bit or one not known here, goes quoted-printable as typed text/plain does, and "
          "its 8-bit text reads here as typed text's does. "
          "A body that goes in the 8-bit bytes that came (an attached message's, at any depth) "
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
          "another name) fail it, and so does XML that is not well-formed, or whose declaration names an "
          "encoding that is not known (a string holds characters already: any known name, \"utf-16\" too, "
          "is taken), or a header field or name that, once its words beside "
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
          "read (each part's parameters in any order, for attributes have none) and no part in them, nor a "
          "message that one carries at any depth, holds a Content-Type, "
          "Content-Transfer-Encoding or Content-Disposition field twice (which readers take differently); "
          "where they do not, or no DKIM-Signature or "
          "DomainKey-Signature field is left, the log says so and the parts are written; bytes that are not "
          "exact base64 fail the load, as do `header_signed_header` and `header_signed_fields` elements "
          "of base64 that is not exact, an element inside the text of a body, a field, an address or one "
          "of those elements, and an element that a message holds once (`header`, `body`, those "
          "elements) given twice. The header is read from the form's `header_signed_header` element "
          "where it has one and its lines read as the form's header fields (a field's parameters in any "
          "order, for attributes have none), so that the signature fields "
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
          "template, which keeps them and the recipients as their lists hold them. Null while `SendSigned` "
          "or `SendEncrypted` is set: the form has no place for the request, the private key, the "
          "recipients' certificates or the algorithm choices, and the message read back would be sent "
          "unsigned and in the clear; `EmailBundle.GetXml` refuses it the same way. Each text part goes "
          "under the label that the MIME writers give it (`Charset` as set, a charset not known here as it "
          "came), a part of 8-bit text under no type too, typed text/plain as they type it, "
          "and in bytes that its reader gives back under that label. Every mailbox of a "
          "list of addresses has its `address` element; a From, Sender or Reply-To of mailboxes that no "
          "comma separates goes as the first, which its readers take; a field that names a group goes as "
          "its text, which keeps the group's name. An address with CR, LF "
          "or NUL inside it is kept whole, and the message read back is refused by every send as this one "
          "is, as is a loaded To, Cc or Bcc whose line holds a NUL (in a group's name too), which goes as it "
          "came, a template's too; so is a received address holding another control byte, or a blank or "
          "format character in its "
          "domain, which comes back as it came. One with a line break at its start or end, which its header "
          "field does not hold, makes this "
          "null, as `GetMime` is. A received address with a quoted local part, which the setters refuse, "
          "goes as its field's text, and blind copies with one as the text of their list; so does a "
          "received field of addresses that leaves a quote, a comment or angle brackets open, or holds a "
          "backslash or a ')' outside them (`To: Ann \\<evil@evil.test>`), whose reload every send refuses "
          "as it refuses this message; such a text or a group with a control byte goes in a word of the "
          "\"8bit\" charset, which comes back as the same field. A Return-Path goes "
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
          "attached message's too, goes in base64, its `body` element marked `encoding=\"base64\"`; so do "
          "LF lines of text under a UTF-16 or UTF-32 label, which every render writes as wide LFs, and text "
          "holding a NUL under a UTF-16 label goes in its UTF-16, marked with its charset. A page set since "
          "the load goes with the head that the renders give it. "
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
          "would begin a field of its own. A notice that carries the whole message keeps its `SendSigned` "
          "and "
          "`SendEncrypted` request, certificates and algorithm choices, so it is never sent in the clear.")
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
          "that would then lie deeper than 64 levels below the top. A multipart that holds a body of its "
          "own and no part, or no boundary, is signed with that body as its first part, between delimiters; "
          "one whose body holds a close delimiter of its boundary before any other is signed as it stands, "
          "as is one under base64 or quoted-printable whose decoded text holds one first. A multipart below "
          "the top that holds a body of its own gets it as its first part too. While it is set, `GetXml`, "
          "`SaveXml` and `Imap.AppendMail` refuse the message, as `SendEncrypted` says.")
      .property("SendEncrypted", &C::get_SendEncrypted, &C::put_SendEncrypted)
      .doc(
          "Whether the mail client encrypts the message when it sends it; false by default. While it or "
          "`SendSigned` is set, `GetXml` and `SaveXml` refuse the message and `Imap.AppendMail` stores "
          "nothing, for neither could carry the request out; `Clone` and `EmailBundle.AddEmail` keep it, "
          "with the certificates and the algorithm choices.")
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
