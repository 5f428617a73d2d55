#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

class ClsStringBuilder;

// `BinData`: a run of bytes that stays inside the library. It shows no log, so it keeps none.
class ClsBinData final : public ClsBase {
public:
  // For the methods that take a BinData. The caller holds its lock, as the binding does for every argument.
  DataBuffer& data() { return m_data; }
  const DataBuffer& data() const { return m_data; }

  size_t getMemoryUsage() const override;
  int64_t get_NumBytes() const;

  bool AppendBd(const ClsBinData& other);
  bool AppendBinary(ByteView bytes);
  bool AppendBom(const XString& charset);
  bool AppendByte(int value);
  bool AppendEncoded(const XString& encoded, const XString& encoding);
  bool AppendEncodedSb(const ClsStringBuilder& encoded, const XString& encoding);
  bool AppendInt2(int value, bool littleEndian);
  bool AppendInt4(int value, bool littleEndian);
  bool AppendPadded(const XString& text, const XString& charset, bool padWithSpace, int fieldLen);
  bool AppendSb(const ClsStringBuilder& text, const XString& charset);
  bool AppendString(const XString& text, const XString& charset);

  bool LoadBinary(ByteView bytes);
  bool LoadEncoded(const XString& encoded, const XString& encoding);
  bool LoadFile(const XString& path);
  bool WriteFile(const XString& path) const;

  bool ContentsEqual(const ClsBinData& other) const;
  int64_t FindString(const XString& text, int startIndex, const XString& charset) const;

  DataBuffer GetBinary() const;
  std::optional<DataBuffer> GetBinaryChunk(int offset, int numBytes) const;
  XString GetEncoded(const XString& encoding) const;
  std::optional<XString> GetEncodedChunk(int offset, int numBytes, const XString& encoding) const;
  bool GetEncodedSb(const XString& encoding, ClsStringBuilder& out) const;
  std::optional<XString> GetString(const XString& charset) const;
  std::optional<XString> GetTextChunk(int offset, int numBytes, const XString& charset) const;

  bool RemoveChunk(int offset, int numBytes);
  bool Clear();
  bool SecureClear();

private:
  bool appendDecoded(std::string_view encoded, std::string_view encoding);
  bool appendText(std::string_view text, std::string_view charset, bool withBom = false);
  std::optional<ByteView> chunkAt(int offset, int numBytes) const;

  DataBuffer m_data;
};

}  // namespace quorvan
