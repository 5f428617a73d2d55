/*
 * Registers the JavaScript class Atom, pairing each script name with a member of ClsAtom in one
 * long chain of calls on `module`. A script first gets a document with NewFeed, NewEntry, LoadXml
 * or DownloadAtom, and the element, attribute, person and link members then read or change it by
 * tag and index. GetEntry opens a second object on the same document, so a change made through the
 * entry is a change to the feed. AddEntry goes the other way and takes XML text, so an entry built
 * in a separate object is passed over as its ToXmlString.
 */
#include "basics/cls_date_time.h"
#include "js/frame/module.h"
#include "webdocs/feeds/cls_atom.h"

namespace quorvan::js {

// Takes ClsAtom only as a type and through member pointers, so no feed is made here. An index
// counts among the children with one tag, not among all children: under a feed holding title,
// entry, link, entry, the pair ("entry", 1) is the fourth child. Indexes therefore shift on
// removal. After DeleteElement("entry", 0) the former entry 1 answers to 0, so a loop that removes
// several must run from the highest index down. NumEntries gives the same count as
// GetElementCount("entry"), and valid GetEntry indexes stop one below it.
void defineAtom(Module& module) {
  using C = ClsAtom;
  // A `.doc` names no target: it belongs to the item just before it, and the first one to the
  // class, so an item and its text must move together. Two failures differ: a false LoadXml keeps
  // the old document, while a false DownloadAtom leaves an empty one. Updating can also append:
  // with no "title" present, UpdateElement("title", 0, "x") creates it, but index 1 does nothing.
  // AddElementDt changes the caller's date object, which stays in UTC afterwards. Only
  // DownloadAtom carries `withAsync`, and `loadTaskCaller` is set beside it.
  module.eventClass<C>("Atom")
      .doc(
          "An Atom feed or entry. Elements are named by a tag and an index, from 0, among the children with "
          "that tag. The \"type\" attribute records how content is held: \"html\" as escaped text, XHTML and "
          "XML as child elements. `GetEntry` returns an object on an entry inside the feed's own document.")
      .logProperties()
      .loadTaskCaller()
      .property("AbortCurrent", &C::get_AbortCurrent)
      .doc("Whether an abort of the running download was asked for and not yet taken.")
      .topic("The document")
      .none("NewFeed", &C::NewFeed)
      .doc("Replaces the document by an empty \"feed\" element.")
      .none("NewEntry", &C::NewEntry)
      .doc("Replaces the document by an empty \"entry\" element.")
      .status("LoadXml", &C::LoadXml, {"xmlText"})
      .doc(
          "Replaces the document by the XML text; a short text without '<' that ends in \".xml\" names a "
          "file, read as `Xml.LoadXmlFile` reads it. False, with the document unchanged, when the text holds "
          "no element or the file cannot be read, which the log says.")
      .text("ToXmlString", &C::ToXmlString)
      .doc("The XML of this element; with the declaration when it is the root, without it for an entry.")
      .status("DownloadAtom", &C::DownloadAtom, {"url"}, withAsync)
      .doc(
          "Replaces the document by the feed at `url`, its bytes read as `Xml.LoadXmlFile` reads a file's, "
          "in the charset that the server names if it names one. False, with an empty document, for a "
          "transport failure, a status of 400 or more, a body that is not XML, or bytes that are not text "
          "in their encoding (the log gives the encoding and the byte offset).")
      .topic("Elements")
      .count("GetElementCount", &C::GetElementCount, {"tag"})
      .doc("How many children have the tag.")
      .test("HasElement", &C::HasElement, {"tag"})
      .doc("Whether a child has the tag.")
      .signedCount("AddElement", &C::AddElement, {"tag", "text"})
      .doc("Appends a child with the text, and returns its index among those with the tag.")
      .signedCount("AddElementHtml", &C::AddElementHtml, {"tag", "html"})
      .doc("Appends a child holding the markup as text, of type \"html\"; its index, or -1.")
      .signedCount("AddElementXHtml", &C::AddElementXHtml, {"tag", "xhtml"})
      .doc(
          "Appends a child of type \"application/xhtml+xml\" holding the parsed XHTML; its index, or -1, "
          "with nothing added, when the text holds no element.")
      .signedCount("AddElementXml", &C::AddElementXml, {"tag", "xml"})
      .doc(
          "Appends a child holding the parsed XML; its index, or -1, with nothing added, when the text holds "
          "no element.")
      .signedCount("AddElementDateStr", &C::AddElementDateStr, {"tag", "dateText"})
      .doc(
          "Appends a child with an RFC 822 or ISO 8601 date, written as \"2024-03-05T07:08:09Z\"; an empty "
          "text stands for now. Its index, or -1, with nothing written, for a text that is no date.")
      .signedCount("AddElementDt", &C::AddElementDt, {"tag", "date"})
      .doc("Appends a child with the date in UTC, and returns its index. The date object is left in UTC.")
      .none("UpdateElement", &C::UpdateElement, {"tag", "index", "text"})
      .doc(
          "Sets the text of the element and drops its type and children. Index 0 of a tag that is not there "
          "appends one; a larger index changes nothing.")
      .none("UpdateElementHtml", &C::UpdateElementHtml, {"tag", "index", "html"})
      .doc("As `UpdateElement`, with the markup as text of type \"html\".")
      .none("UpdateElementXHtml", &C::UpdateElementXHtml, {"tag", "index", "xhtml"})
      .doc("Makes the parsed XHTML the only child of the element, of type \"application/xhtml+xml\".")
      .none("UpdateElementXml", &C::UpdateElementXml, {"tag", "index", "xml"})
      .doc("Makes the parsed XML the only child of the element, of type \"text/xml\".")
      .none("UpdateElementDateStr", &C::UpdateElementDateStr, {"tag", "index", "dateText"})
      .doc(
          "As `UpdateElement`, with a date as `AddElementDateStr` writes it; a text that is no date writes "
          "nothing.")
      .none("UpdateElementDt", &C::UpdateElementDt, {"tag", "index", "date"})
      .doc("As `UpdateElement`, with the date in UTC.")
      .text("GetElement", &C::GetElement, {"tag", "index"})
      .doc(
          "The content of the element: the markup of its child for XHTML and XML, else its text with HTML "
          "entities decoded. Null when there is no such element.")
      .text("GetElementDateStr", &C::GetElementDateStr, {"tag", "index"})
      .doc("The element's ISO 8601 date in RFC 822 form, in GMT; null when there is no element or no date.")
      .object("GetElementDt", &C::GetElementDt, {"tag", "index"})
      .doc("The element's ISO 8601 date; null when there is no element or no date.")
      .none("DeleteElement", &C::DeleteElement, {"tag", "index"})
      .doc("Removes the element with all it holds.")
      .topic("Attributes")
      .text("GetElementAttr", &C::GetElementAttr, {"tag", "index", "attrName"})
      .doc("An attribute of the element, HTML entities decoded; null when there is no element or attribute.")
      .none("SetElementAttr", &C::SetElementAttr, {"tag", "index", "attrName", "value"})
      .doc("Adds or replaces an attribute of the element.")
      .none("DeleteElementAttr", &C::DeleteElementAttr, {"tag", "index", "attrName"})
      .doc("Removes an attribute of the element.")
      .text("GetTopAttr", &C::GetTopAttr, {"attrName"})
      .doc("An attribute of this object's own element; null when it has none.")
      .none("SetTopAttr", &C::SetTopAttr, {"attrName", "value"})
      .doc("Adds or replaces an attribute of this object's own element.")
      .topic("Persons, links and entries")
      .none("AddPerson", &C::AddPerson, {"tag", "name", "uri", "email"})
      .doc(
          "Appends a person, such as an author, with \"name\", \"uri\" and \"email\" children for the values "
          "given.")
      .none("UpdatePerson", &C::UpdatePerson, {"tag", "index", "name", "uri", "email"})
      .doc("Sets the three parts of a person; an empty value leaves an empty child.")
      .text("GetPersonInfo", &C::GetPersonInfo, {"tag", "index", "part"})
      .doc("A part of a person, such as \"name\"; null when there is no such person or part.")
      .none("DeletePerson", &C::DeletePerson, {"tag", "index"})
      .doc("Removes a person.")
      .none("AddLink", &C::AddLink, {"rel", "href", "title", "type"})
      .doc("Appends a \"link\" element; an empty title or type is left out.")
      .text("GetLinkHref", &C::GetLinkHref, {"relPattern"})
      .doc(
          "The href of the first link, breadth first, whose rel matches the pattern, in which `*` stands "
          "for any text and case is ignored; null when there is none.")
      .none("AddEntry", &C::AddEntry, {"xmlText"})
      .doc(
          "Appends the entry that the XML text holds, such as another object's `ToXmlString`; text that is "
          "not XML changes nothing.")
      .property("NumEntries", &C::get_NumEntries)
      .doc("How many \"entry\" elements this element holds.")
      .object("GetEntry", &C::GetEntry, {"index"})
      .doc(
          "The entry at `index`, from 0, as an object on the feed's own document: changes through either are "
          "seen by both. Null when there is none.");
}

}  // namespace quorvan::js
