#include <algorithm>

#include "basics/cls_bin_data.h"
#include "crypto/hash/hash.h"
#include "pki/pubkey/cls_rsa.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Whole names only: a mistyped one must not quietly sign with SHA-1, nor "sha512/256" with SHA-512.
std::optional<HashId> hashNamed(std::string_view name, LogBase& log) {
  const HashId hash = _qvHash::hashIdFromWholeName(name);
  if (!_qvHash::hasDigest(hash)) return log.fail("Unsupported hash algorithm.", "hashAlgorithm", name);
  return hash;
}

}  // namespace

ClsRsa::Operation ClsRsa::encrypting(bool usePrivateKey) const {
  return [this, usePrivateKey](ByteView data, LogBase& log) {
    if (usePrivateKey) return reordered(Rsa2::signSslSig(data, rsaKey(), log));
    const auto padding = encryptionPadding(log);
    return padding ? reordered(Rsa2::encryptWithPadding(data, *padding, rsaKey(), log)) : std::nullopt;
  };
}

ClsRsa::Operation ClsRsa::decrypting(bool usePrivateKey) const {
  return [this, usePrivateKey](ByteView ciphertext, LogBase& log) {
    const DataBuffer block = reordered(ciphertext);
    if (m_noUnpad)
      return (usePrivateKey ? Rsa2::privateOperation : Rsa2::publicOperation)(block, rsaKey(), log);
    if (usePrivateKey) {
      const auto padding = encryptionPadding(log);
      return padding ? Rsa2::decryptWithPadding(block, *padding, rsaKey(), log) : std::nullopt;
    }
    return Rsa2::unsignSslSig(block, rsaKey(), log);
  };
}

ClsRsa::Operation ClsRsa::recovering() const {
  return [this](ByteView signature, LogBase& log) {
    return Rsa2::unsignSslSig(reordered(signature), rsaKey(), log);
  };
}

ClsRsa::Operation ClsRsa::signing(Subject subject, std::string_view hashName) const {
  return [this, subject, hashName](ByteView input, LogBase& log) -> Bytes {
    const auto hash = hashNamed(hashName, log);
    const auto padding = hash ? signaturePadding(*hash, log) : std::nullopt;
    const Bytes digest = padding ? digestOf(subject, input, *hash, log) : std::nullopt;
    if (!digest) return std::nullopt;
    return reordered(Rsa2::padAndSignHash(*digest, *padding, rsaKey(), log));
  };
}

bool ClsRsa::verify(std::string_view method, Subject subject, const Input& input, std::string_view hashName,
                    const Input& signature, bool stored) {
  MethodFrame call{*this, method};
  LogBase& log = call.log();
  const auto hash = hashNamed(hashName, log);
  const auto padding = hash ? signaturePadding(*hash, log) : std::nullopt;
  const Bytes inputBytes = read(input, log);
  const Bytes block = reordered(read(signature, log));
  if (!hasKey(log) || !padding || !inputBytes || !block) return call.fail();

  const Bytes digest = digestOf(subject, *inputBytes, *hash, log);
  if (!digest) return call.fail();
  const bool matches = Rsa2::verifyHash(*block, *digest, *padding, rsaKey(), log) == SignatureCheck::Valid;
  return stored ? call.storedVerdict(matches) : call.verdict(matches);
}

ClsRsa::Bytes ClsRsa::read(const Input& input, LogBase& log) {
  if (input.form == Input::Form::InCharset)
    return stringToCharsetBytes(textCharset(), asText(input.argument), log);
  if (input.form == Input::Form::Encoded) return m_encoding.decode(asText(input.argument), log);

  DataBuffer borrowed;
  borrowed.borrowData(input.argument);
  return borrowed;
}

ClsRsa::Bytes ClsRsa::run(const Input& input, const Operation& operation, LogBase& log) {
  const Bytes bytes = hasKey(log) ? read(input, log) : std::nullopt;
  return bytes ? operation(*bytes, log) : std::nullopt;
}

ClsRsa::Bytes ClsRsa::toBytes(std::string_view method, const Input& input, const Operation& operation) {
  MethodFrame call{*this, method};
  return call.finish(run(input, operation, call.log()));
}

std::optional<XString> ClsRsa::toEncoded(std::string_view method, const Input& input,
                                         const Operation& operation) {
  MethodFrame call{*this, method};
  const Bytes result = call.finish(run(input, operation, call.log()));
  if (!result) return std::nullopt;
  return m_encoding.encode(*result);
}

std::optional<XString> ClsRsa::toText(std::string_view method, const Input& input,
                                      const Operation& operation) {
  MethodFrame call{*this, method};
  const Bytes result = run(input, operation, call.log());
  if (!result) return call.fail();
  return call.finish(charsetBytesToText(textCharset(), *result, call.log()));
}

bool ClsRsa::toBinData(std::string_view method, const ClsBinData& from, const Operation& operation,
                       ClsBinData& to) {
  Bytes result = toBytes(method, asGiven(from.data()), operation);
  if (result) to.data() = std::move(*result);
  return result.has_value();
}

ClsRsa::Bytes ClsRsa::digestOf(Subject subject, ByteView input, HashId hash, LogBase& log) {
  if (subject == Subject::Hash) return DataBuffer{input};

  DataBuffer digest;
  if (!_qvHash::doHashToDb(input, hash, digest)) return log.fail("Failed to hash the data.");
  return digest;
}

std::optional<RsaEncryptionPadding> ClsRsa::encryptionPadding(LogBase& log) const {
  if (!m_oaepPadding) return RsaEncryptionPadding::pkcs1();
  const auto hash = hashNamed(m_oaepHash.getUtf8(), log);
  const auto mgfHash = hash ? hashNamed(m_oaepMgfHash.getUtf8(), log) : std::nullopt;
  if (!mgfHash) return std::nullopt;
  return RsaEncryptionPadding::oaep(*hash, *mgfHash);
}

std::optional<RsaSignaturePadding> ClsRsa::signaturePadding(HashId hash, LogBase& log) const {
  if (!m_oaepPadding) return RsaSignaturePadding::pkcs1(hash);
  const auto mgfHash = hashNamed(m_oaepMgfHash.getUtf8(), log);
  if (!mgfHash) return std::nullopt;
  return RsaSignaturePadding::pss(hash, *mgfHash, m_pssSaltLen);
}

DataBuffer ClsRsa::reordered(ByteView block) const {
  DataBuffer copy{block};
  if (m_littleEndian) std::reverse(copy.begin(), copy.end());
  return copy;
}

}  // namespace quorvan
