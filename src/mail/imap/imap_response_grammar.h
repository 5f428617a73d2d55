#pragma once

#include <string_view>

namespace quorvan {

// Whether one whole response, as the response reader assembled it (each literal {n} followed by CRLF and its
// n bytes), holds to the grammar of RFC 3501 section 9 around its literals: every value is followed by a
// space, the ")" of its list or the end; a FETCH carries pairs of a known item name and a value of that
// item's kind; a LIST, LSUB or STATUS carries its values and nothing more. A server that announced fewer
// bytes than it sent leaves the rest of the message where the next item belongs, and this tells it. The
// bytes of a literal are passed over by their count, never looked into, and nothing is copied.
bool holdsToImapGrammar(std::string_view response);

}  // namespace quorvan
