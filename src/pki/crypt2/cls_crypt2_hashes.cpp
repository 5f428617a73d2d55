// Hashes and checksums.
#include "basics/cls_bin_data.h"
#include "core/url_object.h"
#include "crypto/hash/crc32.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Computes hashes of bytes, text and files, in one call or piece by piece, and CRCs as well. The
// methods that work in one call go through hash or hashFile, which take a new Hasher from
// newHasher and leave it to resultOf to turn an empty digest into a logged failure. The piecewise
// methods share m_runningHashes, which holds one hasher per algorithm: a Begin method drops the
// entry, hashMore creates or feeds it, and hashFinal takes it out.
Failure failForHash(HashId id, LogBase& log) {
  return log.fail(id == HashId::Sha256TreeCombine ? "The data must be one or more 32-byte hashes."
                                                  : "This hash algorithm is not available.",
                  "hashAlg", _qvHash::hashName(id));
}

ClsCrypt2::Bytes resultOf(Hasher& hasher, LogBase& log) {
  // An empty digest is the sign that no hash could be made, for example when the data does not
  // suit the algorithm.
  const Digest digest = hasher.finish();
  if (digest.empty()) return failForHash(hasher.id(), log);
  return DataBuffer{digest};
}

}  // namespace

ClsCrypt2::Bytes ClsCrypt2::HashBytes(ByteView data) {
  MethodFrame call{*this, "HashBytes"};
  return call.finish(hash(lent(data), call.log()));
}

