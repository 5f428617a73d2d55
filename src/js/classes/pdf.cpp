#include "basics/cls_bin_data.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pdf/cls_pdf.h"

namespace quorvan::js {

void definePdf(Module& module) {
  using C = ClsPdf;
  module.eventClass<C>("Pdf")
      .doc(
          "A PDF file: its pages and its signatures, each verified over the bytes that its /ByteRange names. "
          "Files with cross-reference tables or streams, object streams, incremental updates, and RC4, "
          "AES-128 or AES-256 encryption with an empty user password are read; damaged files are not "
          "repaired. Whether a signer deserves trust, or its certificate is in date or revoked, is not "
          "judged.")
      .logProperties()
      .topic("Loading")
      .status("LoadFile", &C::LoadFile, {"path"})
      .doc(
          "Loads the PDF file at `path` and finds its signature fields; false when it cannot be read or is "
          "no PDF that can be loaded, with the reason in `LastErrorText`.")
      .status("LoadBd", &C::LoadBd, {"data"})
      .doc("Loads the PDF held in `data`, which stays as it is; false as for `LoadFile`.")
      .property("NumPages", &C::get_NumPages)
      .doc("The number of pages of the loaded document; 0 when none is loaded or its page tree is damaged.")
      .topic("Signatures")
      .property("NumSignatures", &C::get_NumSignatures)
      .doc("The number of signed signature fields of the loaded document, in the order of the form's fields.")
      .status("VerifySignature", &C::VerifySignature, {"index", "json"})
      .doc(
          "Verifies signature `index`, from 0: the /ByteRange must cover the whole revision that it signs "
          "except this signature's own /Contents, and the signature must verify over those bytes. `json` "
          "receives \"validated\", \"signatureDictionary\" and the verifier's report, also on failure. A "
          "later change of the document is noted in `LastErrorText` and leaves the verdict on the revision "
          "signed. Trust, expiry and revocation are not judged.\n"
          "@param json emptied, then filled with the result");
}

}  // namespace quorvan::js
