/*
 * Maps between an encoding's number and its name through two constant tables. The first is indexed
 * by the number, so its order is tied to the values of the enum. The second is a list of patterns
 * tried in order against a normalised name. Names given out come from the first alone, so a new
 * encoding needs an entry in both.
 */
#include "text/codecs/encoding.h"

#include "core/string_ops.h"
#include "core/wildcard.h"

namespace quorvan {
namespace {

using enum Encoding;

// By code. 0, 5 and 9 are not in use.
constexpr std::string_view kNames[] = {
    "",          "base64",      "qp",          "hex",         "url",
    "",          "ansi",        "base32",      "uu",          "",
    "modBase64", "url_rfc1738", "url_rfc2396", "url_rfc3986", "url_oauth",
    "q",         "b",           "base58",      "fingerprint", "decimal",
    "base64url", "eda",         "json",        "declist",     "base64_mime",
    "hexlower",  "ascii85",
};

// The first pattern that fits decides.
constexpr std::pair<std::string_view, Encoding> kPatterns[] = {
    {"base64", Base64},
    {"base*32*", Base32},
    {"base*58*", Base58},
    {"base*url*", Base64Url},
    {"base*mime*", Base64Mime},
    {"base*", Base64},
    {"q", QWord},
    {"b", BWord},
    {"qp", QuotedPrintable},
    {"quoted*", QuotedPrintable},
    {"hexlower", HexLower},
    {"hex_lower", HexLower},
    {"hex*", Hex},
    {"url_rfc1738", UrlRfc1738},
    {"url_rfc2396", UrlRfc2396},
    {"url_rfc3986", UrlRfc3986},
    {"url_oauth", UrlOAuth},
    {"url*", Url},
    {"ansi*", Ansi},
    {"ascii85", Ascii85},
    {"asc*", Ansi},
    {"usasc*", Ansi},
    {"modbase*", ModBase64},
    {"finger*", Fingerprint},
    {"thumb*", Fingerprint},
    {"*json*", Json},
    {"*declist*", DecList},
    {"*uu*", Uu},
    {"dec*", Decimal},
    {"eda*", Eda},
};

}  // namespace

std::optional<Encoding> encodingFromCode(int code) {
  // The blank slots are refused like numbers outside the table: 5 gives nothing, 6 gives Ansi.
  if (code < 0 || code >= std::ssize(kNames) || kNames[code].empty()) return std::nullopt;
  return static_cast<Encoding>(code);
}

std::optional<Encoding> encodingNameToCode(std::string_view name) {
  std::string plain = toLowerAscii(name);
  // "Base64-URL" becomes "base64url", which passes over the exact "base64" and stops at
  // "base*url*". Underscores stay.
  removeAnyOf(plain, "- ");
  trimWhitespace(plain);

  for (const auto& [pattern, encoding] : kPatterns) {
    if (wildcardMatch(plain, pattern, Case::Sensitive)) return encoding;
  }
  return std::nullopt;
}

std::string_view encodingCodeToName(Encoding encoding) {
  // The value must be one the enum declares; the largest, 26, is the last slot.
  return kNames[codeOf(encoding)];
}

}  // namespace quorvan
