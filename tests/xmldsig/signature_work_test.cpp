// Signing and verifying cost what the document and its references hold, not a power of them.

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "basics/cls_string_array.h"
#include "pki/keys/cls_public_key.h"
#include "support/test_support.h"
#include "xmldsig/cls_xml_dsig.h"
#include "xmldsig/cls_xml_dsig_gen.h"

// The work of a call, measured without a clock: the bytes it allocates, and the bytes that memmove shifts and
// memchr searches while counting is on. Copying a text, moving it to make room and searching it are what the
// signature code spends on a document, so a walk over the whole text for each element or reference shows as
// a count that grows with the square of the size. The sanitizers bring their own memmove and memchr, and
// there only allocations are counted.
namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> work{0};
// The bytes allocated and not yet freed, and the most of them at once since `peak` was last set. Each block
// carries its size before it.
std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};
constexpr size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) work += size;
  auto* block = static_cast<unsigned char*>(std::malloc(size + header));
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  const size_t now = live += size;
  for (size_t top = peak.load(); now > top && !peak.compare_exchange_weak(top, now);) {
  }
  return block + header;
}

void release(void* at) noexcept {
  if (!at) return;
  unsigned char* block = static_cast<unsigned char*>(at) - header;
  live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc{};
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  release(block);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_OWN_MEMORY_CALLS 0
#endif
#endif
#if !defined(QV_TEST_OWN_MEMORY_CALLS) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* memmove(void* to, const void* from, std::size_t size) {
  using Memmove = void* (*)(void*, const void*, std::size_t);
  static const auto system = reinterpret_cast<Memmove>(dlsym(RTLD_NEXT, "memmove"));
  if (counting.load(std::memory_order_relaxed)) work += size;
  return system(to, from, size);
}
// C++ declares memchr as overloads of its own, so the C function is defined under another name.
extern "C" void* countedMemchr(const void* text, int c, std::size_t size) __asm__("memchr");
extern "C" void* countedMemchr(const void* text, int c, std::size_t size) {
  using Memchr = void* (*)(const void*, int, std::size_t);
  static const auto system = reinterpret_cast<Memchr>(dlsym(RTLD_NEXT, "memchr"));
  void* found = system(text, c, size);
  if (counting.load(std::memory_order_relaxed))
    work +=
        found ? static_cast<size_t>(static_cast<const char*>(found) - static_cast<const char*>(text)) : size;
  return found;
}
#endif

namespace quorvan {
namespace {

size_t workOf(const std::function<void()>& call) {
  work = 0;
  counting = true;
  call();
  counting = false;
  return work;
}

// The most memory that the call held at once, beyond what was held before it.
size_t peakOf(const std::function<void()>& call) {
  const size_t before = live;
  peak = before;
  call();
  return peak - before;
}

// A signer of the element with Id "o1", or of `ids`, with an HMAC key.
Ref<ClsXmlDSigGen> signer(const std::vector<std::string>& ids, std::string_view behaviors = {}) {
  auto gen = makeRef<ClsXmlDSigGen>();
  EXPECT_TRUE(gen->SetHmacKey("a shared secret", "ascii"));
  gen->put_KeyInfoType("None");
  gen->put_SigLocation("Doc");
  gen->put_Behaviors(behaviors);
  for (const std::string& id : ids) EXPECT_TRUE(gen->AddSameDocRef(id, "sha256", "EXCL_C14N", "", ""));
  return gen;
}

// An Order holding `depth` nested elements.
std::string nested(size_t depth) {
  std::string xml = "<Doc><Order Id=\"o1\">";
  for (size_t i = 0; i < depth; ++i) xml += "<e>";
  for (size_t i = 0; i < depth; ++i) xml += "</e>";
  return xml + "</Order></Doc>";
}

// `count` items to reference one by one, with CR LF line ends and an entity that stands for markup, which
// canonicalisation reads the whole text for, a DTD that grows with them, and each with a SOAP actor that the
// ebXML transform asks about.
std::string items(size_t count) {
  std::string xml = "<!DOCTYPE Doc [<!ENTITY m \"<m/>\"><!-- " + std::string(count * 64, 'x') +
                    " -->]>\r\n"
                    "<Doc xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n";
  for (size_t i = 0; i < count; ++i) {
    xml += "<item SOAP-ENV:actor=\"urn:another\" Id=\"i" + std::to_string(i) + "\">&m;";
    for (int k = 0; k < 40; ++k) xml += "value ";
    xml += "</item>\r\n";
  }
  return xml + "</Doc>";
}

std::vector<std::string> itemIds(size_t count) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < count; ++i) ids.push_back("i" + std::to_string(i));
  return ids;
}

