#include "crypto/cipher/sym_settings.h"

#include <algorithm>

namespace quorvan {

_qvSymSettings::_qvSymSettings(CipherMode mode, ByteView key, ByteView iv, Padding padding)
    : mode{mode}, padding{padding}, keyLength{static_cast<int>(8 * key.size())}, iv{iv} {
  this->key.append(key);
}

int _qvSymSettings::normalizeKeyLength(int bits, CipherId id) {
  switch (id) {
    case CipherId::Aes:
    case CipherId::Twofish: return (std::clamp(bits, 128, 256) + 63) / 64 * 64;
    case CipherId::Blowfish:
    case CipherId::OldBlowfish: return std::clamp(bits, 32, 448) / 8 * 8;
    case CipherId::Des: return std::clamp(bits, 56, 168) / 56 * 56;
    // A length that would give single DES is not triple DES's, and is ignored.
    case CipherId::TripleDes: return bits < 112 ? 168 : std::min(bits, 168) / 56 * 56;
    default: return bits;
  }
}

}  // namespace quorvan
