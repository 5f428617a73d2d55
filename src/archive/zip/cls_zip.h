#pragma once

#include "archive/zip/setting_types.h"
#include "archive/zip/zip_extractor.h"
#include "archive/zip/zip_file_adder.h"
#include "archive/zip/zip_system.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsStringArray;
class ClsZipEntry;

// The script's `Zip`: a list of entries, from opened archives, from files and from memory.
class ClsZip final : public ClsBase {
public:
  using EntryRef = Ref<ClsZipEntry>;

  ZipSystem& getZipSystem() { return *m_system; }

  // Settings

  template <auto field>
  SettingValue<field> get() const {
    CritSecExitor lock{*m_system};
    return m_system->settings.*field;
  }

  template <auto field>
  void put(SettingArgument<field> value) {
    CritSecExitor lock{*m_system};
    m_system->settings.*field = value;
  }

  std::optional<XString> get_Comment() const;
  void put_Comment(const XString& comment);
  int get_Encryption() const;
  void put_Encryption(int kind);
  bool get_PasswordProtect() const { return get<&ZipSettings::encryption>() == ZipEncryption::ZipCrypto; }
  void put_PasswordProtect(bool protect);
  void put_DecryptPassword(const XString& password);
  void put_EncryptPassword(const XString& password);
  void put_ZipxDefaultAlg(const XString& name);
  int get_FileCount() const;
  int get_NumEntries() const;
  // An archive with errors does not open.
  bool get_HasZipFormatErrors() const { return false; }

  void SetPassword(const XString& password);
  void SetCompressionLevel(int level);
  void AddNoCompressExtension(const XString& extension);
  void RemoveNoCompressExtension(const XString& extension);
  bool IsNoCompressExtension(const XString& extension);
  void SetExclusions(ClsStringArray& patterns);
  Ref<ClsStringArray> GetExclusions();
  void ExcludeDir(const XString& name);

  // Opening and writing

  bool NewZip(const XString& path);
  void CloseZip();
  bool OpenZip(const XString& path, ProgressEvent* events);
  // Forgets the entries and the name of the archive, as a failed open with no name of its own does.
  void unload();
  bool OpenFromMemory(ByteView bytes) { return openBytes("OpenFromMemory", bytes); }
  bool OpenFromByteData(ByteView bytes) { return openBytes("OpenFromByteData", bytes); }
  bool OpenBd(ClsBinData& data);
  bool AppendZip(const XString& path);
  bool IsPasswordProtected(const XString& path);
  bool VerifyPassword();

  bool WriteZip(ProgressEvent* events);
  bool WriteZipAndClose(ProgressEvent* events);
  std::optional<DataBuffer> WriteToMemory(ProgressEvent* events);
  bool WriteBd(ClsBinData& data, ProgressEvent* events);
  bool QuickAppend(const XString& path, ProgressEvent* events);

  // Extraction

  int Unzip(const XString& directory, ProgressEvent* events);
  int UnzipInto(const XString& directory, ProgressEvent* events);
  int UnzipMatching(const XString& directory, const XString& pattern, bool verbose, ProgressEvent* events);
  int UnzipMatchingInto(const XString& directory, const XString& pattern, bool verbose,
                        ProgressEvent* events);
  int UnzipNewer(const XString& directory, ProgressEvent* events);
  bool Extract(const XString& directory, ProgressEvent* events);
  bool ExtractInto(const XString& directory, ProgressEvent* events);
  bool ExtractMatching(const XString& directory, const XString& pattern, ProgressEvent* events);
  bool ExtractNewer(const XString& directory, ProgressEvent* events);

  // Entries

  EntryRef AppendData(const XString& name, ByteView bytes);
  EntryRef AppendBd(const XString& name, ClsBinData& data);
  EntryRef AppendString(const XString& name, const XString& text);
  EntryRef AppendString2(const XString& name, const XString& text, const XString& charset);
  EntryRef AppendDataEncoded(const XString& name, const XString& encoding, const XString& text);
  EntryRef AppendCompressed(const XString& name, ByteView deflated);
  EntryRef AppendBase64(const XString& name, const XString& deflated);
  EntryRef AppendHex(const XString& name, const XString& deflated);
  EntryRef AppendNew(const XString& name);
  EntryRef InsertNew(const XString& name, int index);
  EntryRef AppendNewDir(const XString& name);

  bool AppendFiles(const XString& pattern, bool recurse, ProgressEvent* events);
  bool AppendFilesEx(const XString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                     bool includeHidden, bool includeSystem, ProgressEvent* events);
  bool AppendMultiple(ClsStringArray& patterns, bool recurse, ProgressEvent* events);
  bool AppendOneFileOrDir(const XString& path, bool saveExtraPath, ProgressEvent* events);

  EntryRef FirstEntry();
  EntryRef FirstMatchingEntry(const XString& pattern);
  EntryRef GetEntryByID(int id);
  EntryRef GetEntryByIndex(int index);
  EntryRef GetEntryByName(const XString& name);
  bool DeleteEntry(ClsZipEntry& entry);
  XString GetDirectoryAsXML();

private:
  bool openFile(const std::string& path, LogBase& log);
  bool openBytes(std::string_view method, ByteView bytes);
  void forgetContents();
  void forgetArchive();
  int unzipCommon(std::string_view method, const XString& directory, ZipExtractor::Options options,
                  ProgressEvent* events);
  bool appendPatterns(std::string_view method, const std::vector<std::string>& patterns,
                      ZipFileAdder::Options options, ProgressEvent* events);
  EntryRef appendData(std::string_view name, DataBuffer bytes, LogBase& log);
  EntryRef appendDeflated(std::string_view name, ByteView deflated, LogBase& log);

  const Ref<ZipSystem> m_system = makeRef<ZipSystem>();
};

}  // namespace quorvan
