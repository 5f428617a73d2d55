#pragma once

#include <string_view>

#include "text/convert/charset_naming.h"

namespace quorvan {

// One resolved choice of charset: a code page, and whether text in it is to start with a byte-order mark.
class _qvCharset {
public:
  enum class Bom { Unspecified, Write, Omit };

  _qvCharset() = default;
  explicit _qvCharset(std::string_view specification) { setByName(specification); }

  // Takes a charset name, "ansi" or "oem", with "bom:", "bom-", "no-bom:" or "no-bom-" in front if wanted.
  // "default" and "x-user-defined" choose none. So does an unknown name, for which the result is false, and
  // one that is short only once its apostrophes are dropped (a'b, as a label may read).
  bool setByName(std::string_view specification);
  // As `setByName`, for a charset that text is written in: a name that chooses none chooses UTF-8, in which
  // such text goes, so that what is written is labelled with the charset that wrote it.
  bool setByNameForText(std::string_view specification);

  // Whether a charset label names no charset at all: a blank one, and one that names none for its
  // apostrophes as above. Such a label is no label that a type could be written with again.
  static bool labelNamesNoCharset(std::string_view label);

  // Whether a label that is read here as a charset is read so only by this reader's leniency: one with
  // quotes or apostrophes in it (utf-8'', 'iso-8859-1'), or a short name that no charset is registered under
  // (x, read as ANSI, where l2 and us are aliases of ISO-8859-2 and US-ASCII), besides one that names no
  // charset. Other readers take it for no charset, so no other label may be written in its place over the
  // bytes it came with.
  static bool labelReadOnlyHere(std::string_view label);

  // A number without a canonical name chooses none.
  void setByCodePage(int codePage);

  // Keeps the preference about the mark.
  void clear() { m_codePage = codepage::kNone; }

  int getCodePage() const { return m_codePage; }
  std::string_view getName() const { return CharsetNaming::codePageToCharset(m_codePage); }
  bool nameEquals(std::string_view name) const { return getName() == name; }

  Bom bomPreference() const { return m_bom; }
  bool wantsBom(bool byDefault) const { return m_bom == Bom::Unspecified ? byDefault : m_bom == Bom::Write; }

private:
  static bool shortOnlyByApostrophes(std::string_view name);
  std::string_view takeBomPrefix(std::string_view specification);

  int m_codePage = codepage::kNone;
  Bom m_bom = Bom::Unspecified;
};

}  // namespace quorvan
