#pragma once

#include "crypto/random/fortuna.h"
#include "crypto/random/prng.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;

// `Prng`: a Fortuna generator of the object's own. Unless it is given entropy first, it takes some from the
// system.
class ClsPrng final : public ClsBase, private _qvPrng {
public:
  // For the methods that take a Prng. Every draw takes the lock, and the first one seeds the generator.
  [[nodiscard]] bool genRandomInternal(MutableBytes out, LogBase& log);
  _qvPrng& getPrng() { return *this; }

  XString get_PrngName() const { return "fortuna"; }
  void put_PrngName(const XString&) {}

  bool AddEntropy(const XString& entropy, const XString& encoding);
  bool AddEntropyBytes(ByteView entropy);
  XString ExportEntropy();
  bool ImportEntropy(const XString& entropy);
  std::optional<XString> GetEntropy(int numBytes, const XString& encoding);
  std::optional<DataBuffer> GetEntropyBytes(int numBytes);

  std::optional<XString> GenRandom(int numBytes, const XString& encoding);
  bool GenRandomBd(int numBytes, ClsBinData& out);
  std::optional<DataBuffer> GenRandomBytes(int numBytes);
  int RandomInt(int low, int high);

  std::optional<XString> RandomString(int length, bool digits, bool lowercase, bool uppercase);
  std::optional<XString> RandomPassword(int length, bool mustIncludeDigit, bool upperAndLowercase,
                                        const XString& mustHaveOneOf, const XString& excludeChars);
  std::optional<XString> FirebasePushId();

private:
  bool genRandom(MutableBytes out, LogBase& log) override { return genRandomInternal(out, log); }
  bool addEntropyInternal(ByteView entropy, LogBase& log);
  std::optional<DataBuffer> generate(int numBytes, LogBase& log);
  std::optional<int> randomInt(int low, int high, LogBase& log);

  _qvPrngFortuna m_generator;
  bool m_hasEntropy = false;
  bool m_isKeyed = false;
};

}  // namespace quorvan
