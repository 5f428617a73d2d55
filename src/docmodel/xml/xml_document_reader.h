#pragma once

#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// For a reader of XML text that neither expands nor fetches entities: checks that the text is a well-formed
// XML 1.0 document, read through the one scanner of XML markup, and, when it has a DOCTYPE, writes to `out`
// the document element as the DTD makes it: each reference to an internal entity replaced by its text, the
// default attributes added, attribute values normalised (section 3.3.3); the DOCTYPE and what stands outside
// the element are left out. `out` stays empty for a document without a DOCTYPE, which reads as it is written.
// False, after a log line, for a character that XML does not allow (a raw one or a reference), a reference
// to an entity that is not declared or is external, a '&' that begins no reference, and markup that is not
// well-formed. A bare "<?xml?>" at the start is passed over: writers of old wrote it.
[[nodiscard]] bool readWellFormedXml(std::string_view text, std::string& out, LogBase& log);

// For a document given as a string, which is UTF-8: fails where its UTF-8 bytes, read as XML bytes in the
// encoding that its declaration names, would fail (`readXmlBytes`), or would read as a document that is not
// well-formed. A reader that goes by the declaration would read other characters, or refuse it.
[[nodiscard]] bool checkXmlTextAsBytes(std::string_view text, LogBase& log);

}  // namespace quorvan
