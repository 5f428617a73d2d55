#pragma once

#include "archive/zip/zip_system.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsDateTime;
class ClsStream;
class ClsStringBuilder;
class MethodFrame;

// The script's `ZipEntry`: the id of an entry in a ZipSystem. Once the entry is gone, or if there never was
// one, its properties read as zero and its methods fail.
class ClsZipEntry final : public ClsBase {
public:
  ClsZipEntry() : m_system{makeRef<ZipSystem>()} {}
  ClsZipEntry(Ref<ZipSystem> system, int id) : m_system{std::move(system)}, m_id{id} {}

  // Null for no entry.
  static Ref<ClsZipEntry> createFor(const Ref<ZipSystem>& system, const ZipEntry* entry);
  bool belongsTo(const ZipSystem& system) const { return m_system.get() == &system; }

  XString get_Comment() const;
  void put_Comment(const XString& comment);
  int get_CompressedLength() const;
  int64_t get_CompressedLength64() const;
  int get_CompressionLevel() const;
  void put_CompressionLevel(int level);
  int get_CompressionMethod() const;
  void put_CompressionMethod(int method);
  int get_Crc() const;
  int get_EncryptionKeyLen() const;
  int get_EntryID() const { return m_id; }
  int get_EntryType() const;
  XString get_FileDateTimeStr() const;
  void put_FileDateTimeStr(const XString& date);
  XString get_FileName() const;
  void put_FileName(const XString& name);
  XString get_FileNameHex() const;
  bool get_IsAesEncrypted() const { return get_EncryptionKeyLen() != 0; }
  bool get_IsDirectory() const;
  bool get_TextFlag() const;
  void put_TextFlag(bool isText);
  int get_UncompressedLength() const;
  int64_t get_UncompressedLength64() const;

  Ref<ClsDateTime> GetDt();
  void SetDt(ClsDateTime& time);
  Ref<ClsZipEntry> NextEntry();
  Ref<ClsZipEntry> NextMatchingEntry(const XString& pattern);

  bool AppendData(ByteView bytes, ProgressEvent* events);
  bool AppendString(const XString& text, const XString& charset, ProgressEvent* events);
  bool ReplaceData(ByteView bytes);
  bool ReplaceString(const XString& text, const XString& charset);

  std::optional<DataBuffer> Copy();
  std::optional<XString> CopyToBase64();
  std::optional<XString> CopyToHex();
  bool Extract(const XString& directory, ProgressEvent* events);
  bool ExtractInto(const XString& directory, ProgressEvent* events);
  std::optional<DataBuffer> Inflate(ProgressEvent* events);
  bool UnzipToBd(ClsBinData& data, ProgressEvent* events);
  bool UnzipToSb(int lineEndings, const XString& charset, ClsStringBuilder& builder, ProgressEvent* events);
  bool UnzipToStream(ClsStream& stream, ProgressEvent* events);
  std::optional<XString> UnzipToString(int lineEndings, const XString& charset, ProgressEvent* events);

private:
  // Applies a function to the entry under the lock, if there is one.
  template <class Use>
  auto withEntry(Use use) const {
    CritSecExitor lock{*m_system};
    ZipEntry* entry = m_system->findById(m_id);
    return entry ? use(*entry) : decltype(use(*entry))();
  }

  ZipEntry* find(LogBase& log) const;
  // A copy that no callback can change. Its size becomes the total of the call's progress.
  std::optional<ZipEntry> snapshot(MethodFrame& call) const;

  bool replace(DataBuffer bytes, LogBase& log);
  bool append(ByteView bytes, MethodFrame& call);
  std::optional<DataBuffer> storedBytes(std::string_view method);
  bool extract(std::string_view method, const XString& directory, bool dropDirectories,
               ProgressEvent* events);
  bool inflateTo(_qvOutput& output, MethodFrame& call);
  std::optional<DataBuffer> inflate(MethodFrame& call);
  std::optional<XString> inflateText(int lineEndings, const XString& charset, MethodFrame& call);

  const Ref<ZipSystem> m_system;
  const int m_id = 0;
};

}  // namespace quorvan
