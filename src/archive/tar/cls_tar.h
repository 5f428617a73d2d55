/*
 * Declares one object that both packs and unpacks TAR archives, driven by settings that stay in
 * force from call to call. For writing, the Add methods fill `m_sources`, and each Write method
 * hands a compressor, or none, to `writeArchive`. For reading, the Untar methods meet in
 * `extract`, which runs a `TarExtractor`, while the listing and first-match calls use visitors of
 * their own. Methods that need a setting changed for one call change a copy, so the properties
 * keep their values.
 */
#pragma once

#include <vector>

#include "archive/tar/tar_extractor.h"
#include "archive/tar/tar_writer.h"
#include "compress/codec_call.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
// A declaration is enough to name `unique_ptr<Coder>` in a parameter; code that destroys one needs
// the complete type.
class Coder;

// The script's `Tar`: writes, lists and extracts TAR archives, plain or compressed.
class ClsTar final : public ClsBase {
public:
  ClsTar();

  // Which paths are written or extracted

  XString get_MustMatch() const { return read(m_selection.mustMatch); }
  // Both patterns go into `m_selection`, which writing and extraction share. The first-match calls
  // take a pattern of their own and use only the case setting from it.
  void put_MustMatch(const XString& pattern) { store(m_selection.mustMatch, pattern); }
  XString get_MustNotMatch() const { return read(m_selection.mustNotMatch); }
  void put_MustNotMatch(const XString& pattern) { store(m_selection.mustNotMatch, pattern); }
  bool get_MatchCaseSensitive() const { return m_selection.caseSensitive; }
  void put_MatchCaseSensitive(bool sensitive) { m_selection.caseSensitive = sensitive; }

  // Writing

  XString get_WriteFormat() const;
  // Accepts "pax" or "posix", and "ustar" or "star"; other names mean "gnu".
  void put_WriteFormat(const XString& name);
  XString get_DirPrefix() const { return read(m_sources.prefix); }
  void put_DirPrefix(const XString& prefix);
  int get_DirMode() const { return m_write.dirMode; }
  void put_DirMode(int mode) { m_write.dirMode = mode; }
  int get_FileMode() const { return m_write.fileMode; }
  void put_FileMode(int mode) { m_write.fileMode = mode; }
  int get_ScriptFileMode() const { return m_write.scriptFileMode; }
  void put_ScriptFileMode(int mode) { m_write.scriptFileMode = mode; }
  int get_UserId() const { return m_write.userId; }
  void put_UserId(int id) { m_write.userId = id; }
  int get_GroupId() const { return m_write.groupId; }
  void put_GroupId(int id) { m_write.groupId = id; }
  XString get_UserName() const { return read(m_write.userName); }
  void put_UserName(const XString& name) { store(m_write.userName, name); }
  XString get_GroupName() const { return read(m_write.groupName); }
  void put_GroupName(const XString& name) { store(m_write.groupName, name); }
  int get_NumDirRoots() const;

  bool AddFile(const XString& path);
  // `pathInTar` is the whole name in the archive: `DirPrefix` is not put before it.
  bool AddFile2(const XString& path, const XString& pathInTar);
  bool AddDirRoot(const XString& path);
  // `prefix` comes after `DirPrefix` and before the paths found below the directory.
  bool AddDirRoot2(const XString& prefix, const XString& path);
  std::optional<XString> GetDirRoot(int index);
  bool ClearDirRootsAndFiles();

  bool WriteTar(const XString& path, ProgressEvent* events);
  bool WriteTarGz(const XString& path, ProgressEvent* events);
  bool WriteTarBz2(const XString& path, ProgressEvent* events);
  // Works from its three paths alone; the sources and write settings of the object play no part.
  bool CreateDeb(const XString& controlPath, const XString& dataPath, const XString& debPath);

  // Reading

