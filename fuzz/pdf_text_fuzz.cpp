// ToUnicode CMaps and the content-stream text reader. The first byte chooses the split between the CMap
// and the content that is read through it.

#include "core/log_base.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_content_text.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView input{data + 1, size - 1};
  const size_t split = std::min<size_t>(input.size(), data[0] * input.size() / 255);
  LogNull log;
  _qvPdfCmap cmap;
  if (!cmap.loadPdfCmap(asText(input.first(split)), log))
    (void)cmap.setEncodingCodePage("/WinAnsiEncoding", log);
  std::string text;
  (void)cmap.convertRawToUtf16(input.subspan(split), text, log);
  PdfContentStream reader;
  (void)reader.loadContentStream(
      input.subspan(split), [&](std::string_view, LogBase&) { return &cmap; }, log);
  return 0;
}
