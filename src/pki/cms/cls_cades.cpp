/*
 * Holds the settings that CMS operations share and answers questions drawn from them. An encoding
 * choice can come from the CmsOptions object, from options the log carries, from a global setting
 * or from the text of a policy URI or attribute list. The answers are worked out on each call, so
 * a changed setting counts from the next question on. Apart from that state, getSignedAttributes
 * parses a message and builds its JSON text by hand, with titles from a fixed table.
 */
#include "pki/cms/cls_cades.h"

#include <algorithm>

#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/pkcs7.h"
#include "runtime/settings.h"

namespace quorvan {
namespace {

// The JSON reader gives "signingTime" the value behind the next colon, and the message digest is always
// added.
constexpr std::string_view defaultSigningAttributes =
    R"({ "contentType": 1, "signingTime", "messageDigest": 1 })";

// Brazil's signature profile has encoding rules of its own.
constexpr std::string_view icpBrasil = "icpbrasil";

struct AttributeTitle {
  std::string_view oid;
  std::string_view title;
};

constexpr AttributeTitle attributeTitles[] = {
    {"1.2.840.113549.1.9.1", "Email Address"},
    {"1.2.840.113549.1.9.2", "PKCS8 Unstructured Name"},
    {oids::contentType, "Content Type"},
    {oids::messageDigest, "Message Digest"},
    {oids::signingTime, "Signing Time"},
    {"1.2.840.113549.1.9.6", "Counter Signature"},
    {"1.2.840.113549.1.9.7", "Challenge Password"},
    {"1.2.840.113549.1.9.8", "PKCS9 Unstructured Address"},
    {"1.2.840.113549.1.9.9", "Extended Certificate Attributes"},
    {"1.2.840.113549.1.9.13", "Signing Description"},
    {"1.2.840.113549.1.9.14", "PKCS9 Extension Request"},
    {oids::smimeCapabilities, "S/MIME Capabilities"},
    {"1.2.840.113549.1.9.16", "S/MIME Object Identifier Registry"},
    {"1.2.840.113549.1.9.20", "Friendly Name"},
    {"1.2.840.113549.1.9.21", "Local Key ID"},
    {"1.2.840.113549.1.9.22", "Cert Types"},
    {"1.2.840.113549.1.9.23", "CRL Types"},
    {"1.2.840.113549.1.9.16.2.1", "Receipt Request"},
    {"1.2.840.113549.1.9.16.2.2", "Security Label"},
    {"1.2.840.113549.1.9.16.2.3", "ML Expansion History"},
    {oids::signingCertificate, "Signing Certificate"},
    {oids::timestampToken, "id-aa-timeStampToken"},
    {oids::signingCertificateV2, "Signing Certificate V2"},
};

// An identifier that the table lacks still gets an entry, only without the name member. The text
// has no comma or line end after its closing brace; the caller adds those.
std::string describeAttribute(const std::string& oid) {
  std::string json = "    {\r\n      \"oid\": \"" + oid + '"';
  const auto* known = std::ranges::find(attributeTitles, oid, &AttributeTitle::oid);
  if (known != std::end(attributeTitles)) json += ",\r\n      \"name\": \"" + std::string{known->title} + '"';
  return json + "\r\n    }";
}

}  // namespace

_clsCades::_clsCades() {
  m_signingAttributes.setFromUtf8(defaultSigningAttributes);
}

_clsCades::~_clsCades() = default;

XString _clsCades::get_CmsOptions() const {
  LogNull quiet;
  return m_cmsOptions ? m_cmsOptions->emit(quiet).value_or("") : "";
}

void _clsCades::put_CmsOptions(const XString& value) {
  // The old options are dropped first, so a blank value leaves none: the getter then returns empty
  // text and hasCmsOption says false for each name.
  m_cmsOptions = nullptr;
  if (trimmed(value).empty()) return;

  // A text that is cut short reads back as an empty object.
  LogNull quiet;
  m_cmsOptions = makeRef<ClsJsonObject>();
  if (!m_cmsOptions->loadJson(value, quiet)) m_cmsOptions->clearJson();
  m_cmsOptions->put_EmitCompact(false);
}

bool _clsCades::hasIcpBrasilPolicy() const {
  // The search heeds case and takes the word anywhere in the text, so "ICPBrasil" is not a match.
  return m_policyUri.view().find(icpBrasil) != std::string_view::npos;
}

bool _clsCades::signingAttrsHaveIcpBrasil() const {
  return m_signingAttributes.view().find(icpBrasil) != std::string_view::npos;
}

bool _clsCades::useConstructedOctets(const LogBase& log) const {
  // One of the four sources is enough; none of them can switch the encoding off again.
  return hasCmsOption("ConstructedOctets") || log.hasOption("UseConstructedOctets") ||
         QvSettings::usePkcsConstructedEncoding || signingAttrsHaveIcpBrasil();
}

bool _clsCades::includeAlgIdNull(const LogBase& log) const {
  return !hasCmsOption("OmitAlgorithmIdNull") && !log.hasOption("OmitAlgorithmIdNull") &&
         !hasIcpBrasilPolicy();
}

std::string_view _clsCades::signedContentType() const {
  return hasCmsOption("DigestData") ? oids::digestedData : oids::pkcs7Data;
}

bool _clsCades::hasCmsOption(std::string_view name) const {
  return m_cmsOptions && m_cmsOptions->boolOf(name);
}

std::optional<std::string> _clsCades::getSignedAttributes(int signerIndex, ByteView der, LogBase& log) {
  const auto message = Pkcs7::loadSignedData(der, Pkcs7::SignedForm::Opaque, log);
  if (!message) return std::nullopt;

  log.logDataLong("numSigners", std::ssize(message->signerInfos));
  // With two signers, 0 and 1 are valid; -1 would pass the upper test alone.
  if (signerIndex < 0 || signerIndex >= std::ssize(message->signerInfos))
    return log.fail("signerIndex out of range", "signerIndex", signerIndex);

  const std::vector<CmsAttribute>& attributes = message->signerInfos[signerIndex].signedAttrs;
  // An empty list is no failure: the result is then an object with an empty array.
  if (attributes.empty()) log.logInfo("No authenticated attributes");

  std::string json = "{\r\n  \"signedAttributes\": [\r\n";
  // The last attribute is known by its address, so the loop must bind a reference; a copy would
  // not match and would leave a trailing comma.
  for (const CmsAttribute& attribute : attributes)
    json += describeAttribute(attribute.oid) + (&attribute == &attributes.back() ? "\r\n" : ",\r\n");
  return json + "  ]\r\n}";
}

}  // namespace quorvan