  XString get_UntarFromDir() const { return read(m_untar.directory); }
  void put_UntarFromDir(const XString& path) { store(m_untar.directory, path); }
  XString get_Charset() const { return read(m_untar.charset); }
  void put_Charset(const XString& name) { store(m_untar.charset, name); }
  bool get_NoAbsolutePaths() const { return m_untar.noAbsolutePaths; }
  void put_NoAbsolutePaths(bool strip) { m_untar.noAbsolutePaths = strip; }
  bool get_UntarDiscardPaths() const { return m_untar.discardPaths; }
  void put_UntarDiscardPaths(bool discard) { m_untar.discardPaths = discard; }
  bool get_SuppressOutput() const { return m_untar.suppressOutput; }
  void put_SuppressOutput(bool suppress) { m_untar.suppressOutput = suppress; }
  bool get_UntarDebugLog() const { return m_untar.debugLog; }
  void put_UntarDebugLog(bool on) { m_untar.debugLog = on; }
  int get_UntarMaxCount() const { return m_untar.maxCount; }
  // Holds for the plain archives. The compressed variants work with 0 in its place.
  void put_UntarMaxCount(int count) { m_untar.maxCount = count; }
  bool get_CaptureXmlListing() const { return m_capturesListing; }
  void put_CaptureXmlListing(bool capture) { m_capturesListing = capture; }
  XString get_XmlListing() const { return read(m_xmlListing); }
  // Replaced at the end of each extraction that ran with `CaptureXmlListing` on, whether or not it
  // succeeded.
  void put_XmlListing(const XString& listing) { store(m_xmlListing, listing); }

  // The number of entries selected, or -1.
  int Untar(const XString& path, ProgressEvent* events);
  int UntarFromMemory(ByteView archive, ProgressEvent* events);
  bool UntarGz(const XString& path, ProgressEvent* events);
  bool UntarBz2(const XString& path, ProgressEvent* events);
  bool UntarZ(const XString& path, ProgressEvent* events);
  // Goes the way of `Untar` with `suppressOutput` set for this call.
  bool VerifyTar(const XString& path, ProgressEvent* events);
  std::optional<XString> ListXml(const XString& path, ProgressEvent* events);
  // The bytes found are appended to what `data` already holds; without a match it is left alone.
  bool UntarFirstMatchingToBd(const XString& path, const XString& pattern, ClsBinData& data);
  std::optional<DataBuffer> UntarFirstMatchingToMemory(ByteView archive, const XString& pattern);

private:
  // What is to be written.
  struct Sources {
    struct File {
      std::string path;
      // None means that the name is made from `DirPrefix` and the last part of `path`. A value,
      // even an empty one, is taken as it is, and an empty one fails the write.
      std::optional<std::string> pathInTar;
    };
    struct DirRoot {
      std::string prefix;
      std::string path;
    };
    using Visit = std::function<bool(const std::string& localPath, std::string pathInTar)>;

    // Stops when `visit` gives false.
    bool forEach(const Visit& visit, LogBase& log) const;

    std::string prefix;
    // Kept in the order of the Add calls. All files are visited before the first root, whichever
    // was added first.
    std::vector<File> files;
    std::vector<DirRoot> roots;
  };

  // These two take the lock because assigning a string can free the buffer that another thread is
  // copying from.
  XString read(const std::string& setting) const;
  void store(std::string& setting, std::string_view value);

  bool addDirRoot(std::string_view prefix, std::string_view path, LogBase& log);
  // `compressor` may be null, for a plain TAR.
  bool writeArchive(std::string_view path, std::unique_ptr<Coder> compressor, MethodFrame& call);

  // Runs `read` with an extractor of these settings, and gives its count.
  std::optional<int> extract(CodecCall& call, UntarSettings settings,
                             const std::function<bool(TarExtractor&)>& read);
  std::optional<int> untarPlain(CodecCall& call, UntarSettings settings);
  // Success means that the extraction completed, even if it selected no entry.
  bool untarCompressed(CodecCall& call, const Codec& decompress,
                       const TarExtractor::Complaints& complaints = {});
  std::optional<DataBuffer> untarFirstMatching(CodecCall& call, std::string_view pattern);

  TarSelection m_selection;
  TarWriteSettings m_write;
  Sources m_sources;
  UntarSettings m_untar;
  // Atomic, since its getter and setter take no lock.
  AtomicValue<bool> m_capturesListing = false;
  std::string m_xmlListing;
};

}  // namespace quorvan
