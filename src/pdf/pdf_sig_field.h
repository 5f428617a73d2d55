#pragma once

#include "core/bytes.h"
#include "pdf/pdf_appearance.h"
#include "pdf/pdf_pending.h"

namespace quorvan {

class Certificate;
class ClsJsonObject;
class PdfDocument;

struct PdfFieldRequest {
  ClsJsonObject& options;
  const Certificate& signer;
  PdfSigningTime time;
  ByteView jpeg;  // The image of a visible signature that shows one and names no built-in image.
};

// Gives a new signature its field, a widget on page `pageNumber` whose /V is `sigNumber`: a new one, or the
// empty signature field `fill`. Unless the signature is invisible the widget gets a layered appearance of
// an image or background layer (/n0) and a text layer (/n2). The form is added or updated so that it lists
// the field and holds its font. Changes go into `pending`; `catalog` is the copy to be written.
[[nodiscard]] bool addVisualSignature(PdfDocument& pdf, PdfPendingObjects& pending,
                                      const PdfFieldRequest& request, PdfObject& catalog, uint32_t pageNumber,
                                      size_t existingSignatures, uint32_t fill, uint32_t sigNumber,
                                      LogBase& log);

// The JPEG as an image XObject, with its APP1 metadata left out; null when it cannot be read.
std::optional<PdfObject> createJpgImageResource(ByteView jpeg, std::string& data, uint32_t& width,
                                                uint32_t& height, LogBase& log);

}  // namespace quorvan