// Twice the size may cost a little more than twice the work, never four times.
constexpr double kDoublingLimit = 2.6;

TEST(SignatureWork, SigningGrowsWithTheDocumentNotWithItsDepth) {
  for (const std::string_view behaviors : {"", "ebXmlTransform"}) {
    const auto signing = [&](size_t depth) {
      const std::string xml = nested(depth);
      const Ref<ClsXmlDSigGen> gen = signer({"o1"}, behaviors);
      std::optional<XString> signed_;
      const size_t spent = workOf([&] { signed_ = gen->CreateXmlDSig(xml); });
      EXPECT_TRUE(signed_) << behaviors;
      return static_cast<double>(spent);
    };
    const double once = signing(2000);
    EXPECT_LT(signing(4000) / once, kDoublingLimit) << behaviors;
  }
}

// With the ebXML transform, each reference takes out what is addressed to the next handler.
TEST(SignatureWork, ReferencesCostWhatTheirElementsHold) {
  for (const std::string_view behaviors : {"", "ebXmlTransform"}) {
    const auto signing = [&](size_t count) {
      const std::string xml = items(count);
      const Ref<ClsXmlDSigGen> gen = signer(itemIds(count), behaviors);
      std::optional<XString> signed_;
      const size_t spent = workOf([&] { signed_ = gen->CreateXmlDSig(xml); });
      EXPECT_TRUE(signed_) << behaviors;
      return std::make_pair(static_cast<double>(spent), signed_.value_or(XString{}).getUtf8());
    };
    // The work of loading and checking, and of the check alone.
    const auto verifying = [&](const std::string& signed_, std::string_view key, bool valid) {
      auto dsig = makeRef<ClsXmlDSig>();
      EXPECT_TRUE(dsig->SetHmacKey(key, "ascii"));
      bool verified = false;
      const size_t loading = workOf([&] { verified = dsig->LoadSignature(signed_); });
      const size_t checking = workOf([&] { verified = verified && dsig->VerifySignature(true); });
      EXPECT_EQ(verified, valid) << behaviors;
      return std::make_pair(static_cast<double>(loading + checking), static_cast<double>(checking));
    };
    const auto [signedOnce, once] = signing(1000);
    const auto [signedTwice, twice] = signing(2000);
    EXPECT_LT(signedTwice / signedOnce, kDoublingLimit) << behaviors;

    const auto [verifiedOnce, checkedOnce] = verifying(once, "a shared secret", true);
    const auto [verifiedTwice, checkedTwice] = verifying(twice, "a shared secret", true);
    EXPECT_LT(verifiedTwice / verifiedOnce, kDoublingLimit) << behaviors;
    // Made with another key, the signature fails before its references are digested.
    const auto [refused, checkRefused] = verifying(twice, "another secret", false);
    EXPECT_LT(refused / verifiedOnce, kDoublingLimit) << behaviors;
    EXPECT_LT(checkRefused, checkedTwice * 0.75) << behaviors;
  }
}

// What entities add to a document is bounded for the whole document, not for each of its references.
TEST(SignatureWork, EntitiesGrowTheDocumentByABoundedAmount) {
  std::string xml = "<!DOCTYPE Doc [<!ENTITY big \"" + std::string(100 << 10, 'x') + "\">]><Doc>";
  std::vector<std::string> ids;
  for (size_t i = 0; i < 700; ++i) {
    ids.push_back("i" + std::to_string(i));
    xml += "<item Id=\"" + ids.back() + "\">&big;</item>";
  }
  xml += "</Doc>";
  const Ref<ClsXmlDSigGen> gen = signer(ids);
  EXPECT_FALSE(gen->CreateXmlDSig(xml));
  EXPECT_NE(gen->get_LastErrorText().view().find("The DTD expands the document by too much."),
            std::string_view::npos);
  ids.resize(500);
  EXPECT_TRUE(signer(ids)->CreateXmlDSig(xml));
}

