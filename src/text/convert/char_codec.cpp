#include "text/convert/char_codec.h"

#include "text/convert/code_page.h"

namespace quorvan {

using namespace codepage;

std::unique_ptr<CharDecoder> makeDecoder(int codePage) {
  switch (usualNumber(codePage)) {
    case kUtf7: return makeUtf7Decoder();
    case kGsm: return makeGsmDecoder();
    case kIso2022Jp: return makeIso2022JpDecoder();
    case kIso2022Kr: return makeIso2022KrDecoder();
    case kHz: return makeHzDecoder();
    case kMacArabic: return makeMacArabicDecoder();
    default:
      return codePage == kUtf8 || isWide(codePage) ? makeUnicodeDecoder(codePage)
                                                   : makeTableDecoder(codePage);
  }
}

std::unique_ptr<CharEncoder> makeEncoder(int codePage, bool writesEucJpExtensions) {
  switch (usualNumber(codePage)) {
    case kUtf7: return makeUtf7Encoder();
    case kGsm: return makeGsmEncoder();
    case kIso2022Jp: return makeIso2022JpEncoder();
    case kIso2022Kr: return makeIso2022KrEncoder();
    case kHz: return makeHzEncoder();
    default:
      return codePage == kUtf8 || isWide(codePage) ? makeUnicodeEncoder(codePage)
                                                   : makeTableEncoder(codePage, writesEucJpExtensions);
  }
}

}  // namespace quorvan
