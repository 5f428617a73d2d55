#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/convert/code_page.h"

namespace quorvan {

// How the text of a field is written where it does not fit into ASCII (RFC 2047).
struct WordEncoding {
  enum class Form { B, Q };

  // The code page if it holds all of the text, else one that does, with the form that is customary for it.
  static WordEncoding choose(std::string_view text, int codePage);

  int codePage = codepage::kUtf8;
  Form form = Form::B;
};

// Text as encoded words in UTF-8 joined by folds, none longer than RFC 2047 allows (75 characters) and the
// first within `firstRoom` where that leaves room for some text: for a word that no fold between words could
// bring within a line. In a phrase, Q words hold only what section 5 (3) allows there.
std::string encodeFoldedWords(std::string_view utf8, size_t firstRoom, WordEncoding::Form form,
                              bool inPhrase);

// The bytes of a text, unless the code page lacks one of its characters.
std::optional<std::string> convertWithoutLoss(std::string_view text, int codePage);

}  // namespace quorvan
