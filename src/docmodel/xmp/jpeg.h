#pragma once

#include <optional>
#include <vector>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;
struct XmpChanges;

// The marker segments of a JPEG file. The scan and all that follows it are copied and never decoded.
namespace _qvJpeg {

struct JpegInfo {
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerSample;
  uint32_t numComponents;
};

std::optional<JpegInfo> getJpegInfo(ByteView image, LogBase& log);

// The XMP packets, as views into the image. A file that is cut short gives those before the cut.
std::optional<std::vector<std::string_view>> loadJpeg(ByteView image, LogBase& log);

// New packets go just before the scan.
std::optional<DataBuffer> writeJpeg(ByteView image, const XmpChanges& changes, LogBase& log);

// Leaves out XMP and Exif.
std::optional<DataBuffer> writeJpegWithoutMetaData(ByteView image, LogBase& log);

}  // namespace _qvJpeg

}  // namespace quorvan
