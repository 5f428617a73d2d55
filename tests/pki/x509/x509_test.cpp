// What only the library's own protocols use: host names, pins, DN styles and the JSON description.

#include "core/hex.h"
#include "pki/x509/certificate.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// The key goes to /dev/null, so these certificates have only their public half. The options land
// after the redirection, which the shell accepts.
Ref<Certificate> makeCertificate(const std::string& options) {
  const std::string pem = test::runPeer(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null 2>/dev/null " +
      options);
  LogNull log;
  return Certificate::createFromPemCertificate(pem, nullptr, log);
}

TEST(X509, MatchesHostNames) {
  // The entries cover an exact name, wildcards at several depths, an IP address written as a DNS
  // name, and real IP entries.
  const auto cert = makeCertificate(
      "-subj /CN=common.example -addext 'subjectAltName=DNS:Exact.example,DNS:*.wild.example,DNS:*.com,"
      "DNS:part*.example.org,DNS:10.9.9.9,IP:10.0.0.1,IP:::1'");
  // Case and one final dot are ignored, and a wildcard stands for one label. IPv6 addresses
  // compare by value, so 0:0::1 equals ::1, with or without the brackets of a URL.
  for (const char* host :
       {"exact.EXAMPLE", "exact.example.", "a.wild.example", "10.0.0.1", "0:0::1", "[::1]"}) {
    EXPECT_TRUE(cert->matchesHostName(host)) << host;
  }
  for (const char* host :
       {"", "common.example", "sub.exact.example", "wild.example", ".wild.example", "a.b.wild.example",
        "*.wild.example", "a.com", "partial.example.org", "10.9.9.9", "10.0.0.2"}) {
    EXPECT_FALSE(cert->matchesHostName(host)) << host;
  }
  // With no alternative names at all, the common name is used.
  EXPECT_TRUE(makeCertificate("-subj /CN=common.example")->matchesHostName("common.example"));
}

TEST(X509, MatchesPinSets) {
  const auto cert = makeCertificate("-subj /CN=x");
  test::TestLog log;
  // The pin is the hash of the public key info, not of the whole certificate.
  const std::string pin = *cert->getSpkiFingerprint("sha256", "hex_lower", log);

  // A pin set is a hash name, an encoding and then the pins. One match is enough, so the wrong pin
  // 00 in front does no harm.
  EXPECT_TRUE(cert->matchesPinSet("sha256, hex, 00, " + pin, log));
  // The key is hashed with SHA-1 here and cannot equal a SHA-256 pin.
  EXPECT_FALSE(cert->matchesPinSet("sha1, hex, " + pin, log));
  // An unknown encoding must not produce an empty fingerprint that equals the empty pins.
  EXPECT_FALSE(cert->matchesPinSet("sha256, no encoding, ,", log));
  EXPECT_FALSE(cert->matchesPinSet("sha256, hex", log));
  EXPECT_TRUE(log.says("Not enough strings in the pinset."));
}

TEST(X509, DescribesItselfAsJson) {
  // The quotes in the names test the JSON escaping. openssl's own parser takes the backslash out
  // of the e-mail value, so the certificate contains a plain quote there.
  const auto cert =
      makeCertificate(R"(-subj '/O=A"B/CN=x' -set_serial 255 -addext 'subjectAltName=email:a\"b@c')");
  std::string json;
  cert->cert_appendDescriptiveJson(json);

  // 255 is 00FF because a DER integer with its top bit set needs a zero byte in front to stay
  // positive. The dates that follow change with each run, so only the beginning and the end are
  // compared.
  EXPECT_TRUE(json.starts_with(R"("serial":"00FF","validFrom":")")) << json;
  EXPECT_TRUE(
      json.ends_with(R"("expired":false,"subject": {"CN":"x","O":"A\"B"}, "issuer": {"CN":"x","O":"A\"B"},)"
                     R"("san":"a\"b@c","keyType":"ECDSA","keySize":"256")"))
      << json;
}

