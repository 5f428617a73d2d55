#pragma once

#include "files/io/fragment_scanner.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsDateTime;
class ClsStringBuilder;

// The script's `FileAccess`: at most one open file, and the operations by path, which leave that file alone.
class ClsFileAccess final : public ClsBase {
public:
  static XString get_CurrentDir();
  bool get_EndOfFile() const { return m_isEndOfFile; }
  int get_FileOpenError() const { return m_openError; }
  XString get_FileOpenErrorMsg() const;

  // The open file: cls_file_access.cpp

  bool OpenForRead(const XString& path);
  bool OpenForWrite(const XString& path);
  bool OpenForAppend(const XString& path);
  bool OpenForReadWrite(const XString& path);

  // Takes the numbers of Windows' CreateFile. Sharing and attributes have no counterpart here.
  bool FileOpen(const XString& path, int access, int shareMode, int disposition, int attributes);
  void FileClose();
  // A refused open: closes the open file without a log, as every open starts by doing, and records the
  // opening as failed for another reason, as an open of a path that cannot name a file fails.
  void refuseOpen();

  bool FileWrite(ByteView bytes);
  bool FileWriteBd(const ClsBinData& data, int offset, int count);
  bool AppendBd(const ClsBinData& data);
  bool AppendAnsi(const XString& text);
  bool AppendText(const XString& text, const XString& charset);
  bool AppendSb(const ClsStringBuilder& text, const XString& charset);
  bool AppendUnicodeBOM();
  bool AppendUtf8BOM();

  std::optional<DataBuffer> FileRead(int maxCount);
  bool FileReadBd(int maxCount, ClsBinData& appendTo);
  std::optional<DataBuffer> ReadBlock(int index, int blockSize);
  bool ReadBlockBd(int index, int blockSize, ClsBinData& replaced);
  int GetNumBlocks(int blockSize);
  int ReadNextFragment(bool startAtBeginning, const XString& beginMarker, const XString& endMarker,
                       const XString& charset, ClsStringBuilder& appendTo);

  bool FileSeek(int offset, int origin);
  bool Truncate();

  // Names and directories: cls_file_access_paths.cpp

  bool FileExists(const XString& path);
  int FileExists3(const XString& path);
  int FileSize(const XString& path);
  std::optional<XString> FileSizeStr(const XString& path);
  int FileType(const XString& path);

  bool FileCopy(const XString& from, const XString& to, bool failIfExists);
  bool FileDelete(const XString& path);
  bool FileRename(const XString& from, const XString& to);
  bool DirCreate(const XString& path);
  bool DirDelete(const XString& path);
  bool DirAutoCreate(const XString& filePath);
  bool DirEnsureExists(const XString& path);
  bool TreeDelete(const XString& path);
  static bool SetCurrentDir(const XString& path);
  std::optional<XString> GetTempFilename(const XString& directory, const XString& prefix);
  bool SymlinkCreate(const XString& target, const XString& link);
  std::optional<XString> SymlinkTarget(const XString& link);

  Ref<ClsDateTime> GetFileTime(const XString& path, int which);
  Ref<ClsDateTime> GetLastModified(const XString& path);
  bool SetFileTimes(const XString& path, const ClsDateTime& created, const ClsDateTime& lastAccess,
                    const ClsDateTime& lastModified);
  bool SetLastModified(const XString& path, const ClsDateTime& lastModified);

  static XString GetFileName(const XString& path);
  static XString GetDirectoryName(const XString& path);
  static XString GetExtension(const XString& path);
  static XString GetFileNameWithoutExtension(const XString& path);

  // Whole files: cls_file_access_contents.cpp

  std::optional<DataBuffer> ReadEntireFile(const XString& path);
  std::optional<XString> ReadEntireTextFile(const XString& path, const XString& charset);
  std::optional<XString> ReadBinaryToEncoded(const XString& path, const XString& encoding);
  bool WriteEntireFile(const XString& path, ByteView bytes);
  bool WriteEntireTextFile(const XString& path, const XString& text, const XString& charset,
                           bool includePreamble);

  bool FileContentsEqual(const XString& firstPath, const XString& secondPath);
  int ReplaceStrings(const XString& path, const XString& charset, const XString& existing,
                     const XString& replacement);
  bool SplitFile(const XString& path, const XString& prefix, const XString& extension, int partSize,
                 const XString& directory);
  bool ReassembleFile(const XString& directory, const XString& prefix, const XString& extension,
                      const XString& path);
  std::optional<XString> GenBlockId(int index, int length, const XString& encoding);

private:
  using Opener = bool (QuorvanHandle::*)(std::string_view, LogBase&);

  bool open(std::string_view method, Opener opener, std::string_view path);
  void close(LogBase& log);
  bool write(std::string_view method, ByteView bytes);
  bool writeText(std::string_view method, std::string_view text, const XString& charset);
  bool write(ByteView bytes, LogBase& log);
  bool read(int maxCount, DataBuffer& appendTo, LogBase& log);
  std::optional<DataBuffer> readBlock(std::string_view method, int index, int blockSize);
  std::optional<uint64_t> sizeForBlocks(int blockSize, LogBase& log) const;

  QuorvanHandle m_file;
  FragmentScanner m_fragments;
  std::atomic<bool> m_isEndOfFile = false;
  std::atomic<int> m_openError = 0;
  std::atomic<bool> m_hasTriedOpening = false;
};

}  // namespace quorvan