// A loop over the references of a loaded signature costs what they hold: each call about one reference reads
// the list of them that the load made, not SignedInfo again.
TEST(SignatureWork, EachReferenceCostsTheSameAtAnyCount) {
  const auto loaded = [](size_t count) {
    std::string xml = "<Doc>";
    for (size_t i = 0; i < count; ++i) xml += "<item Id=\"i" + std::to_string(i) + "\">value</item>";
    const std::optional<XString> signed_ = signer(itemIds(count))->CreateXmlDSig(xml + "</Doc>");
    EXPECT_TRUE(signed_);
    auto dsig = makeRef<ClsXmlDSig>();
    EXPECT_TRUE(dsig->LoadSignature(signed_.value_or(XString{})));
    EXPECT_EQ(dsig->get_NumReferences(), static_cast<int>(count));
    return dsig;
  };
  const std::function<bool(ClsXmlDSig&, int)> calls[] = {
      [](ClsXmlDSig& dsig, int i) { return dsig.get_NumReferences() > i; },
      [](ClsXmlDSig& dsig, int i) { return dsig.ReferenceUri(i) == XString{"#i" + std::to_string(i)}; },
      [](ClsXmlDSig& dsig, int i) { return !dsig.IsReferenceExternal(i); },
      [](ClsXmlDSig& dsig, int i) { return dsig.VerifyReferenceDigest(i); },
  };
  const Ref<ClsXmlDSig> once = loaded(2000);
  const Ref<ClsXmlDSig> twice = loaded(4000);
  for (size_t call = 0; call < std::size(calls); ++call) {
    const auto loop = [&](ClsXmlDSig& dsig) {
      const int count = dsig.get_NumReferences();
      return static_cast<double>(workOf([&] {
        for (int i = 0; i < count; ++i) EXPECT_TRUE(calls[call](dsig, i)) << call << " " << i;
      }));
    };
    // A call that allocates nothing does no work that counts here.
    EXPECT_LE(loop(*twice), kDoublingLimit * loop(*once)) << call;
  }
}

// A loop over the signatures of a document costs what they hold: a signature whose KeyInfo names a
// certificate by its subject or by a token's thumbprint finds it among the document's certificates and
// tokens, which are read once for the document and not again for each signature.
TEST(SignatureWork, EachSignatureCostsTheSameAtAnyCount) {
  test::TempFolder folder;
  const std::string der = test::runPeer(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=work -days 2 -keyout " +
      folder / "key" + " -outform DER -out " + folder / "cert 2>/dev/null && base64 -w0 " + folder / "cert");
  const std::string thumbprint =
      test::runPeer("openssl dgst -sha1 -binary " + folder / "cert" + " | base64 -w0");
  const std::string wsse =
      "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
  const auto loaded = [&](size_t count) {
    std::string xml =
        "<Doc xmlns:wsse=\"" + wsse + "\"><wsse:BinarySecurityToken>" + der + "</wsse:BinarySecurityToken>";
    for (size_t i = 0; i < count; ++i) {
      xml +=
          "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/><SignatureValue>AAAA"
          "</SignatureValue><KeyInfo><wsse:SecurityTokenReference><wsse:KeyIdentifier ValueType=\"#"
          "ThumbprintSHA1\">" +
          thumbprint +
          "</wsse:KeyIdentifier></wsse:SecurityTokenReference><X509Data><X509SubjectName>CN=work"
          "</X509SubjectName><X509Certificate>" +
          der + "</X509Certificate></X509Data></KeyInfo></Signature>";
    }
    auto dsig = makeRef<ClsXmlDSig>();
    EXPECT_TRUE(dsig->LoadSignature(xml + "</Doc>"));
    EXPECT_EQ(dsig->get_NumSignatures(), static_cast<int>(count));
    return dsig;
  };
  const std::function<bool(ClsXmlDSig&)> calls[] = {
      [](ClsXmlDSig& dsig) {
        ClsStringArray certs;
        return dsig.GetCerts(certs) && certs.get_Count() == 1;
      },
      [](ClsXmlDSig& dsig) { return static_cast<bool>(dsig.GetPublicKey()); },
  };
  const Ref<ClsXmlDSig> once = loaded(250);
  const Ref<ClsXmlDSig> twice = loaded(500);
  for (size_t call = 0; call < std::size(calls); ++call) {
    const auto loop = [&](ClsXmlDSig& dsig) {
      const int count = dsig.get_NumSignatures();
      return static_cast<double>(workOf([&] {
        for (int i = 0; i < count; ++i) {
          dsig.put_Selector(i);
          EXPECT_TRUE(calls[call](dsig)) << call << " " << i;
        }
      }));
    };
    EXPECT_LE(loop(*twice), kDoublingLimit * loop(*once)) << call;
  }
}

