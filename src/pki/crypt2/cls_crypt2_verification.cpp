// Verifying CMS signatures, and asking who made the last one.
#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "files/io/memory_source.h"
#include "files/time/sys_time.h"
#include "pki/cms/pkcs7.h"
#include "pki/crypt2/cls_crypt2.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// What lies between the markers of a PEM block, or all of a text without one.
std::string_view withoutArmor(std::string_view text) {
  const auto block = getBetween(text, "-----BEGIN PKCS7-----", "-----END PKCS7-----");
  return block ? *block : getBetween(text, "-----BEGIN CMS-----", "-----END CMS-----").value_or(text);
}

// The bytes as they are, unless they are text. Any real message has a length in the long form near its start.
DataBuffer decodeIfBase64(ByteView bytes, const std::string& what, LogBase& log) {
  constexpr size_t sampleSize = 20'000;
  const ByteView sample = bytes.first(std::min(bytes.size(), sampleSize));

  DataBuffer der;
  if (sample.empty() || std::ranges::any_of(sample, [](uint8_t byte) { return byte >= 0x80; })) {
    der.borrowData(bytes);
    return der;
  }

  log.logInfo(what + " contains only 7bit bytes, perhaps this is Base64 encoded data?");
  der = ContentCoding::decodeBase64(withoutArmor(asText(bytes)));
  log.logDataLong("NumBytesAfterBase64Decoding", std::ssize(der));
  return der;
}

std::optional<DataBuffer> ifVerified(Partial<std::optional<DataBuffer>> result) {
  return result ? std::move(result.value) : std::nullopt;
}

Partial<DataBuffer> orEmpty(Partial<std::optional<DataBuffer>> result) {
  return {std::move(result.value).value_or(DataBuffer{}), result.succeeded};
}

}  // namespace

bool ClsCrypt2::VerifyBytes(ByteView data, ByteView signature) {
  MethodFrame call{*this, "VerifyBytes"};
  return call.verdict(verifyDetached(lent(data), lent(signature), call.log()));
}

bool ClsCrypt2::VerifyBytesENC(ByteView data, const XString& encodedSignature) {
  MethodFrame call{*this, "VerifyBytesENC"};
  return call.verdict(verifyDetached(lent(data), fromEncoded(encodedSignature, call.log()), call.log()));
}

bool ClsCrypt2::VerifyString(const XString& text, ByteView signature) {
  MethodFrame call{*this, "VerifyString"};
  return call.verdict(verifyDetached(fromText(text, call.log()), lent(signature), call.log()));
}

bool ClsCrypt2::VerifyStringENC(const XString& text, const XString& encodedSignature) {
  MethodFrame call{*this, "VerifyStringENC"};
  return call.verdict(
      verifyDetached(fromText(text, call.log()), fromEncoded(encodedSignature, call.log()), call.log()));
}

bool ClsCrypt2::VerifySbENC(const ClsStringBuilder& text, const XString& encodedSignature) {
  MethodFrame call{*this, "VerifySbENC"};
  return call.storedVerdict(verifyDetached(fromText(text.view(), call.log()),
                                           fromEncoded(encodedSignature, call.log()), call.log()));
}

bool ClsCrypt2::VerifyBdENC(const ClsBinData& data, const XString& encodedSignature) {
  MethodFrame call{*this, "VerifyBdENC"};
  return call.storedVerdict(
      verifyDetached(lent(data.data()), fromEncoded(encodedSignature, call.log()), call.log()));
}

bool ClsCrypt2::VerifyDetachedSignature(const XString& inFile, const XString& sigFile) {
  MethodFrame call{*this, "VerifyDetachedSignature"};
  return call.verdict(verifyDetachedFile(inFile, FileSys::readEntireFile(sigFile, call.log()), call.log()));
}

bool ClsCrypt2::VerifyP7S(const XString& inFile, const XString& p7sFile) {
  MethodFrame call{*this, "VerifyP7S"};
  const Bytes file = FileSys::readEntireFile(p7sFile, call.log());
  const Bytes signature = file ? Bytes{decodeIfBase64(*file, "Signature file", call.log())} : std::nullopt;
  return call.verdict(verifyDetachedFile(inFile, signature, call.log()));
}

bool ClsCrypt2::VerifyP7M(const XString& p7mPath, const XString& destPath) {
  MethodFrame call{*this, "VerifyP7M"};
  const Extracted content = verifyOpaque(FileSys::readEntireFile(p7mPath, call.log()), call.log());
  if (!content.checked) return call.fail();
  if (content.value && !FileSys::writeEntireFile(destPath, *content.value, call.log())) return call.fail();
  return call.verdict(content.succeeded);
}

Partial<DataBuffer> ClsCrypt2::OpaqueVerifyBytes(ByteView signedData) {
  MethodFrame call{*this, "OpaqueVerifyBytes"};
  return call.finish(orEmpty(verifyOpaque(lent(signedData), call.log())));
}

Partial<DataBuffer> ClsCrypt2::OpaqueVerifyBytesENC(const XString& encodedSignedData) {
  MethodFrame call{*this, "OpaqueVerifyBytesENC"};
  return call.finish(
      orEmpty(verifyOpaque(fromEncoded(withoutArmor(encodedSignedData), call.log()), call.log())));
}

