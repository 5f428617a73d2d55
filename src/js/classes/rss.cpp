/*
 * Describes the `ClsRss` class to the script module under the name "Rss", binding script names to
 * members in one chained expression. An object stands for one element of a feed, and the objects
 * it hands out for channels, items and images stand on elements of the same document, so they
 * share its state and a write through one shows in the others. A script starts or loads a
 * document, steps down from the root to a channel and from there to its items, and reads or writes
 * children by tag at each level.
 */
#include "js/frame/module.h"
#include "webdocs/feeds/cls_rss.h"

namespace quorvan::js {

// Each `.doc` belongs to the entry before it, so the two move together. `DownloadRss` is the one
// entry here passed `withAsync`; loading from text or from a file is bound without it. The three
// loading members are `status` entries that replace the document only on success, so after a false
// result the script still holds the earlier feed. The counts and getters look at the element they
// are called on: in RSS 2.0 the items sit inside the channel, so `NumItems` is to be asked of the
// object from `GetChannel`, not of the root.
void defineRss(Module& module) {
  using C = ClsRss;
  // The plain and the M members report a missing child differently. `GetString` gives an empty
  // text and `GetInt` gives 0, which a real empty or zero child gives too, while `MGetString`
  // gives null; `GetCount` tells the cases apart. The plain setters are `none` entries, so a date
  // that `SetDateStr` cannot read shows only in the log. With two children of a tag, `MSetString`
  // changes them at index 0 and 1, appends a third at 2, and is false at 3 or -1; `MSetAttr` never
  // appends, so it is false at 2 already.
  module.eventClass<C>("Rss")
      .doc(
          "One element of an RSS 2.0 document: the root, a channel, an item or an image. The objects that "
          "`GetChannel`, `GetItem` and the `AddNew` methods return stand on elements of the same document, "
          "so a change through any of them is seen by all. Tags are whatever the caller names.")
      .logProperties()
      .loadTaskCaller()
      .topic("The document")
      .none("NewRss", &C::NewRss)
      .doc("Replaces the document by an empty \"rss\" element of version 2.0.")
      .status("LoadRssString", &C::LoadRssString, {"xmlText"})
      .doc(
          "Replaces the document by the XML text; a short text without '<' that ends in \".xml\" names a "
          "file, read as `LoadRssFile` reads it. False, with the document unchanged, when the text holds no "
          "element or the file cannot be read, which the log says.")
      .status("LoadRssFile", &C::LoadRssFile, {"path"})
      .doc(
          "Replaces the document by the XML file; false, with the document unchanged, when it cannot be "
          "read or its bytes are not text in their encoding, as `Xml.LoadXmlFile` says.")
      .status("DownloadRss", &C::DownloadRss, {"url"}, withAsync)
      .doc(
          "Replaces the document by the feed at `url`, its bytes read as `LoadRssFile` reads a file's, in "
          "the charset that the server names if it names one. False, with the document unchanged, for a "
          "transport failure, a status of 400 or more, a body that is not XML, or bytes that are not text "
          "in their encoding (the log gives the encoding and the byte offset).")
      .text("ToXmlString", &C::ToXmlString)
      .doc("The XML of this element; with the declaration when it is the root.")
      .topic("Channels, items and images")
      .property("NumChannels", &C::get_NumChannels)
      .doc("How many \"channel\" elements this element holds.")
      .property("NumItems", &C::get_NumItems)
      .doc("How many \"item\" elements this element holds.")
      .object("GetChannel", &C::GetChannel, {"index"})
      .doc("The \"channel\" element at `index`, from 0; null when there is none.")
      .object("GetItem", &C::GetItem, {"index"})
      .doc(
          "The \"item\" element at `index`, from 0; null when there is none. Walking the items in order is "
          "fast.")
      .object("GetImage", &C::GetImage)
      .doc("The first \"image\" element; null when there is none.")
      .object("AddNewChannel", &C::AddNewChannel)
      .doc("Appends an empty \"channel\" element and returns it.")
      .object("AddNewItem", &C::AddNewItem)
      .doc("Appends an empty \"item\" element and returns it.")
      .object("AddNewImage", &C::AddNewImage)
      .doc("Appends an empty \"image\" element and returns it.")
      .topic("Children")
      .count("GetCount", &C::GetCount, {"tag"})
      .doc("How many children have the tag.")
      .text("GetString", &C::GetString, {"tag"})
      .doc("The text of the first child with the tag, HTML entities decoded; empty when there is none.")
      .count("GetInt", &C::GetInt, {"tag"})
      .doc(
          "The text of the first child with the tag as a decimal number; 0 when there is none or it is no "
          "number.")
      .text("GetDateStr", &C::GetDateStr, {"tag"})
      .doc(
          "The date of the first child with the tag in RFC 822 form, in GMT; \"Sun, 00 Jan 0 00:00:00 GMT\" "
          "when there is none or it holds no date.")
      .text("GetAttr", &C::GetAttr, {"tag", "attrName"})
      .doc("An attribute of the first child with the tag, HTML entities decoded; empty when there is none.")
      .none("SetString", &C::SetString, {"tag", "value"})
      .doc("Sets the text of the first child with the tag, or appends a child with it.")
      .none("SetInt", &C::SetInt, {"tag", "value"})
      .doc("As `SetString`, with the number in decimal.")
      .none("SetDateNow", &C::SetDateNow, {"tag"})
      .doc("As `SetString`, with the current local time in RFC 822 form.")
      .none("SetDateStr", &C::SetDateStr, {"tag", "dateText"})
      .doc(
          "As `SetString`, with the date in RFC 822 form in GMT; an empty text stands for now. A text that "
          "is no date writes nothing, and the log says so.")
      .none("SetAttr", &C::SetAttr, {"tag", "attrName", "value"})
      .doc(
          "Adds or replaces an attribute of the first child with the tag; nothing happens when there is "
          "none.")
      .none("Remove", &C::Remove, {"tag"})
      .doc("Removes every child with the tag.")
      .text("MGetString", &C::MGetString, {"tag", "index"})
      .doc(
          "The text of the child at `index` among those with the tag, HTML entities decoded; null when there "
          "is none.")
      .text("MGetAttr", &C::MGetAttr, {"tag", "index", "attrName"})
      .doc("An attribute of the child at `index` among those with the tag; null when there is no such child.")
      .status("MSetString", &C::MSetString, {"tag", "index", "value"})
      .doc(
          "Sets the text of the child at `index` among those with the tag; an index equal to their number "
          "appends one. False for a negative or a larger index.")
      .status("MSetAttr", &C::MSetAttr, {"tag", "index", "attrName", "value"})
      .doc(
          "Adds or replaces an attribute of the child at `index` among those with the tag; false when there "
          "is none.");
}

}  // namespace quorvan::js
