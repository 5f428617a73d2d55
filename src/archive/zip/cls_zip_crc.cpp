#include "archive/zip/cls_zip_crc.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/hex.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"

namespace quorvan {

void ClsZipCrc::BeginStream() {
  CritSecExitor lock{*this};
  m_running.beginStream();
}

void ClsZipCrc::MoreData(ByteView bytes) {
  CritSecExitor lock{*this};
  m_running.moreData(bytes);
}

int ClsZipCrc::EndStream() {
  CritSecExitor lock{*this};
  return m_running.endStream();
}

int ClsZipCrc::crcOf(std::string_view method, ByteView bytes) {
  MethodFrame call{*this, method};
  call.log().logDataLong("szInput", bytes.size());
  return ZipCRC::getCRC(bytes);
}

int ClsZipCrc::CrcBd(ClsBinData& data) {
  return crcOf("CrcBd", data.data());
}

int ClsZipCrc::textCrc(std::string_view method, std::string_view text, std::string_view charset) {
  MethodFrame call{*this, method};
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset, text, call.log());
  if (!bytes) {
    (void)call.fail();
    return 0;
  }
  call.log().logDataLong("szInput", bytes->size());
  return ZipCRC::getCRC(*bytes);
}

int ClsZipCrc::CrcSb(ClsStringBuilder& builder, const XString& charset) {
  return textCrc("CrcSb", builder.view(), charset.view());
}

int ClsZipCrc::CrcString(const XString& text, const XString& charset) {
  return textCrc("CrcString", text, charset.view());
}

int ClsZipCrc::FileCrc(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "FileCrc", events};
  const std::optional<uint64_t> size = FileSys::fileSize64(path, call.log());
  call.monitor()->progressReset(size.value_or(0));
  return call.finish(size ? ZipCRC::fileCRC(path, call.monitor(), call.log()) : std::nullopt).value_or(0);
}

XString ClsZipCrc::ToHex(int crc) {
  uint8_t bytes[4];
  storeBe32(bytes, crc);
  return toHex(bytes);
}

}  // namespace quorvan
