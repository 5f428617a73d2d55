#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// Reads and edits HTML without parsing it. The text is in UTF-8 or another charset that extends ASCII. Names
// of tags and attributes match in either case, and what is missing gives an empty result.
class _qvHtmlHelp {
public:
  // Tags

  // The trimmed value of an attribute. It must be quoted, which `cleanHtmlTag` sees to. `getAttrValue` turns
  // backslashes into '/'; `getSpacedAttrValue` keeps them, and wants a blank before the name.
  static std::string getAttrValue(std::string_view tag, std::string_view name);
  static std::string getSpacedAttrValue(std::string_view tag, std::string_view name);

  // The first tag of the text, with one blank before each attribute and every value quoted.
  static std::string cleanHtmlTag(std::string_view text, LogBase* log = nullptr);

  static std::string stripHtmlTags(std::string_view html);

  // What a page says about itself

  static std::string getMetaContent(std::string_view html, std::string_view name);
  static std::string getDescription(std::string_view html);
  static std::string getKeywords(std::string_view html);
  static std::string getTitle(std::string_view html);
  static std::string getBaseHref(std::string_view html);
  static std::optional<std::string> getMetaRefreshUrl(std::string_view html);

  // The normalised name in the page's meta tags or XML declaration, as a browser decodes the page's bytes:
  // by the meta elements of its tree, else by a meta tag that the bytes spell outside a comment, in the text
  // of a script, a style, a title or a textarea too. UTF-16 and UTF-32 cannot be true of a text that could
  // be read here: they are passed over, and only set `declaresWide`.
  static std::string getCharset(std::string_view html, bool* declaresWide = nullptr);
  // The same from the meta elements that the page's tree holds, as the tokenizer reads it: what an edit of
  // the page's declarations finds and replaces.
  static std::string getHeadCharset(std::string_view html, bool* declaresWide = nullptr);

  // The code page of the byte-order mark that begins a document's bytes: UTF-8, UTF-16 or UTF-32, in either
  // byte order (UTF-32LE's before UTF-16LE's, whose mark begins it). A mark decides how the bytes are read,
  // before any meta element or the charset of the transport.
  static std::optional<int> markedCodePage(std::string_view bytes);
  // The charset in which a document's bytes are read: its mark's (UTF-32 too), else the one that it declares.
  static std::string getDocumentCharset(std::string_view bytes, bool* declaresWide = nullptr);
  // The UTF-8 text of bytes that begin with a mark, without the mark; nothing when they have none. Bytes that
  // are no text in the mark's charset are dropped, and the offset of the first is logged.
  static std::optional<std::string> markedText(std::string_view bytes, LogBase& log);
  // Logs, where a document's bytes are not all text in the code page, that what is not is dropped, with the
  // offset and value of its first byte.
  static void logBytesNotText(std::string_view bytes, int codePage, LogBase& log);

  // Editing

  // Removes both <meta charset> and <meta http-equiv="Content-Type">.
  static void removeCharsetMetaTags(std::string& html);
  static void removeBaseTags(std::string& html);

  // Adds whichever of html, head and body are missing, and returns whether any were.
  static bool ensureHtmlSkeleton(std::string& html);

  // Leaves an existing declaration where it is.
  static bool addCharsetMetaTag(std::string& html, std::string_view charset, LogBase& log);
  // The charset that a declaration of bytes written under `name` names: `name`, but where it is its code
  // page's plain label and the bytes hold a character that readers know only under another label, that one,
  // as the label of a sent part does.
  static std::string declaredLabel(std::string_view name, ByteView bytes);

  // Charsets

  struct ConvertedHtml {
    DataBuffer bytes;
    std::string fromCharset;
  };

  // Converts a page from the charset it declares, or else the default (UTF-8 if empty), and declares the new
  // one. Characters that the target lacks are dropped; it fails for a charset that cannot be converted at
  // all.
  static std::optional<ConvertedHtml> convertHtml(ByteView html, std::string_view toCharset,
                                                  std::string_view defaultFromCharset, LogBase& log);

  // The UTF-8 text in a code page, with its numeric character references decoded. Named entities stay.
  // `text` is UTF-8 read from `fromCharset`, which the log names with the target when characters are dropped.
  static DataBuffer htmlEntityDecodeToBytes(std::string_view text, int codePage, LogBase& log,
                                            std::string_view fromCharset = "utf-8");
  // As that, whole or not at all: nothing where the code page lacks a character, which the log names.
  static std::optional<DataBuffer> htmlEntityDecodeToWholeBytes(std::string_view text, int codePage,
                                                                LogBase& log);
  // The log lines of a conversion that dropped what the source held invalid, or what the target lacks.
  static void logDropped(std::string_view fromCharset, std::string_view toCharset, bool invalidSource,
                         bool targetLacks, LogBase& log);

  // Converts unless the text looks like UTF-8 already.
  static void latin1ToUtf8IfNeeded(std::string& text);
};

}  // namespace quorvan