ClsCrypt2::Text ClsCrypt2::HashBytesENC(ByteView data) {
  MethodFrame call{*this, "HashBytesENC"};
  return call.finish(toEncoded(hash(lent(data), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::HashString(const XString& text) {
  MethodFrame call{*this, "HashString"};
  return call.finish(hash(fromText(text, call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::HashStringENC(const XString& text) {
  MethodFrame call{*this, "HashStringENC"};
  return call.finish(toEncoded(hash(fromText(text, call.log()), call.log())));
}

ClsCrypt2::Text ClsCrypt2::HashBdENC(const ClsBinData& data) {
  MethodFrame call{*this, "HashBdENC"};
  return call.finish(toEncoded(hash(lent(data.data()), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::HashFile(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "HashFile", events};
  return call.finish(hashFile(path, *call.monitor(), call.log()));
}

ClsCrypt2::Text ClsCrypt2::HashFileENC(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "HashFileENC", events};
  return call.finish(toEncoded(hashFile(path, *call.monitor(), call.log())));
}

bool ClsCrypt2::HashBeginBytes(ByteView data) {
  MethodFrame call{*this, "HashBeginBytes"};
  // Without this, hashMore would add the data to an unfinished hash. Only the entry of the current
  // algorithm goes; a hash running under another one stays and can be continued once that
  // algorithm is selected again.
  m_runningHashes.erase(m_hash.knownId());
  return hashMore(lent(data), call.log());
}

bool ClsCrypt2::HashBeginString(const XString& text) {
  MethodFrame call{*this, "HashBeginString"};
  m_runningHashes.erase(m_hash.knownId());
  return hashMore(fromText(text, call.log()), call.log());
}

bool ClsCrypt2::HashMoreBytes(ByteView data) {
  MethodFrame call{*this, "HashMoreBytes"};
  return hashMore(lent(data), call.log());
}

bool ClsCrypt2::HashMoreString(const XString& text) {
  MethodFrame call{*this, "HashMoreString"};
  return hashMore(fromText(text, call.log()), call.log());
}

ClsCrypt2::Bytes ClsCrypt2::HashFinal() {
  MethodFrame call{*this, "HashFinal"};
  return call.finish(hashFinal(call.log()));
}

ClsCrypt2::Text ClsCrypt2::HashFinalENC() {
  MethodFrame call{*this, "HashFinalENC"};
  return call.finish(toEncoded(hashFinal(call.log())));
}

uint32_t ClsCrypt2::CrcBytes(const XString& /*crcName*/, ByteView data) {
  MethodFrame call{*this, "CrcBytes"};
  call.log().logDataLong("numBytes", std::ssize(data));
  // At most 1024 bytes are logged, and the minimum keeps first() within shorter data.
  if (call.log().isVerbose())
    call.log().logDataHex("initialBytes", data.first(std::min<size_t>(data.size(), 1024)));
  return ZipCRC::getCRC(data);
}

Partial<uint32_t> ClsCrypt2::CrcFile(const XString& /*crcName*/, const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "CrcFile", events};
  // The size serves the log and the progress alone. If it cannot be read it counts as 0 and the
  // call goes on, leaving the verdict to fileCRC.
  const auto size = static_cast<int64_t>(FileSys::fileSize64(path, call.log()).value_or(0));
  call.log().logDataLong("numBytes", size);
  call.monitor()->progressReset(size);

  const auto crc = call.finish(ZipCRC::fileCRC(path, call.monitor(), call.log()));
  // Zero can also be a real CRC, so the second member is what tells a failure from a result.
  return {crc.value_or(0), crc.has_value()};
}

Hasher ClsCrypt2::newHasher() const {
  const HashId id = m_hash.knownId();
  // HAVAL is the one algorithm that needs more than its id. It takes m_settings.keyLength, the
  // same field that the ciphers use, so a call that changes the key length, such as SetEncodedKey,
  // also reaches later HAVAL hashes.
  return id == HashId::Haval ? Hasher{Haval2{m_havalRounds, m_settings.keyLength}} : Hasher{id};
}

ClsCrypt2::Bytes ClsCrypt2::hash(const Bytes& data, LogBase& log) const {
  // The id is asked for its check and its log entry. newHasher goes by knownId, which gives no
  // sign that the algorithm was refused.
  if (!data || !m_hash.id(log)) return std::nullopt;
  return resultOf(newHasher().update(*data), log);
}

ClsCrypt2::Bytes ClsCrypt2::hashFile(std::string_view path, ProgressMonitor& monitor, LogBase& log) const {
  log.logData("filePath", withPasswordsMasked(path));
  if (!m_hash.id(log)) return std::nullopt;
  _qvFileDataSource source;
  if (!source.openDataSourceFile(path, log)) return std::nullopt;
  monitor.progressReset(static_cast<int64_t>(source.getSize().value_or(0)));
  _qvHash::logHashAlg(m_hash.knownId(), log);

  Hasher hasher = newHasher();
  // Tested before the file is read, so an algorithm that cannot run fails at once and not after a
  // long file.
  if (!hasher.isValid()) return failForHash(m_hash.knownId(), log);
  if (!hasher.digestDataSource(source, nullptr, &monitor, log)) return std::nullopt;
  return resultOf(hasher, log);
}

bool ClsCrypt2::hashMore(const Bytes& data, LogBase& log) {
  const std::optional<HashId> id = m_hash.id(log);
  if (!id) return false;
  // Tested before the map is touched, so no entry is made for an algorithm without a digest.
  if (!_qvHash::hasDigest(*id)) return failForHash(*id, log);
  // try_emplace leaves a running hasher in place and stores the new one only for the first piece,
  // so "ab" followed by "c" gives the hash of "abc". If the text could not be converted, the
  // pieces hashed so far stay as they were.
  if (data) m_runningHashes.try_emplace(*id, newHasher()).first->second.update(*data);
  return data.has_value();
}

ClsCrypt2::Bytes ClsCrypt2::hashFinal(LogBase& log) {
  // The entry is taken out, not just read, so the next hash starts afresh. With nothing running,
  // as in a second call in a row, the result is the hash of no data.
  const auto running = m_runningHashes.extract(m_hash.knownId());
  return running ? resultOf(running.mapped(), log) : hash(DataBuffer{}, log);
}

}  // namespace quorvan
