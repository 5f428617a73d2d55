#pragma once

#include <string>
#include <string_view>

namespace quorvan {

struct AddressToken {
  enum class Kind {
    End,
    OpenAngle,
    CloseAngle,
    Comma,
    Colon,      // After the name of a group (RFC 5322, section 3.4).
    Semicolon,  // At the end of a group.
    Address,
    Atom,
    Quoted,
    EncodedWord,
    BadWord,
    Comment
  };

  Kind kind = Kind::End;
  std::string text = {};
  // An address whose local part and domain stood apart, with blanks beside the '@': "a @example.test".
  bool spacedAt = false;
  // A quoted string whose closing quote came.
  bool closed = false;
  // The hops of a source route that stood before the address and are not part of its text: "@a.test:".
  std::string route = {};
};

// Cuts the value of an address field into tokens.
class AddressTokenizer {
public:
  explicit AddressTokenizer(std::string_view text) : m_rest{text} {}

  AddressToken next();
  std::string_view rest() const { return m_rest; }

  // X.500 and X.400 addresses need no '@'.
  static bool isAddressLike(std::string_view atom);

private:
  std::string_view take(size_t length);
  std::string_view takePiece(bool inRoute = false);
  std::string takeAtom();
  size_t commentLength();

  AddressToken readEncodedWord();
  AddressToken readQuoted();

  std::string_view m_rest;
  bool m_metOpenComment = false;
  bool m_joinedAtBlank = false;
};

}  // namespace quorvan
