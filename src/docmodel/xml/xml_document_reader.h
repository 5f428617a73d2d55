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

// For a document given as a string, which is UTF-8 and so holds its characters already: fails only where its
// declaration names an encoding that is not known, which fails the same document read from a file.
[[nodiscard]] bool checkXmlTextAsBytes(std::string_view text, LogBase& log);

}  // namespace quorvan
