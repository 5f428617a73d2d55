/*
 * Gives the display name of a universal tag number by using the number as an index into a fixed
 * table.
 */
#include "pki/asn1/asn_tag.h"

#include <iterator>

namespace quorvan {

// The class of a tag is not passed in, so a context tag [2] would come out as "integer"; the
// caller must look at the class first. The names are literals, so the returned view stays valid
// for the whole run.
std::string_view asnTagName(uint32_t number) {
  static constexpr std::string_view unknown = "unknown";
  // The position is the tag number, so an entry must never be left out or moved. The two unknowns
  // after "relativeOid" hold places 14 and 15 and keep "sequence" at 16 and "set" at 17.
  static constexpr std::string_view names[] = {unknown,
                                               "boolean",
                                               "integer",
                                               "bitString",
                                               "octets",
                                               "null",
                                               "oid",
                                               "objectDescriptor",
                                               "instanceOf",
                                               "real",
                                               "enumerated",
                                               "embeddedPdv",
                                               "utf8String",
                                               "relativeOid",
                                               unknown,
                                               unknown,
                                               "sequence",
                                               "set",
                                               "numericString",
                                               "printableString",
                                               "t61String",
                                               "videotexString",
                                               "ia5String",
                                               "utcTime",
                                               "generalizedTime",
                                               "graphicString",
                                               "visibleString",
                                               "generalString",
                                               "universalString",
                                               "characterString",
                                               "bmpString"};
  // The table ends at 30, so 31 and every higher number, which the high tag form can yield, give
  // "unknown" instead of a read past the end.
  return number < std::size(names) ? names[number] : unknown;
}

}  // namespace quorvan
