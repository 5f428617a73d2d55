/*
 * Registers the script-facing class EmailBundle on a module, binding each script name to a
 * ClsEmailBundle method together with its documentation text. The work is one chain of builder
 * calls: the class is opened by name, class-wide options follow, and then each member is added
 * with its doc string straight after it. No mail is handled here; adding, searching, sorting and
 * XML storage happen in the bound C++ methods. The doc strings carry the contract that script
 * callers see, so a change of behaviour in a bound method needs its text changed here too.
 */
#include "basics/cls_string_array.h"
#include "js/frame/module.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"

namespace quorvan::js {

// Takes the module by reference and leaves the finished class in it, so there is no result to
// return or check. The alias C keeps the member pointers short and ties them to one class: a
// pointer to a method that ClsEmailBundle lacks does not compile. The script names and parameter
// names are plain strings, which the compiler cannot compare with the methods, so a misspelt or
// swapped one builds without complaint.
void defineEmailBundle(Module& module) {
  using C = ClsEmailBundle;
  // The order of the chain matters, as a doc call carries no member name and belongs to the member
  // registered just before it; insert a new member together with its doc, never between another
  // pair. MessageCount is bound with a getter alone, so it has no setter here. Indexes run from 0:
  // with three e-mails 0 to 2 are valid, and for 3 GetEmail gives null and RemoveEmailByIndex
  // false. Order is not kept by a save and load: A, B, C is written as C, B, A, and LoadXml adds
  // in document order, so an empty bundle then holds C, B, A.
  module.plainClass<C>("EmailBundle")
      .doc(
          "An ordered list of e-mails. Each is kept as MIME text until it is asked for, and is then parsed "
          "once; the e-mail that `GetEmail` and `FindByHeader` give is the bundle's own, so changes to it "
          "are "
          "changes to the bundle.")
      .logProperties()
      .loadTaskResult()
      .property("MessageCount", &C::get_MessageCount)
      .doc("The number of e-mails.")
      .status("AddEmail", &C::AddEmail, {"email"})
      .doc(
          "Adds a copy of `email`, blind copies and replace patterns included, each part in the transfer "
          "encoding it has, so that `SendBundle` sends what `SendEmail` sends; `email` is left as it was "
          "(its own labels, transfer encodings and XML form too: the copy is written from a copy of it), and "
          "later changes to it do not reach the bundle. An e-mail left signed keeps its signed bytes in the "
          "bundle, its XML form and what `SendBundle` sends. An e-mail with `SendSigned` or `SendEncrypted` "
          "is "
          "kept with its certificates, keys and algorithm choices, so that `SendBundle` signs and encrypts "
          "it as `SendEmail` does. False, adding nothing, when its attached messages, or the parts "
          "of any of them, lie deeper than a send can check, when a header field that a caller set names a "
          "parameter twice, which readers take differently and the XML form cannot carry, as the bundle "
          "could "
          "then not be saved, and when a writer of it fails, as for RFC 2231 "
          "pieces that a caller set (`AddAttachmentHeader`) which no line holds and that are no sequence to "
          "number again; `SendBundle` of a bundle left empty so is true and sends nothing.")
      .object("GetEmail", &C::GetEmail, {"index"})
      .doc("E-mail `index`, from 0, shared with the bundle; null past the last.")
      .object("FindByHeader", &C::FindByHeader, {"name", "value"})
      .doc("The first e-mail whose header field `name` is exactly `value`, shared with the bundle; or null.")
      .object("GetUidls", &C::GetUidls)
      .doc("The UIDLs (`Email.Uidl`) of the e-mails that have one, in bundle order.")
      .status("RemoveEmail", &C::RemoveEmail, {"email"})
      .doc(
          "Removes the first e-mail with the same UIDL (`Email.Uidl`) as `email`, or failing that the same "
          "Message-ID.")
      .status("RemoveEmailByIndex", &C::RemoveEmailByIndex, {"index"})
      .doc("Removes e-mail `index`; false past the last.")
      .none("SortByDate", &C::SortByDate, {"ascending"})
      .doc("Sorts by the Date field; e-mails of the same date keep their order.")
      .none("SortBySubject", &C::SortBySubject, {"ascending"})
      .doc("Sorts by subject, byte by byte; equal subjects keep their order.")
      .none("SortBySender", &C::SortBySender, {"ascending"})
      .doc("Sorts by the From field, byte by byte; equal senders keep their order.")
      .none("SortByRecipient", &C::SortByRecipient, {"ascending"})
      .doc("Sorts by the first To recipient, byte by byte; none sorts as empty.")
      .text("GetXml", &C::GetXml)
      .doc(
          "The bundle in XML, an `email_bundle` element with the last e-mail first, each in the form of "
          "`Email.GetXml`, replace patterns included; null where `Email.GetXml` of one of them is, or where "
          "one is to be sent signed or encrypted (`SendSigned`, `SendEncrypted`), as the XML form has no "
          "place for its keys and choices and the message read back would go out in the clear. So it is "
          "while the bundle holds an e-mail received with a boundary named twice, at any depth, which "
          "`AddEmail` takes as it came and `SendBundle` sends as `SendEmail` does: its parts would be read "
          "back under one of the two, where readers differ on which delimits them; the log names the "
          "parameter and the index of the e-mail, and `RemoveEmail` of it lets the bundle be saved again.")
      .status("SaveXml", &C::SaveXml, {"path"})
      .doc(
          "Writes the XML of `GetXml` to a file, after an XML declaration; false, nothing written, where "
          "`GetXml` is null.")
      .status("LoadXml", &C::LoadXml, {"path"})
      .doc(
          "Adds the e-mails of a bundle XML file, read in the encoding that its byte-order mark or XML "
          "declaration gives, in document order, so that a saved bundle comes back "
          "reversed, with their replace patterns, those inside other elements too. True once the file is "
          "read, however many e-mails it held, "
          "unless an e-mail cannot be read whole, as `Email.LoadXmlString` "
          "reads it (its patterns, addresses, body or elements): that one is left out and the call fails. "
          "Text beside the e-mails, or an element beside them that holds none, fails the call, adding "
          "nothing, named in the log. Each keeps the transfer encodings it came "
          "in. A signed or encrypted S/MIME layer at the top of an e-mail is unwrapped, as a MIME load with "
          "`AutoUnwrapSecurity` does, where the `Email` XML loaders keep it: the S/MIME signature is gone, "
          "and so is the body of a DKIM or DomainKey signature in its header, which no longer verifies. A "
          "file whose bytes are not text in its encoding adds nothing and fails, as `Xml.LoadXmlFile` "
          "says.")
      .status("LoadXmlString", &C::LoadXmlString, {"xml"})
      .doc("Adds the e-mails of bundle XML in document order, as `LoadXml` does.");
}

}  // namespace quorvan::js
