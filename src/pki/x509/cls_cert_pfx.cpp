// `Cert` from and to PKCS#12.

#include "basics/cls_bin_data.h"
#include "pki/keys/key_files.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// The certificate of a PFX counts only with its own key, which may also lie in a key container.
Ref<Certificate> loadPfxData(ByteView bytes, std::string_view password, SystemCerts& repository,
                             LogBase& log) {
  Ref<Certificate> cert = repository.addPfxSource(bytes, password, log);
  if (!cert) return nullptr;

  const auto key = cert->getKeyForUse(log);
  if (!key) return log.fail("The PFX holds no private key.");
  if (!cert->matchesKey(*key, log)) {
    return log.fail("Cert's public key does not match the private key.", "subjectDN", cert->getSubjectDN());
  }
  return cert;
}

}  // namespace

bool ClsCert::LoadPfxData(ByteView bytes, const XString& password) {
  return load("LoadPfxData", [&](SystemCerts& repository, LogBase& log) {
    return loadPfxData(bytes, password, repository, log);
  });
}

bool ClsCert::LoadPfxBd(const ClsBinData& data, const XString& password) {
  return load("LoadPfxBd", [&](SystemCerts& repository, LogBase& log) {
    return loadPfxData(data.data(), password, repository, log);
  });
}

bool ClsCert::LoadPfxFile(const XString& path, const XString& password) {
  return load("LoadPfxFile", [&](SystemCerts& repository, LogBase& log) {
    const auto bytes = readKeyFile(path, log);
    return bytes ? loadPfxData(*bytes, password, repository, log) : nullptr;
  });
}

std::optional<DataBuffer> ClsCert::exportToPfx(std::string_view password, bool includeChain, LogBase& log) {
  log.logDataBool("includeCertChain", includeChain);
  if (!requireCertificate(log)) return std::nullopt;
  const auto key = m_cert->getKeyForExport(log);
  const auto chain = key ? chainOf(*this, includeChain, log) : std::nullopt;

  Pkcs12 pfx;
  if (!chain || !pfx.addPrivateKey({*key, {}}, *chain, log)) return std::nullopt;
  return pfx.pkcs12ToDb(password, log);
}

std::optional<DataBuffer> ClsCert::ExportToPfxData(const XString& password, bool includeChain) {
  MethodFrame call{*this, "ExportToPfxData"};
  return call.finish(exportToPfx(password, includeChain, call.log()));
}

bool ClsCert::ExportToPfxBd(const XString& password, bool includeChain, ClsBinData& out) {
  MethodFrame call{*this, "ExportToPfxBd"};
  const auto pfx = exportToPfx(password, includeChain, call.log());
  out.data().clear();
  if (pfx) out.data().append(*pfx);
  return call.finish(pfx.has_value());
}

bool ClsCert::ExportToPfxFile(const XString& path, const XString& password, bool includeChain) {
  MethodFrame call{*this, "ExportToPfxFile"};
  const auto pfx = exportToPfx(password, includeChain, call.log());
  return call.finish(pfx && writePrivateKeyFile(path, *pfx, call.log()));
}

}  // namespace quorvan