TEST(DistinguishedName, HasFourStyles) {
  test::TestLog log;
  // The unknown X is logged and left out, and the attributes around it are kept.
  auto name = DistinguishedName::fromText(R"(C=US, X=skipped, O="A, B", E=a@b)", log);
  EXPECT_TRUE(log.says("Unrecognized distinguished name attribute."));
  ASSERT_TRUE(name.setAttribute("2.5.4.12", Tag::BmpString, "T", log) &&
              name.setAttribute("1.2.3", Tag::Utf8String, "u", log));
  // Going through DER makes sure that the string types survive, since the hexadecimal styles below
  // print them.
  name = *DistinguishedName::loadDer(name.toDer());

  // The hexadecimal values are the DER of the attribute: #1603614062 is tag 16 for IA5String,
  // length 3 and the bytes of a@b. In 1e020054 the BMPString tag is followed by T in two bytes.
  const std::pair<DnFormat, std::string_view> cases[] = {
      {{}, R"(C=US, O="A, B", E=a@b, Title=T, OID.1.2.3=u)"},
      {{.withNames = false, .reversed = true}, R"(u, T, a@b, "A, B", US)"},
      {{.style = DnStyle::BareOids},
       R"(C=US, O="A, B", 1.2.840.113549.1.9.1=#1603614062, 2.5.4.12=#1e020054, 1.2.3=#0c0175)"},
      {{.style = DnStyle::PrefixedOids},
       R"(C=US, O="A, B", OID.1.2.840.113549.1.9.1=#1603614062, OID.2.5.4.12=#1e020054, OID.1.2.3=u)"},
      {{.style = DnStyle::ShortTitle}, R"(C=US, O="A, B", E=a@b, T=T, OID.1.2.3=u)"},
      {{.rfc4514 = true}, R"(C=US, O=A\, B, E=a@b, Title=T, OID.1.2.3=u)"},
  };
  for (const auto& [format, expected] : cases) EXPECT_EQ(name.toDnString(format), expected);

  // A NUL and a backslash of the value stay apart, in quotes and as RFC 4514, 2.4 escapes them.
  DistinguishedName escaped;
  // The length is given because the text contains a NUL, at which a plain C string would end.
  ASSERT_TRUE(escaped.setAttribute("2.5.4.3", Tag::Utf8String, std::string_view{"#a\0b\\c ", 7}, log));
  escaped = *DistinguishedName::loadDer(escaped.toDer());
  // Inside quotes the leading # and the last space need no escape. The RFC 4514 form has no quotes
  // and must escape both.
  EXPECT_EQ(escaped.toDnString(), R"(CN="#a\00b\\c ")");
  EXPECT_EQ(escaped.toDnString({.rfc4514 = true}), R"(CN=\#a\00b\\c\ )");
  for (const bool rfc4514 : {false, true}) {
    const auto again = DistinguishedName::parseText(escaped.toDnString({.rfc4514 = rfc4514}));
    ASSERT_TRUE(again);
    // Both forms have to lead back to the same bytes, or a name would change when it is written
    // and read.
    EXPECT_EQ(again->toDer(), escaped.toDer());
  }

  // Normalizing puts the parts into a fixed order and drops the space after the comma, so names
  // written differently can be compared as text.
  EXPECT_EQ(DistinguishedName::normalizeDnText("O=Org, CN=Name, C=US"), "CN=Name,O=Org,C=US");
  // The comma in the quoted O does not end that part, and the escaped quotes belong to the value,
  // so they are returned.
  EXPECT_EQ(DistinguishedName::findDnPartInText(R"(O="A, B", CN=\"q\" )", "CN"), R"("q")");

  EXPECT_EQ(DistinguishedName::stripAttributeNames("CN=Name, DC=example, C=US"), "Name, example, US");
}

// Texts of the older form, which escaped nothing but a comma in quotes, read as they were meant; so do
// RFC 4514's, and what the text reader cannot place is left out.
TEST(DistinguishedName, ReadsEveryForm) {
  test::TestLog log;
  // Each text is read and then written in the default style, so the expected column shows how the
  // reader split it.
  const auto text = [&](std::string_view dn) { return DistinguishedName::fromText(dn, log).toDnString(); };
  // A plus starts a new attribute only before a known name and an equals sign, so a+b and +X=y
  // stay in the value. A quote that never closes is an ordinary character and the comma splits
  // again; one that closes at the very end takes in all that lies between. #zz is no hexadecimal
  // and stays text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CN=a+b, O=C:\\dir", R"(CN="a+b", O="C:\\dir")"},
      {R"(O="Example, Inc.", CN=Root "Q" #1)", R"(O="Example, Inc.", CN="Root \"Q\" #1")"},
      {R"(CN="Q" x ,OU=#1;L=a; ST = b)", R"(CN="\"Q\" x", OU="#1", L=a, ST=b)"},
      {R"(OU=Roots+O=Example\, Inc.+X=y)", R"(OU=Roots + O="Example, Inc.+X=y")"},
      {R"(cn=\#\41\ , OID.2.5.4.10=#0c0178 + 2.5.4.11=#1e020079, Title=#zz)",
       R"(CN="#A ", O=x + OU=y, Title="#zz")"},
      {R"(CN=a, X=skipped+OU=b, , C=US)", "CN=a, OU=b, C=US"},
      {R"(CN="a, O="b, OU=c)", R"(CN="\"a", O="\"b", OU=c)"},
      {R"(CN="a, O="b, OU="c")", R"(CN="a, O=\"b, OU=\"c")"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(text(written), expected) << written;
  EXPECT_TRUE(log.says("Unrecognized distinguished name attribute."));

  // parseText fails as a whole on what fromText would merely leave out.
  EXPECT_FALSE(DistinguishedName::parseText("CN=a, X=skipped"));
  EXPECT_FALSE(DistinguishedName::parseText(" \n"));
  EXPECT_FALSE(DistinguishedName::parseText("CN"));
  // The string types of a text: UTF-8, but PrintableString for a country and IA5String for a domain.
  // The attributes of an RDN in the order of their DER, as a SET OF must be.
  EXPECT_EQ(toHexLower(DistinguishedName::dnTextToDer("DC=d+C=US, CN=\\C3\\A9", log)),
            "302b311c3009060355040613025553300f060a0992268993f22c640119160164310b300906035504030c02c3a9");
}

}  // namespace
}  // namespace quorvan
