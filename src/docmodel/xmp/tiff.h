#pragma once

#include <optional>
#include <vector>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;
struct XmpChanges;

// The XMP packets of a TIFF file, which are the entries with tag 700 of its pages.
namespace _qvTiff {

bool isTiffData(ByteView image);

// Views into the image, page by page.
std::optional<std::vector<std::string_view>> loadTiff(ByteView image, LogBase& log);

// Rebuilds the file in its own byte order; new packets go to the last page. It fails for a file with pointers
// that cannot be carried over, such as those to sub-images.
std::optional<DataBuffer> writeTiff(ByteView image, const XmpChanges& changes, LogBase& log);

}  // namespace _qvTiff

}  // namespace quorvan
