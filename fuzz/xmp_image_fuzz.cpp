// Walks and rewrites a JPEG or TIFF image. What was written must load again.
#include <cstdlib>

#include "docmodel/xmp/cls_xmp.h"
#include "docmodel/xmp/jpeg.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView image{data, size};
  LogNull log;
  _qvJpeg::getJpegInfo(image, log);
  _qvJpeg::writeJpegWithoutMetaData(image, log);

  ClsXmp xmp;
  if (!xmp.LoadFromBuffer(image, "jpg")) return 0;
  if (const auto packet = xmp.GetEmbedded(0)) {
    xmp.AddStructProp(*packet, "dc:a", "dc:b", "c");
    xmp.RemoveSimple(*packet, "dc:a");
  }
  xmp.Append(*xmp.NewXmp());

  const auto saved = xmp.SaveToBuffer();
  if (saved && !xmp.LoadFromBuffer(*saved, "jpg")) std::abort();
  return 0;
}
