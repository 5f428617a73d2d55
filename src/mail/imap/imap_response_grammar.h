#pragma once

#include <cstddef>
#include <string_view>

namespace quorvan {

// The check that every response passes as it is read, on the whole response as the reader assembled it
// (each literal {n} followed by CRLF and its n bytes), after RFC 3501 section 9: every value is followed by a
// space, the ")" of its list or the end, and every list and quoted string is closed; a FETCH carries pairs of
// an item name and a value of that item's kind, and nothing after its list, not even a space; a LIST, LSUB or
// STATUS carries its values and nothing more; a SEARCH or SORT carries numbers of 32 bits (and lists such as
// MODSEQ's). Only the text of a completion, a continuation and an OK, NO, BAD, BYE or PREAUTH is for people,
// and is not looked into but for the response code that may begin it, which must be whole ("[" atom [SP
// text] "]") after the one space that follows the word.
//
// Around a literal (`literals`) the check is stricter, for a server that announced fewer bytes than it sent
// leaves the rest of the message where the next item belongs: every item name of a FETCH must be one that is
// known, and even a response's text for people must be made of values. Without a literal, an item name that
// is not known is passed over with its value, as an extension's. The bytes of a literal are passed over by
// their count, never looked into, and nothing is copied.
//
// Whether the response holds. What parsing it takes later is bounded by its bytes, whatever values it holds:
// values are read from the text one at a time, and a list stands as its span. When a FETCH item that is known
// has a value that it cannot have, `badItem` gets its name and value (a list or literal by its kind).
bool imapResponseHolds(std::string_view response, bool literals, std::string* badItem = nullptr);

}  // namespace quorvan
