#pragma once

#include "crypto/hash/crc32.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsStringBuilder;

// The script's `ZipCrc`. Scripts see a CRC as a signed number.
class ClsZipCrc final : public ClsBase {
public:
  void BeginStream();
  void MoreData(ByteView bytes);
  int EndStream();

  int CalculateCrc(ByteView bytes) { return crcOf("CalculateCrc", bytes); }
  int CrcBd(ClsBinData& data);
  int CrcSb(ClsStringBuilder& builder, const XString& charset);
  int CrcString(const XString& text, const XString& charset);
  // 0 when the file cannot be read.
  int FileCrc(const XString& path, ProgressEvent* events);
  XString ToHex(int crc);

private:
  int crcOf(std::string_view method, ByteView bytes);
  // Of the text's bytes in the charset; 0 and a failed call when the charset cannot carry it.
  int textCrc(std::string_view method, std::string_view text, std::string_view charset);

  ZipCRC m_running;
};

}  // namespace quorvan
