#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "text/convert/code_page.h"

namespace quorvan {

// From the name of a charset to its code page, and back.
class CharsetNaming {
public:
  // The form in which names are compared: trimmed, in lower case, with '-' for '_', and without quotes,
  // "bom-" and "no-bom-".
  static std::string normalize(std::string_view name);

  // 0 for an unknown name. "ansi" and every name of under three bytes that the table does not list mean the
  // ANSI code page (the registered aliases "l1" to "l5" and "us" are their charsets); "base64", "hex" and
  // their like give the number of their `Encoding`.
  static int charsetToCodePage(std::string_view name);
  // Whether a name is one that is read as ANSI for its shortness alone: under three bytes once normalised,
  // and no alias that the table lists.
  static bool isUnlistedShortName(std::string_view name);
  static bool isKnownCharset(std::string_view name) { return charsetToCodePage(name) != codepage::kNone; }

  // The canonical name, which is empty for a number that has none.
  static std::string_view codePageToCharset(int codePage);
  static std::string_view getAnsiCharsetName() { return codePageToCharset(codepage::kAnsi); }

  // The name that labels bytes written in a code page, in a word or a charset parameter: the canonical name,
  // but where readers know the bytes by another. UTF-16 goes by its byte order, or as "utf-16" after its
  // byte-order mark (RFC 2781, section 3.3); GBK's bytes are "gb2312" only where each character is one of
  // GB2312's, as those readers take it, and "gbk" otherwise, while GB18030's keep "gb18030"; code page 932's
  // are "shift_jis" unless one of them is Microsoft's own, and then "ms932", which readers of mail and the
  // web take for it; code page 949's and EUC-KR's are "cp949" where one is outside KS X 1001's EUC form, and
  // code page 950's "cp950" where one is not Big5 as its readers take it. Bytes not yet known read as empty.
  // `lead` says what the bytes of UTF-16 or UTF-32 begin with: where a writer put no mark before text that
  // begins with a U+FEFF, the label names the byte order, as readers of "utf-16" and "utf-32" take the
  // character for a mark; where it wrote one, the label is the one that reads it.
  enum class Lead {
    AsTheyAre,  // bytes that came, or whose start is not known: UTF-16 that begins with a mark is "utf-16"
    Mark,       // the writer put the mark before the text
    Text,       // the writer put no mark: the bytes begin with the text
  };
  static std::string_view labelFor(int codePage, ByteView bytes, Lead lead = Lead::AsTheyAre);
  // The label, in lower case, where it names for bytes of the code page a reader wider than its own name's:
  // "ms932", "cp949", "cp950", or "gbk" and "gb18030" over GBK's code pages, or another name of one of them
  // that `keepsLabel` keeps ("windows-31j", "uhc", "cp936"...); empty for any other label.
  static std::string widerReaderLabel(int codePage, std::string_view label);
  static bool labelDependsOnBytes(int codePage) {
    return codePage == codepage::kUtf16Le || codePage == codepage::kUtf16Be || codePage == codepage::kGbk ||
           codePage == codepage::kEucCn || codePage == codepage::kShiftJis || codePage == codepage::kKorean ||
           codePage == codepage::kEucKr || codePage == codepage::kBig5;
  }
  // The same for bytes that `labelFor` is given with `lead`: UTF-32 depends on them too.
  static bool labelDependsOnBytes(int codePage, ByteView bytes, Lead lead) {
    return labelDependsOnBytes(codePage) || labelFor(codePage, bytes, lead) != labelFor(codePage, bytes);
  }
  // Whether a label that bytes written in the code page came with, or were given by name, stays over them:
  // not the one that the code page alone writes, whose place `labelFor` takes, nor any other name whose
  // readers lack a byte that `labelFor` names a wider reader for (a name of EUC-KR or KS C 5601 over the
  // Unified Hangul Code, of Shift_JIS over Microsoft's rows, of GB2312 or GBK over GB18030's own codes). A
  // name of the wider reader itself (`x-gbk`, `uhc`, `windows-31j`...) stays while that reader reads them.
  static bool keepsLabel(std::string_view label, int codePage, ByteView bytes, Lead lead = Lead::AsTheyAre);
  // Whether readers of the bytes' label read them: the bytes of a double-byte charset are text in it, none of
  // them a code that no reader of its labels reads (a pair that code page 936, 949 or 950 reads as a
  // private-use character, a pair that it has no character for, 0xFF and 0x80 but as 936's euro sign), and
  // EUC-JP's are none of the NEC and IBM rows of code page 932 (13 and 89 to 92), which no label of EUC-JP
  // names. Text under a label leaves such bytes to UTF-8.
  static bool isReadUnderLabel(int codePage, ByteView bytes);
  // Whether a name of UTF-16 or UTF-32 says its byte order ("utf-16le", "utf-32be", "unicodeFFFE", whatever
  // prefix it carries, as "no-bom:utf-16le"): bytes under it begin with the text, so a U+FEFF first is a
  // character, where under "utf-16" or "utf-32" it is the mark. The second form takes the name's code page.
  static bool namesByteOrder(std::string_view name);
  static bool namesByteOrder(std::string_view name, int codePage);
};

}  // namespace quorvan
