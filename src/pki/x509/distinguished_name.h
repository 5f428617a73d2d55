#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_buffer.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {

class AsnReader;
class LogBase;

// How attributes are named in a DN text. The numbers are the "styles" that signature profiles choose from.
enum class DnStyle {
  Default = 0,
  BareOids = 1,      // Uncommon attributes as "2.5.4.5=#1303...".
  PrefixedOids = 2,  // The same as "OID.2.5.4.5=#1303...".
  ShortTitle = 3,    // As the default, with "T" for "Title".
};

struct DnFormat {
  bool withNames = true;
  bool reversed = false;
  DnStyle style = DnStyle::Default;
  bool rfc4514 = false;  // Escaped as RFC 4514 says, as XML signatures write names; else the library's form.
};

// The UTF-8 of a string in a name, or '#' and the hexadecimal of content that is not text of its type. A NUL
// becomes the three characters \00, so that nothing on the way to a script or a file can cut the name there
// and make it another one.
std::string decodeNameText(ByteView content, AsnTag stringType = Tag::Ia5String);

// A text value as names are compared: trimmed, in lower case, with one space for each run of white space
// (RFC 5280, 7.1, for ASCII).
std::string foldedText(std::string_view text);

// An X.501 Name, as a plain value.
class DistinguishedName {
public:
  struct Attribute {
    std::string oid;
    std::string text;      // As `decodeNameText` gives it.
    std::string encoding;  // The value as it is stored, with its tag and length.
    bool isText = true;
    // A string type whose content is not text of that type: `text` is then '#' and the hexadecimal of
    // `encoding`, as RFC 4514 writes a value that is not text, and a getter of the value fails.
    bool isUnreadText = false;
  };

  // One or, rarely, several attributes; never none.
  using Rdn = std::vector<Attribute>;

  // Consumes one Name. Damage fails `in`.
  static DistinguishedName read(AsnReader& in);
  static std::optional<DistinguishedName> loadDer(ByteView der);

  // From a DN text in the library's form, RFC 4514's ("O=Example\, Inc.", "OU=a+O=b", "CN=#0c0178") or
  // the older one that escaped nothing but a comma in double quotes. Attributes with unknown names are
  // logged and left out.
  static DistinguishedName fromText(std::string_view text, LogBase& log);
  // Without the blanks around it, but for a blank that a backslash escapes, as RFC 4514 ends "CN=a\ ".
  static std::string_view trimmedText(std::string_view text);
  // The same, or null where the text has no attribute, or a part that is not one of a known type.
  static std::optional<DistinguishedName> parseText(std::string_view text);
  static DataBuffer dnTextToDer(std::string_view text, LogBase& log) { return fromText(text, log).toDer(); }

  const std::vector<Rdn>& rdns() const { return m_rdns; }
  bool isEmpty() const { return m_rdns.empty(); }
  // The RDNs from the last to the first.
  DistinguishedName reversed() const;
  DataBuffer toDer() const;

  // The library's form: RDNs joined by ", ", the attributes of each by " + ", and a value in double quotes
  // where it holds one of , + " \ ; < > or a control character, begins with '#', or begins or ends with a
  // blank; inside the quotes '"' and '\' are escaped by a backslash, and a control character is written as
  // a backslash and two hexadecimal digits. With `rfc4514`, as RFC 4514, 2.4 says: "O=Example\, Inc.",
  // "OU=a+O=b". The spelling of a name is not unique: compare names with `matchKey`.
  std::string toDnString(DnFormat format = {}) const;
  std::string toValuesString() const { return toDnString({.withNames = false}); }

  // The members of a JSON object, last RDN first, one for each attribute, without the braces.
  std::string toJsonMembers(DnStyle style = DnStyle::Default) const;

  // Equal for names that differ only in string types, ASCII case and white space (RFC 5280, 7.1). The key of
  // a name begins with the key of each name above it.
  std::string matchKey() const;

  // The first value, and all values, of an attribute.
  std::optional<std::string> getAttributeValue(std::string_view oid) const;
  const Attribute* firstAttribute(std::string_view oid) const;
  std::vector<std::string_view> getAttributeValues(std::string_view oid) const;

  // Replaces the first value in place, or appends an RDN. A blank value removes the attribute.
  [[nodiscard]] bool setAttribute(std::string_view oid, AsnTag stringType, std::string_view value,
                                  LogBase& log);
  void removeAttribute(std::string_view oid);

  // The OID of "CN", "C", "L", "O", "OU", "S", "ST", "E", "SN", "STREET", "SERIALNUMBER" or "DC".
  static std::optional<std::string_view> oidOfShortName(std::string_view name);

  // On DN texts.
  static std::optional<std::string> findDnPartInText(std::string_view text, std::string_view name);
  static std::string normalizeDnText(std::string_view text);
  static std::string stripAttributeNames(std::string_view text);

private:
  void appendRdn(std::string_view oid, AsnTag stringType, std::string_view value);
  static Attribute textAttribute(std::string_view oid, AsnTag stringType, std::string_view value);
  // A value as its BER gives it; null when that is not one item.
  static std::optional<Attribute> encodedAttribute(std::string_view oid, ByteView encoding);
  // From what a text says; false for each part that is not an attribute of a known type.
  template <typename Parts, typename Refused>
  static DistinguishedName fromParts(const Parts& parts, Refused refused);

  std::vector<Rdn> m_rdns;
};

}  // namespace quorvan
