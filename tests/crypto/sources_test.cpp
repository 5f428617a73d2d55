// Hashes and ciphers over sources that read short, fail or end early.
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hash.h"
#include "files/io/data_source.h"
#include "files/io/memory_output.h"
#include "runtime/progress_monitor.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Gives at most 1,001 bytes at a time, and then either ends or fails.
class TricklingSource final : public _qvDataSource {
public:
  // What happens once the bytes are used up: Clean gives reads of zero bytes, Failure gives no
  // value.
  enum class Ending { Clean, Failure };

  explicit TricklingSource(ByteView bytes, Ending ending = Ending::Clean)
      : m_bytes{bytes}, m_ending{ending} {}

  // The end isn't announced here, so a consumer has to recognise it from a read of zero bytes.
  bool endOfStream() const override { return false; }

private:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams&, LogBase&) override {
    // The failure comes only after all the bytes were delivered, when a consumer has already
    // worked through real data.
    if (m_bytes.empty() && m_ending == Ending::Failure) return std::nullopt;

    // 1,001 is no multiple of 16 or 64, so reads end in the middle of cipher and hash blocks.
    const size_t size = std::min({buffer.size(), m_bytes.size(), size_t{1001}});
    copyBytes(m_bytes.first(size), buffer.data());
    m_bytes = m_bytes.subspan(size);
    return size;
  }

  ByteView m_bytes;
  Ending m_ending;
};

TEST(Sources, ShortReadsGiveTheSameDigestAndCopy) {
  // With 1,001 bytes at most in a read, this takes at least 2,498 reads. The empty message below
  // ends at the first one.
  const DataBuffer data = patternBytes(2500000);
  for (const HashId id : {HashId::Md5, HashId::Sha3_256, HashId::Sha256Tree}) {
    for (const ByteView message : {data.view(), ByteView{}}) {
      TestLog log;
      TricklingSource source{message};
      DataBuffer copy;
      EXPECT_TRUE(
          _qvHash::hashDataSource(source, id, &copy, nullptr, log)->matches(*_qvHash::doHash(message, id)));
      EXPECT_TRUE(equalBytes(copy, message));
    }
  }
}

TEST(Sources, AFailedOrAbortedReadGivesNoDigest) {
  const DataBuffer data = patternBytes(5000);
  TestLog log;
  TricklingSource failing{data, TricklingSource::Ending::Failure};
  EXPECT_FALSE(_qvHash::hashDataSource(failing, HashId::Sha1, nullptr, nullptr, log));

  ProgressMonitor monitor;
  // The abort is requested before hashing starts, so the digest has to be withheld although the
  // source itself is sound.
  monitor.requestAbort();
  TricklingSource aborted{data};
  EXPECT_FALSE(_qvHash::hashDataSource(aborted, HashId::Md5, nullptr, &monitor, log));
  EXPECT_TRUE(log.says("Digest MD5 aborted by application"));
}

TEST(Sources, EncryptionTakesExactlyItsByteCount) {
  const DataBuffer data = patternBytes(5000);
  _qvSymSettings settings{CipherMode::Cbc, patternBytes(16, 2)};
  TestLog log;
  // Each call makes a new source, because reading uses one up.
  const auto encrypt = [&](uint64_t size) -> std::optional<DataBuffer> {
    TricklingSource source{data};
    DataBuffer encrypted;
    OutputDataBuffer output{encrypted};
    _qvIoParams io;
    if (!_qvCrypt::encryptSourceToOutput(CipherId::Aes, settings, source, size, output, io, log))
      return std::nullopt;
    return encrypted;
  };

  // 4,000 leaves 1,000 bytes of the source unused, and 5,000 takes all of it. 5,001 asks for one
  // byte too many, which must fail and not give a shorter ciphertext.
  for (const size_t size : {0, 4000, 5000})
    EXPECT_EQ(encrypt(size), _qvCrypt::encryptAll(CipherId::Aes, settings, data.view().first(size), log));
  EXPECT_FALSE(encrypt(5001));
}

}  // namespace
}  // namespace quorvan::test
