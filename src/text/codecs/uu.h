#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// Uuencoded blocks: "begin MODE NAME", lines of up to 45 bytes, and "end".
class Uu {
public:
  static constexpr std::string_view kDefaultMode = "644";
  static constexpr std::string_view kDefaultFileName = "file.dat";

  struct File {
    std::string mode;  // Octal, without leading zeros.
    std::string name;  // As the sender wrote it: not fit to be used as a path.
    DataBuffer data;
    // Lines of data that held text after the symbols their length needs; the text was no data, and left out.
    size_t linesCut = 0;
  };

  // An empty mode or name means the default. No bytes give no block.
  static std::string uuEncode(ByteView bytes, std::string_view mode = {}, std::string_view fileName = {});

  // The block at the first line that starts with "begin " and has a mode and a name; a "begin " line
  // without them is passed over as text. The block ends at "end" (blanks around it; in another case only
  // where no line of data follows), at a line whose length symbol is zero (a blank or a grave accent, which
  // " END" also is) whatever follows it, as uudecode(1) stops there, or at the end of the text; an empty line
  // ends it only where no line of data follows. A line in it that is not uuencode, or the next "begin "
  // line, gives none and sets `unreadable`; a corrupt line of the encoding gives wrong bytes.
  static std::optional<File> uuDecode(std::string_view text, bool* unreadable = nullptr);

  // The same for a body labelled uuencode, which is read as such only where it is: a "begin" line with a
  // mode and a name (the first such line), lines of data that hold only the symbols of the encoding, and an
  // end that is "end" (blanks around it; in another case, with no data after it) or the line of no data,
  // alone, with no data after it.
  // None otherwise, for a text that holds no uuencode, or a block that cannot be read whole (one that reaches
  // the next "begin " line or the end of the text first, among others), is kept as it came; `unreadable`
  // tells the second from the first.
  // `readTo` gives where the block ends in the text, after its "end" line or, where it ends there, its line
  // of no data; 0 where there is none.
  static std::optional<File> uuDecodeText(std::string_view text, bool* unreadable = nullptr,
                                          size_t* readTo = nullptr);

  // How the readers judge a line of a block (without its line break): an end line ("end" in any case, blanks
  // around it, which in another case than "end" ends the block only where no data follows), the line of no
  // data (blanks, grave accents and tabs only, or nothing), a line of data with every symbol that its length
  // needs (what follows them is no data), or another line.
  enum class LineKind { End, NoData, Data, Other };
  static LineKind lineKind(std::string_view line);

  // Whether a transfer encoding names uuencode: "uuencode", "x-uuencode", "uue" or "x-uue", in any case.
  static bool namesUuencode(std::string_view encoding);

  // A line of the block, without its line break, as it is read. Mailers and editors add blanks to the end of
  // a line; a blank there stands for zero, and so does a tab after the last symbol, which is left out.
  static std::string_view withoutTrailingTabs(std::string_view line);

  // One log line for a file read from lines with text after their data, none for a file read from none.
  static void logLinesCut(const File& file, LogBase& log);

  // Every block in the text.
  static std::vector<File> extractUuBlocks(std::string_view text);
};

}  // namespace quorvan
