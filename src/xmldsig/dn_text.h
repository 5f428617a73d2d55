#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

class DistinguishedName;

// A distinguished name written as text (RFC 4514, with the spaces and double quotes of older writers), as the
// attribute types and values that it names, RDN by RDN in the order written.
class DnText {
public:
  struct Attribute {
    std::string oid;
    std::string value;  // Escapes resolved; a text folded as names are compared.
    bool isEncoded;     // `value` holds the BER of a "#hex" value.
  };
  using Rdn = std::vector<Attribute>;

  // Null when the text is not a distinguished name or names a type that has no OID here.
  static std::optional<DnText> parse(std::string_view text);

  // The same RDNs, each with the same types and values (ASCII case and runs of white space aside), in the
  // text's order, the last RDN of the name first, or in the name's own order, which some signers write.
  bool names(const DistinguishedName& name) const;

private:
  bool matchesInOrder(const DistinguishedName& name, bool reversed) const;

  std::vector<Rdn> m_rdns;
};

}  // namespace quorvan
