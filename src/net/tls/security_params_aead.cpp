// Records under GCM and ChaCha20-Poly1305 (RFC 5288, RFC 7905, RFC 8446 5.2).
#include "core/byte_reader.h"
#include "crypto/cipher/aead.h"
#include "net/tls/security_params.h"

namespace quorvan::tls {
namespace {

using Nonce = std::array<uint8_t, 12>;

class AeadParams : public TlsSecurityParams {
public:
  AeadParams(const BulkCipher& cipher, const TrafficKeys& keys)
      : m_aead{cipher.mode == RecordMode::Gcm ? Aead::aesGcm(keys.key) : Aead::chaCha20Poly1305(keys.key)} {
    copyBytes(keys.iv, m_fixedIv.data());
  }

protected:
  // The four-byte salt of GCM in TLS 1.2 is followed by zeros here, so one rule serves all.
  Nonce nonceFor(uint64_t counter) const {
    Nonce nonce = m_fixedIv;
    storeBe64(&nonce[4], loadBe64(&nonce[4]) ^ counter);
    return nonce;
  }

  // `sealed` ends with the tag.
  bool openInto(const Nonce& nonce, ByteView additionalData, ByteView sealed, DataBuffer& out) {
    const size_t size = sealed.size() - Aead::tagSize;
    if (m_aead->open(nonce, additionalData, sealed.first(size), sealed.subspan(size),
                     out.extend(size).data())) {
      return true;
    }
    out.shorten(size);
    return false;
  }

  const std::unique_ptr<Aead> m_aead;

private:
  Nonce m_fixedIv{};
};

class Tls12AeadParams final : public AeadParams {
public:
  Tls12AeadParams(const BulkCipher& cipher, const TrafficKeys& keys)
      : AeadParams{cipher, keys}, m_explicitNonceSize{sizeof(Nonce) - cipher.ivSize} {}

  bool seal(RecordHeader header, ByteView payload, DataBuffer& out, LogBase&) override {
    const uint64_t sequence = m_sequence++;
    out.append(encodeRecordHeader(header, m_explicitNonceSize + payload.size() + Aead::tagSize));
    if (m_explicitNonceSize != 0) storeBe64(out.extend(m_explicitNonceSize).data(), sequence);

    const Aead::Tag tag = m_aead->seal(nonceFor(sequence), pseudoHeader(sequence, header, payload.size()),
                                       payload, out.extend(payload.size()).data());
    out.append(tag);
    return true;
  }

  std::optional<ContentType> open(RecordHeader header, ByteView fragment, DataBuffer& out,
                                  LogBase&) override {
    const uint64_t sequence = m_sequence++;
    ByteReader in{fragment};
    const uint64_t counter = m_explicitNonceSize != 0 ? in.u64() : sequence;
    const ByteView sealed = in.rest();
    if (sealed.size() < Aead::tagSize) return std::nullopt;

    const auto additionalData = pseudoHeader(sequence, header, sealed.size() - Aead::tagSize);
    if (!openInto(nonceFor(counter), additionalData, sealed, out)) return std::nullopt;
    return header.type;
  }

private:
  const size_t m_explicitNonceSize;
};

class Tls13Params final : public AeadParams {
public:
  using AeadParams::AeadParams;

  bool seal(RecordHeader header, ByteView payload, DataBuffer& out, LogBase&) override {
    const size_t innerSize = payload.size() + 1;
    const auto outerHeader =
        encodeRecordHeader({ContentType::ApplicationData, Version::Tls12}, innerSize + Aead::tagSize);
    out.append(outerHeader);
    const MutableBytes inner = out.extend(innerSize);

    // Only the last, broken block is copied, to put the type behind it.
    const size_t wholeBlocks = payload.size() - payload.size() % cipherBlockMultiple;
    const MutableBytes tail = inner.subspan(wholeBlocks);
    copyBytes(payload.subspan(wholeBlocks), tail.data());
    tail.back() = code(header.type);

    m_aead->start(nonceFor(m_sequence++), outerHeader);
    m_aead->encrypt(payload.first(wholeBlocks), inner.data());
    m_aead->encrypt(tail, tail.data());
    out.append(m_aead->finish());
    return true;
  }

  std::optional<ContentType> open(RecordHeader header, ByteView fragment, DataBuffer& out,
                                  LogBase&) override {
    if (header.type != ContentType::ApplicationData || fragment.size() <= Aead::tagSize) return std::nullopt;

    const size_t start = out.size();
    if (!openInto(nonceFor(m_sequence++), encodeRecordHeader(header, fragment.size()), fragment, out)) {
      return std::nullopt;
    }

    // A record of nothing but padding yields type 0, which the caller refuses like any unknown type.
    uint8_t type = 0;
    while (type == 0 && out.size() > start) {
      type = out[out.size() - 1];
      out.shorten(1);
    }
    return ContentType{type};
  }

private:
  static constexpr size_t cipherBlockMultiple = 64;
};

}  // namespace

std::unique_ptr<TlsSecurityParams> createAeadParams(const CipherSuite& suite, Version version,
                                                    const TrafficKeys& keys) {
  if (version == Version::Tls13) return std::make_unique<Tls13Params>(suite.cipher, keys);
  return std::make_unique<Tls12AeadParams>(suite.cipher, keys);
}

}  // namespace quorvan::tls
