#include "pki/x509/cls_csr.h"

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/split.h"
#include "crypto/hash/hash.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/x509/general_name_text.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view pemLabel = "CERTIFICATE REQUEST";

// Whole names only, so that a mistyped one fails rather than signing with whatever its letters hold. A
// known hash that a request is not signed with means SHA-256.
std::optional<HashId> hashNamed(std::string_view name, LogBase& log) {
  const HashId hash = _qvHash::hashIdFromWholeName(name);
  if (hash == HashId::Unknown) return log.fail("Unsupported hash algorithm.", "hashAlgorithm", name);
  return hash;
}

AsnTag stringTypeNamed(std::string_view name) {
  if (containsSubstringNoCase(name, "IA5")) return Tag::Ia5String;
  return containsSubstringNoCase(name, "Printable") ? Tag::PrintableString : Tag::Utf8String;
}

// The names that a requested extension lists, joined by commas.
std::optional<std::string> namesInExtension(const CertificationRequest& request, std::string_view oid) {
  for (const X509Extension& extension : request.getExtensions()) {
    if (extension.oid != oid) continue;

    std::vector<std::string> texts;
    for (const GeneralName& name : parseGeneralNames(extension.value).value_or(std::vector<GeneralName>{})) {
      if (std::string text = generalNameToText(name); !text.empty()) texts.push_back(std::move(text));
    }
    return join(texts, ",");
  }
  return std::nullopt;
}

}  // namespace

XString ClsCsr::getField(std::string_view oid) const {
  CritSecExitor lock{*this};
  return m_request.subject().getAttributeValue(oid).value_or("");
}

// The properties have valid OIDs, so only a value that the string type cannot hold is refused.
Refusal ClsCsr::setField(std::string_view oid, AsnTag stringType, std::string_view value) {
  CritSecExitor lock{*this};
  LogNull quiet;
  if (m_request.setSubjectAttribute(oid, stringType, value, quiet)) return {};
  return {stringType == Tag::Ia5String ? "The value has a character that IA5String (ASCII) lacks."
                                       : "The value has a character that PrintableString lacks."};
}

XString ClsCsr::get_HashAlgorithm() const {
  CritSecExitor lock{*this};
  return m_hashAlg;
}

void ClsCsr::put_HashAlgorithm(const XString& name) {
  CritSecExitor lock{*this};
  m_hashAlg = name;
}

XString ClsCsr::get_MgfHashAlg() const {
  CritSecExitor lock{*this};
  return m_mgfHashAlg;
}

void ClsCsr::put_MgfHashAlg(const XString& name) {
  CritSecExitor lock{*this};
  m_mgfHashAlg = name;
}

bool ClsCsr::SetSubjectField(const XString& oid, const XString& value, const XString& asnType) {
  MethodFrame call{*this, "SetSubjectField"};
  return call.finish(
      m_request.setSubjectAttribute(trimmed(oid), stringTypeNamed(asnType), value, call.log()));
}

std::optional<XString> ClsCsr::GetSubjectField(const XString& oid) {
  MethodFrame call{*this, "GetSubjectField"};
  auto value = m_request.subject().getAttributeValue(trimmed(oid));
  if (!value) {
    call.log().logInfo("Did not find the OID in the typical location.  Checking PKCS9 extensions...");
    value = namesInExtension(m_request, trimmed(oid));
  }
  return call.finish(std::move(value));
}

bool ClsCsr::AddSan(const XString& type, const XString& value) {
  MethodFrame call{*this, "AddSan"};
  m_sans.push_back({generalNameTypeFromText(type), value.getUtf8()});
  return call.finish(true);
}

bool ClsCsr::sign(const _qvPublicKey& key, LogBase& log) {
  const auto hash = hashNamed(m_hashAlg, log);
  const auto mgfHash = m_pssPadding && key.isRsa() ? hashNamed(m_mgfHashAlg, log) : HashId::Sha256;
  if (!hash || !mgfHash) return false;

  if (!m_sans.empty()) {
    DerWriter names;
    for (const auto& [type, value] : m_sans) {
      if (!writeGeneralName(names, type, value, log)) return false;
    }

    DerWriter extension;
    extension.sequence([&] { extension.raw(names.bytes()); });
    m_request.setExtension(oids::subjectAltName, extension.bytes());
  }
  return m_request.sign(key, {*hash, m_pssPadding, *mgfHash}, log);
}

bool ClsCsr::GenCsrBd(const ClsPrivateKey& key, ClsBinData& out) {
  MethodFrame call{*this, "GenCsrBd"};
  out.data().clear();
  if (!sign(key.key(), call.log())) return call.fail();

  out.data().append(m_request.getDer());
  return call.finish(true);
}

std::optional<XString> ClsCsr::GenCsrPem(const ClsPrivateKey& key) {
  MethodFrame call{*this, "GenCsrPem"};
  if (!sign(key.key(), call.log())) return call.fail();
  return call.finish(std::optional{PemCoder::derToPem(pemLabel, m_request.getDer())});
}

bool ClsCsr::LoadCsrPem(const XString& pem) {
  MethodFrame call{*this, "LoadCsrPem"};
  PemCoder blocks{pem};
  while (const auto block = blocks.next(call.log())) {
    if (!block->label.ends_with(pemLabel)) continue;

    auto request = CertificationRequest::parse(block->decodeBody(), call.log());
    if (request) m_request = std::move(*request);
    return call.finish(request.has_value());
  }
  return call.fail("The text holds no certificate request.");
}

bool ClsCsr::GetPublicKey(ClsPublicKey& out) {
  MethodFrame call{*this, "GetPublicKey"};
  auto key = m_request.getPublicKey(call.log());
  if (!key) return call.fail();

  out.setKey(std::move(*key));
  return call.finish(true);
}

bool ClsCsr::VerifyCsr() {
  MethodFrame call{*this, "VerifyCsr"};
  return call.storedVerdict(m_request.verifyCsr(call.log()));
}

}  // namespace quorvan
