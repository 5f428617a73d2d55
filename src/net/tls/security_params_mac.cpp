// Records with a MAC under CBC or a stream cipher (RFC 5246, 6.2.3; RFC 6101, 5.2.3).
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hmac.h"
#include "crypto/random/quorvan_rand.h"
#include "net/tls/key_derivation.h"
#include "net/tls/security_params.h"

namespace quorvan::tls {
namespace {

constexpr size_t maxPaddingSize = 256;  // With its length byte.

// Masks are all ones or all zeros, and are made without a branch. Operands stay far below the top bit.
size_t maskIfLess(size_t a, size_t b) {
  return 0 - ((a - b) >> (8 * sizeof(size_t) - 1));
}

size_t maskIfEqual(size_t a, size_t b) {
  return maskIfLess(a ^ b, 1);
}

class MacParams final : public TlsSecurityParams {
public:
  MacParams(const CipherSuite& suite, Version version, const TrafficKeys& keys,
            std::unique_ptr<_qvCrypt> cipher)
      : m_cipher{std::move(cipher)},
        m_hmac{suite.hash, keys.macKey},
        m_ballast{suite.hash},
        m_blockSize{suite.cipher.ivSize},
        m_explicitIvSize{version >= Version::Tls11 ? m_blockSize : 0},
        m_isSsl3{version == Version::Ssl30} {
    if (m_isSsl3) m_ssl3MacKey = keys.macKey;
  }

  bool seal(RecordHeader header, ByteView payload, DataBuffer& out, LogBase& log) override {
    const size_t unpadded = m_explicitIvSize + payload.size() + m_hmac.length();
    const size_t paddingSize = m_blockSize == 0 ? 0 : m_blockSize - unpadded % m_blockSize;
    out.append(encodeRecordHeader(header, unpadded + paddingSize));

    // A random first block, chained like the others, serves as the explicit IV.
    const size_t start = out.size();
    if (m_explicitIvSize != 0 && !QuorvanRand::appendRandomBytes(m_explicitIvSize, out, log)) return false;
    out.append(payload);
    out.append(computeRecordMac(header, payload));
    out.appendCharN(static_cast<uint8_t>(paddingSize - 1), paddingSize);
    return m_cipher->processSegment(out.view().subspan(start), out.data() + start, log);
  }

  std::optional<ContentType> open(RecordHeader header, ByteView fragment, DataBuffer& out,
                                  LogBase& log) override {
    const size_t leastSize = m_explicitIvSize + m_hmac.length() + (m_blockSize == 0 ? 0 : 1);
    if (fragment.size() < leastSize || fragment.size() % m_cipher->chunkUnit() != 0) return std::nullopt;

    if (m_explicitIvSize != 0) m_cipher->loadIv(fragment.first(m_explicitIvSize));
    const ByteView cipherText = fragment.subspan(m_explicitIvSize);
    const MutableBytes plain = out.extend(cipherText.size());

    std::optional<size_t> payloadSize;
    if (m_cipher->processSegment(cipherText, plain.data(), log)) payloadSize = authenticate(header, plain);
    out.shorten(plain.size() - payloadSize.value_or(0));
    return payloadSize ? std::optional{header.type} : std::nullopt;
  }

private:
  Digest computeRecordMac(RecordHeader header, ByteView payload) {
    const auto prefix = pseudoHeader(m_sequence++, header, payload.size());
    if (!m_isSsl3) return m_hmac.update(prefix).update(payload).finish();

    // The same fields without the version.
    const ByteView fields = prefix;
    Hasher inner{m_ballast.id()};
    inner.update(m_ssl3MacKey).update(ssl3InnerPad(inner.id()));
    inner.update(fields.first(9)).update(fields.last(2)).update(payload);
    return ssl3OuterHash(inner, m_ssl3MacKey);
  }

  // The size of the payload, if padding and MAC are right. The work is the same whatever the padding says, or
  // a man in the middle could time his way to the plaintext ("Lucky Thirteen").
  std::optional<size_t> authenticate(RecordHeader header, ByteView plain) {
    const size_t longest = plain.size() - m_hmac.length();
    if (m_blockSize == 0) {
      const bool authentic = computeRecordMac(header, plain.first(longest)).matches(plain.subspan(longest));
      return authentic ? std::optional{longest} : std::nullopt;
    }

    const size_t paddingIsGood = checkPadding(plain);
    const size_t payloadSize = longest - ((plain.back() + size_t{1}) & paddingIsGood);
    const Digest expected = computeRecordMac(header, plain.first(payloadSize));
    hashBallast(payloadSize, longest);

    const size_t macIsGood = 0 - size_t{expected.matches(extractMac(plain, payloadSize))};
    return (paddingIsGood & macIsGood) != 0 ? std::optional{payloadSize} : std::nullopt;
  }

  // TLS pads with p + 1 bytes of value p. SSL 3.0 fixes only the last byte, and pads less than a block.
  size_t checkPadding(ByteView plain) const {
    const size_t value = plain.back();
    size_t good = maskIfLess(value + m_hmac.length(), plain.size());
    if (m_isSsl3) return good & maskIfLess(value, m_blockSize);

    const size_t reach = std::min(maxPaddingSize, plain.size());
    for (size_t back = 0; back < reach; ++back) {
      good &= maskIfLess(value, back) | maskIfEqual(plain[plain.size() - 1 - back], value);
    }
    return good;
  }

  // Reads every place where the MAC could be.
  Digest extractMac(ByteView plain, size_t position) const {
    Digest mac{m_hmac.length()};
    const size_t last = plain.size() - mac.size();
    for (size_t candidate = last - std::min(last, maxPaddingSize); candidate <= last; ++candidate) {
      const auto mask = static_cast<uint8_t>(maskIfEqual(candidate, position));
      for (size_t i = 0; i < mac.size(); ++i) mac.data()[i] |= plain[candidate + i] & mask;
    }
    return mac;
  }

  // Hashes as many blocks as the MAC was spared by the padding, and one more so that there always is one.
  void hashBallast(size_t payloadSize, size_t longest) {
    static constexpr uint8_t zeros[2 * maxPaddingSize]{};
    const size_t blockSize = m_ballast.blockSize();
    const size_t overhead = sizeof(pseudoHeader(0, {}, 0)) + blockSize / 8;
    const int shift = std::countr_zero(blockSize);
    const size_t spared = ((longest + overhead) >> shift) - ((payloadSize + overhead) >> shift);
    m_ballast.update(ByteView{zeros, (spared + 1) * blockSize});
  }

  const std::unique_ptr<_qvCrypt> m_cipher;
  Hmac m_hmac;
  Hasher m_ballast;
  DataBuffer m_ssl3MacKey = DataBuffer::secure();
  const size_t m_blockSize;  // 0 for a stream cipher.
  const size_t m_explicitIvSize;
  const bool m_isSsl3;
};

}  // namespace

std::unique_ptr<TlsSecurityParams> createMacParams(const CipherSuite& suite, Version version,
                                                   const TrafficKeys& keys, CipherDirection direction,
                                                   LogBase& log) {
  const _qvSymSettings settings{CipherMode::Cbc, keys.key, keys.iv};
  auto cipher = _qvCrypt::createNewCrypt(suite.cipher.id, direction, settings, log);
  if (!cipher) return nullptr;
  return std::make_unique<MacParams>(suite, version, keys, std::move(cipher));
}

}  // namespace quorvan::tls