// A reference that is digested again, without the signatures that follow its own or with the other order of
// attributes, reads the same entities again: their growth counts once, so that a document within the cap
// verifies whichever attempt matches. Here the entities grow the document by about 36 MiB, over half the
// cap, and the first signature's digest matches once the second signature, appended after it, is taken out.
TEST(SignatureWork, AReferenceReadAgainCountsItsEntitiesOnce) {
  const std::string text(1000, 'x');
  std::string xml = "<!DOCTYPE Doc [<!ENTITY t \"" + text + "\">]><Doc><v>";
  for (int i = 0; i < 36000; ++i) xml += "&t;";
  xml += "</v></Doc>";
  for (int round = 0; round < 2; ++round) {
    const Ref<ClsXmlDSigGen> gen = signer({});
    EXPECT_TRUE(gen->AddSameDocRef("", "sha256", "C14N", "", ""));
    const std::optional<XString> signed_ = gen->CreateXmlDSig(xml);
    ASSERT_TRUE(signed_) << gen->get_LastErrorText().view();
    xml = signed_->getUtf8();
  }
  auto dsig = makeRef<ClsXmlDSig>();
  ASSERT_TRUE(dsig->LoadSignature(xml));
  ASSERT_TRUE(dsig->SetHmacKey("a shared secret", "ascii"));
  ASSERT_EQ(dsig->get_NumSignatures(), 2);
  for (int selector = 0; selector < 2; ++selector) {
    dsig->put_Selector(selector);
    EXPECT_TRUE(dsig->VerifySignature(true)) << selector << dsig->get_LastErrorText().view();
    EXPECT_TRUE(dsig->VerifyReferenceDigest(0)) << selector;
  }
}

// The growth that entities are allowed is counted in the bytes that they write, so that a document whose
// entities are written as several times their text ('"' in a value as "&quot;", '>' in text as "&gt;") is
// refused before it takes more memory than the cap, on every path that expands them.
TEST(SignatureWork, EntitiesAreRefusedBeforeTheyTakeMoreThanTheirCap) {
  constexpr size_t cap = size_t{64} << 20;
  const auto repeated = [](std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  const std::string quotes(20000, '"');
  // Entities m0 to m6, each standing for ten of the one below, m0 for `leaf`.
  const auto chain = [&](std::string_view leaf) {
    std::string dtd = "<!ENTITY m0 \"" + std::string{leaf} + "\">";
    for (int level = 1; level < 7; ++level)
      dtd += "<!ENTITY m" + std::to_string(level) + " \"" +
             repeated("&m" + std::to_string(level - 1) + ";", 10) + "\">";
    return dtd;
  };
  struct Shape {
    std::string_view name;
    std::string dtd;
    std::string body;
  };
  const Shape shapes[] = {
      {"quotes in a value", "<!ENTITY q '" + quotes + "'>", "<e v=\"" + repeated("&q;", 4000) + "\"/>"},
      {"quotes in an id", "<!ENTITY q '" + quotes + "'>", "<e Id=\"" + repeated("&q;", 4000) + "\"/>"},
      {"'>' in text", "<!ENTITY g \"" + std::string(100000, '>') + "\">",
       "<e>" + repeated("&g;", 1000) + "</e>"},
      {"quotes in a default", "<!ATTLIST e v CDATA '" + quotes + "'>", repeated("<e/>", 4000)},
      // Markup through entities, which is read as the elements it is: a small text for each of them.
      {"elements through nested entities", chain(repeated("<w/>", 10)), "<v>&m6;</v>"},
      {"elements with attributes through nested entities", chain(repeated("<w a='1' b='2'/>", 10)),
       "<v>&m6;</v>"},
  };
  const std::string signature =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#hmac-sha256\"/><Reference "
      "URI=\"#o1\"><DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue>AAAA</DigestValue></Reference>"
      "</SignedInfo><SignatureValue>AAAA</SignatureValue></Signature>";
  for (const Shape& shape : shapes) {
    const std::string document =
        "<!DOCTYPE Root [" + shape.dtd + "]><Root><Doc Id=\"o1\">" + shape.body + "</Doc>";
    const auto refused = [&](ClsBase& object, bool ok) {
      EXPECT_FALSE(ok) << shape.name;
      EXPECT_NE(object.get_LastErrorText().view().find("The DTD expands the document by too much."),
                std::string_view::npos)
          << shape.name;
    };
    const size_t canonicalising = peakOf([&] {
      auto dsig = makeRef<ClsXmlDSig>();
      refused(*dsig, dsig->CanonicalizeXml(document + "</Root>", "C14N", false).has_value());
    });
    const size_t signing = peakOf([&] {
      const Ref<ClsXmlDSigGen> gen = signer({"o1"});
      gen->put_SigLocation("Root");
      refused(*gen, gen->CreateXmlDSig(document + "</Root>").has_value());
    });
    const size_t verifying = peakOf([&] {
      auto dsig = makeRef<ClsXmlDSig>();
      refused(*dsig, dsig->LoadSignature(document + signature + "</Root>") && dsig->VerifyReferenceDigest(0));
    });
    for (const size_t spent : {canonicalising, signing, verifying}) EXPECT_LT(spent, 4 * cap) << shape.name;
  }
}

}  // namespace
}  // namespace quorvan