ClsCrypt2::Text ClsCrypt2::OpaqueVerifyString(ByteView signedData) {
  MethodFrame call{*this, "OpaqueVerifyString"};
  return call.finish(toText(ifVerified(verifyOpaque(lent(signedData), call.log())), call.log()));
}

ClsCrypt2::Text ClsCrypt2::OpaqueVerifyStringENC(const XString& encodedSignedData) {
  MethodFrame call{*this, "OpaqueVerifyStringENC"};
  const Bytes message = fromEncoded(withoutArmor(encodedSignedData), call.log());
  return call.finish(toText(ifVerified(verifyOpaque(message, call.log())), call.log()));
}

bool ClsCrypt2::OpaqueVerifyBd(ClsBinData& signedData) {
  MethodFrame call{*this, "OpaqueVerifyBd"};
  Extracted content = verifyOpaque(lent(signedData.data()), call.log());
  if (content.value) signedData.data() = std::move(*content.value);
  if (!content.checked) return call.fail();
  return call.storedVerdict(content.succeeded);
}

Ref<ClsCert> ClsCrypt2::GetSignerCert(int index) {
  MethodFrame call{*this, "GetSignerCert"};
  return call.finish(
      ClsCert::createFromCert(getSignerCert(index, call.log()), call.log(), &getSystemCerts()));
}

Ref<ClsCert> ClsCrypt2::GetLastCert() {
  MethodFrame call{*this, "GetLastCert"};
  return call.finish(ClsCert::createFromCert(getSignerCert(0, call.log()), call.log(), &getSystemCerts()));
}

Ref<ClsCertChain> ClsCrypt2::GetSignerCertChain(int index) {
  MethodFrame call{*this, "GetSignerCertChain"};
  const Ref<Certificate> cert = getSignerCert(index, call.log());
  if (!cert) return call.fail("No signer cert at the given index.");
  return call.finish(ClsCertChain::constructCertChain(cert, getSystemCerts(),
                                                      ClsCertChain::Reach::AsFarAsKnown, call.log()));
}

bool ClsCrypt2::HasSignatureSigningTime(int index) {
  LightFrame call{*this, "HasSignatureSigningTime"};
  const bool hasTime = getSigningTime(index, call.log()).has_value();
  call.log().logDataBool("hasSignatureTimestamp", hasTime);
  return hasTime;
}

ClsCrypt2::Text ClsCrypt2::GetSignatureSigningTimeStr(int index) {
  MethodFrame call{*this, "GetSignatureSigningTimeStr"};
  const std::optional<int64_t> time = getSigningTime(index, call.log());
  if (!time) return call.fail();
  return call.finish(Text{QuorvanSysTime::fromUnixTime(*time).getRfc822String()});
}

bool ClsCrypt2::GetSignedAttributes(int signerIndex, const ClsBinData& cmsData, ClsStringBuilder& json) {
  MethodFrame call{*this, "GetSignedAttributes"};
  const auto text = getSignedAttributes(signerIndex, cmsData.data(), call.log());
  if (text) json.append(*text);
  return call.finish(text.has_value());
}

std::optional<bool> ClsCrypt2::verifyDetached(const Bytes& data, const Bytes& signature, LogBase& log) {
  clearLastSigningCertInfo();
  if (!data || !signature) return std::nullopt;
  _qvMemoryDataSource source{data->view()};
  return verifySource(source, *signature, log);
}

std::optional<bool> ClsCrypt2::verifyDetachedFile(std::string_view path, const Bytes& signature,
                                                  LogBase& log) {
  clearLastSigningCertInfo();
  _qvFileDataSource source;
  if (!signature || !source.openDataSourceFile(path, log)) return std::nullopt;
  return verifySource(source, *signature, log);
}

std::optional<bool> ClsCrypt2::verifySource(_qvDataSource& source, ByteView signature, LogBase& log) {
  if (signature.empty()) {
    log.logError("Signature is empty");
    return std::nullopt;
  }
  const auto message = Pkcs7::loadSignedData(signature, Pkcs7::SignedForm::Detached, log);
  if (!message) return std::nullopt;
  return setLastSigningCertInfo(
      verifyDetachedSignature(*message, source, verifyOptions(), getSystemCerts(), log), log);
}

ClsCrypt2::Extracted ClsCrypt2::verifyOpaque(const Bytes& signedData, LogBase& log) {
  clearLastSigningCertInfo();
  if (signedData && signedData->empty()) log.logError("No input data to verify");
  if (!signedData || signedData->empty()) return {};

  const DataBuffer der = decodeIfBase64(*signedData, "Input file", log);
  auto message = Pkcs7::loadSignedData(der, Pkcs7::SignedForm::Opaque, log);
  if (!message) return {};

  const bool verified =
      setLastSigningCertInfo(verifyOpaqueSignature(*message, verifyOptions(), getSystemCerts(), log), log);
  if (!verified) log.logError("Failed to verify opaque signature.");
  if (!verified && !log.hasOption("CMS_ALWAYS_EXTRACT")) return {{}, true};
  return {{message->content.take(), verified}, true};
}

}  // namespace quorvan
