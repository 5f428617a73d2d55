#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "docmodel/json/json_emitter.h"
#include "docmodel/json/json_parser.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert_chain.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view noKeyOpens = "The password opens none of the keys.";

void addKid(JsonObject& jwk, std::string_view alias) {
  if (!alias.empty()) jwk.append("kid", JsonValue::string(alias));
}

void addX5c(JsonObject& jwk, const CertList& chain) {
  JsonArray& certs = *jwk.append("x5c", JsonValue::array()).asArray();
  for (const Ref<Certificate>& cert : chain)
    certs.append(JsonValue::string(ContentCoding::encodeBase64(cert->getDer())));
}

JsonValue jwkOfSecretKey(const SecretKey& key, std::string_view alias) {
  JsonValue value = JsonValue::object();
  JsonObject& jwk = *value.asObject();
  jwk.append("kty", JsonValue::string("oct"));
  jwk.append("alg", JsonValue::string(key.algorithm));
  jwk.append("k", JsonValue::string(ContentCoding::encodeBase64UrlUnpadded(key.bytes)));
  addKid(jwk, alias);
  return value;
}

}  // namespace

std::vector<ClsJavaKeyStore::OpenedKey> ClsJavaKeyStore::openKeys(Text password, LogBase& log) const {
  std::vector<OpenedKey> opened;
  LogNull quiet;
  for (const JksPrivateKey& entry : m_file.privateKeys) {
    std::optional<_qvPublicKey> key = openKey(entry, password, quiet);
    std::optional<CertList> chain = key ? parseChain(entry, log) : std::nullopt;
    if (chain) {
      opened.push_back({entry.alias, std::move(*key), std::move(*chain)});
    } else {
      log.logData("skippedPrivateKey", entry.alias);
    }
  }
  return opened;
}

Ref<ClsPem> ClsJavaKeyStore::ToPem(Text password) {
  MethodFrame call{*this, "ToPem"};
  const std::vector<OpenedKey> keys = openKeys(password, call.log());
  if (keys.empty() && !m_file.privateKeys.empty()) return call.fail(noKeyOpens);
  const std::optional<CertList> trusted = getTrustedCerts(call.log());
  if (!trusted) return call.fail();

  const auto pem = makeRef<ClsPem>();
  for (const OpenedKey& each : keys) pem->addPrivateKey2(each.key, each.chain);
  for (const Ref<Certificate>& cert : *trusted) pem->addCertificate(*cert);
  return call.finish(pem);
}

Ref<ClsPfx> ClsJavaKeyStore::ToPfx(Text password) {
  MethodFrame call{*this, "ToPfx"};
  const std::vector<OpenedKey> keys = openKeys(password, call.log());
  if (keys.empty() && !m_file.privateKeys.empty()) return call.fail(noKeyOpens);
  const std::optional<CertList> trusted = getTrustedCerts(call.log());
  if (!trusted) return call.fail();

  const auto pfx = makeRef<ClsPfx>();
  for (const OpenedKey& each : keys) {
    if (!pfx->addPfxPrivateKey({each.key}, each.chain, call.log())) return call.fail();
  }
  for (const Ref<Certificate>& cert : *trusted) pfx->addCertificate(*cert, call.log());
  return call.finish(pfx);
}

bool ClsJavaKeyStore::ToJwkSet(Text password, ClsStringBuilder& out) {
  MethodFrame call{*this, "ToJwkSet"};
  LogBase& log = call.log();
  const JsonValue set = JsonValue::object();
  JsonArray& keys = *set.asObject()->append("keys", JsonValue::array()).asArray();

  for (const OpenedKey& each : openKeys(password, log)) {
    const std::optional<std::string> text = each.key.toPrivKeyJwk(log);
    std::optional<JsonValue> jwk = text ? parseJsonObject(*text, log) : std::nullopt;
    if (!jwk) return call.fail();

    addKid(*jwk->asObject(), each.alias);
    addX5c(*jwk->asObject(), each.chain);
    keys.append(std::move(*jwk));
  }

  LogNull quiet;
  for (const JksSecretKey& entry : m_file.secretKeys) {
    if (const std::optional<SecretKey> key = entry.sealed.unsealKey(password, quiet)) {
      keys.append(jwkOfSecretKey(*key, entry.alias));
    } else {
      log.logData("skippedSecretKey", entry.alias);
    }
  }
  if (keys.size() == 0 && !(m_file.privateKeys.empty() && m_file.secretKeys.empty()))
    return call.fail(noKeyOpens);

  out.append(emitJson(*set.asObject()));
  return call.finish(true);
}

bool ClsJavaKeyStore::LoadJwkSet(Text password, const ClsJsonObject& set) {
  MethodFrame call{*this, "LoadJwkSet"};
  unload();

  const int count = set.sizeOfArray("keys");
  for (int index = 0; index < count; ++index) {
    const Ref<ClsJsonObject> jwk = set.objectOf("keys[" + std::to_string(index) + ']');
    if (jwk && addJwk(*jwk, password, call.log())) continue;

    // All or nothing: the keys before the one that failed go too, as the release on failure says.
    unload();
    call.log().logDataLong("index", index);
    return call.fail(jwk ? "" : "Failed to get key at index.");
  }
  return call.finish(true);
}

bool ClsJavaKeyStore::addJwk(const ClsJsonObject& jwk, Text password, LogBase& log) {
  const auto member = [&](Text name) { return jwk.sbOfPathUtf8(name).value_or(""); };
  const std::string type = member("kty");
  const std::string alias = toLowerAscii(member("kid"));

  if (equalsIgnoreCase(type, "oct")) {
    SecretKey key{member("alg")};
    ContentCoding::decodeBase64Url(member("k"), key.bytes);
    return addSecretKey(key, alias, password, log) || log.fail("Failed to load symmetric key.");
  }
  if (!equalsIgnoreCase(type, "EC") && !equalsIgnoreCase(type, "RSA")) {
    return log.fail("The type of the key is not supported.", "unsupportedKeyType", type);
  }

  _qvPublicKey key;
  CertList chain;
  const std::optional<JsonValue> copy = jwk.snapshot(log);
  if (!copy || !key.loadAnyJwk(copy->text(), log) || !key.isPrivateKey())
    return log.fail("Failed to load Nth JWK");
  if (!loadX5C(jwk, chain, log)) return log.fail("Failed to load x5c cert chain");
  if (!addPrivateKey2(key, chain, alias, password, log))
    return log.fail("Failed to load EC or RSA private key.");

  addCertificateEntry(*chain.front(), toLowerAscii(chain.front()->getSubjectDN()));
  return true;
}

}  // namespace quorvan
