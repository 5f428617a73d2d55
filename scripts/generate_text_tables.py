#!/usr/bin/env python3
"""Writes the code-page and case tables in src/text/convert/tables/.

The tables are committed, so this runs only when they are to change. It needs the Debian packages
perl, libc-bin, locales and unicode-data.
"""

import ctypes
import gzip
import re
import subprocess
import unicodedata
from dataclasses import dataclass
from pathlib import Path

OUTPUT = Path(__file__).resolve().parent.parent / "src/text/convert/tables"

EBCDIC_PAGES = {
    37: "IBM037",
    20838: "IBM9030",
    21025: "IBM1025",
    **{n: f"IBM{n}" for n in (500, 870, 875, 1026, 1047, *range(1140, 1150))},
    **{20000 + n: f"IBM{n}" for n in (273, 277, 278, 280, 284, 285, 290, 297, 420, 423, 424, 871, 880, 905)},
}
IA5_PAGES = {20106: "DIN_66003", 20107: "SEN_850200_B", 20108: "NS_4551-1"}
ICONV_PAGES = {
    **EBCDIC_PAGES,
    **IA5_PAGES,
    **{n: f"CP{n}" for n in (737, 775, *range(1250, 1259))},
    **{n: f"IBM{n}" for n in (437, 850, 852, 855, 857, 858, *range(860, 867), 869)},
    **{28590 + n: f"ISO-8859-{n}" for n in (*range(2, 10), 13, 15)},
    708: "ASMO-708",
    874: "WINDOWS-874",
    10017: "MAC-UK",
    20127: "US-ASCII",
    20261: "T.61-8BIT",
    20269: "ISO_6937",
    20866: "KOI8-R",
    21866: "KOI8-U",
    28591: "CP1252",  # Text labelled ISO 8859-1 is nearly always windows-1252.
    38598: "ISO-8859-8",
}
MACINTOSH_PAGES = {
    10000: "MacRoman",
    10004: "MacArabic",
    10005: "MacHebrew",
    10006: "MacGreek",
    10007: "MacCyrillic",
    10010: "MacRomanian",
    10021: "MacThai",
    10029: "MacCentralEurRoman",
    10079: "MacIcelandic",
    10081: "MacTurkish",
    10082: "MacCroatian",
}
NOT_ASCII_COMPATIBLE = {*EBCDIC_PAGES, *IA5_PAGES, 20105, 20924, 10021}
CHANGES_FROM_1047_TO_20924 = dict(zip(b"\x4a\x6a\x9d\x9f\xb0\xb7\xb8\xb9\xba\xbb\xbe", map(ord, "ÝŠž€¢ŒœŸ¬šŽ")))

SINGLE_CODES = range(1, 0x100)
ALL_CODES = [*SINGLE_CODES, *range(0x8100, 0xFF00)]

PERL_DUMP = r"""
use Encode;
my $encoding = find_encoding($ARGV[0]) or die;
for my $code (1 .. 0xFF, 0x8100 .. 0xFEFF) {
  my $bytes = pack($code > 0xFF ? "n" : "C", $code);
  my $text = $encoding->decode($bytes, Encode::FB_QUIET);
  print "d $code ", ord($text), "\n" if length($text) == 1 && $bytes eq "";
}
for my $char (1 .. 0xD7FF, 0xE000 .. 0xFFFC) {
  my $text = chr($char);
  my $bytes = $encoding->encode($text, Encode::FB_QUIET);
  print "e $char ", hex(unpack("H*", $bytes)), "\n" if $bytes ne "" && length($bytes) <= 2;
}
"""


@dataclass
class Page:
    """A code is a byte, or a lead byte times 256 plus a trail byte."""

    decode: dict
    encode: dict

    @staticmethod
    def from_decoding(decode):
        return Page(decode, invert(decode))

    def assign(self, code, char):
        """Gives a code another character, or none."""
        self.encode.pop(self.decode.pop(code, None), None)
        if char:
            self.decode[code] = char
            self.encode[char] = code


def invert(decode):
    """The lowest code of each character, as CodePageTable works it out."""
    return {char: code for code, char in sorted(decode.items(), reverse=True)}


def from_perl(name):
    page = Page({}, {})
    for line in subprocess.check_output(["perl", "-e", PERL_DUMP, name], text=True).splitlines():
        direction, key, value = line.split()
        (page.decode if direction == "d" else page.encode)[int(key)] = int(value)

    page.decode = {code: char for code, char in page.decode.items() if char != 0xFFFD}
    # The encoder also offers look-alikes, which would change the text without a word.
    page.encode = {char: code for char, code in page.encode.items() if page.decode.get(code) == char}
    return page


def from_iconv(name, codes=SINGLE_CODES):
    """Asks for one code at a time, so that nothing is composed with its neighbour."""
    libc = ctypes.CDLL(None)
    libc.iconv_open.restype = ctypes.c_void_p
    handle = ctypes.c_void_p(libc.iconv_open(b"UTF-16BE", name.encode()))
    if handle.value == ctypes.c_void_p(-1).value:
        raise SystemExit(f"iconv does not know {name}")

    decode = {}
    for code in codes:
        source = code.to_bytes(2 if code > 0xFF else 1, "big")
        target = ctypes.create_string_buffer(16)
        source_left, target_left = ctypes.c_size_t(len(source)), ctypes.c_size_t(len(target))
        output = (ctypes.byref(ctypes.c_char_p(ctypes.addressof(target))), ctypes.byref(target_left))
        libc.iconv(handle, ctypes.byref(ctypes.c_char_p(source)), ctypes.byref(source_left), *output)
        libc.iconv(handle, None, None, *output)
        if source_left.value == 0 and len(target) - target_left.value == 2:
            decode[code] = int.from_bytes(target.raw[:2], "big")
    return Page.from_decoding(decode)


def from_charmap(name):
    text = gzip.decompress(Path(f"/usr/share/i18n/charmaps/{name}.gz").read_bytes()).decode()
    entries = re.findall(r"<U([0-9A-F]{4})>\s+/x([0-9a-f]{2})", text)
    return Page.from_decoding({int(code, 16): int(char, 16) for char, code in entries if code != "00"})


def single_byte_pages():
    pages = {number: from_iconv(name) for number, name in ICONV_PAGES.items()}
    pages |= {number: from_perl(name) for number, name in MACINTOSH_PAGES.items()}
    pages[720] = Page.from_decoding({code: ord(bytes([code]).decode("cp720")) for code in SINGLE_CODES})
    pages[20105] = from_charmap("ISO_646.IRV")
    pages[20924] = Page.from_decoding(pages[1047].decode | CHANGES_FROM_1047_TO_20924)

    pages[20127].encode[0xA0] = ord(" ")
    return pages


def euc_from_shift_jis(code):
    """None for a code outside JIS X 0201 and the 94 rows of JIS X 0208."""
    lead, trail = divmod(code, 256)
    if lead == 0:
        return code if code < 0x80 else 0x8E00 + code if 0xA1 <= code <= 0xDF else None
    if lead > 0xEF:
        return None

    row = (lead - (0x70 if lead < 0xA0 else 0xB0)) * 2 - (trail < 0x9F)
    cell = trail - (0x1F if trail < 0x80 else 0x20 if trail < 0x9F else 0x7E)
    return row * 256 + cell + 0x8080


def euc_jp(shift_jis):
    """The IBM extensions land in rows 89 to 92, where 932 has a second copy of them."""
    decode = {euc_from_shift_jis(code): char for code, char in shift_jis.decode.items()}
    del decode[None]
    return Page.from_decoding(decode)


def mac_japanese(shift_jis):
    patch = from_perl("MacJapanese")
    decode = shift_jis.decode | patch.decode
    kept = {char: code for char, code in shift_jis.encode.items() if decode.get(code) == char}
    return Page(decode, invert(decode) | kept | patch.encode)


def double_byte_pages():
    pages = {number: from_perl(f"cp{number}") for number in (932, 936, 949, 950)}
    pages[1361] = from_iconv("JOHAB", ALL_CODES)
    # iconv reads 0x5C as the won sign, which the page reads as a backslash: the sign has no code of its own.
    del pages[1361].encode[0x20A9]
    pages[51949] = from_iconv("EUC-KR", ALL_CODES)
    pages[51932] = euc_jp(pages[932])
    pages[10001] = mac_japanese(pages[932])

    for page in pages.values():
        page.encode[0xA0] = ord(" ")
    for number in (932, 51932):
        pages[number].encode[0xA5] = 0x5C
    return pages


def make_ascii_compatible(page):
    identity = {code: code for code in range(1, 0x80)}
    page.decode |= identity
    page.encode |= identity


def is_legible(char):
    """Whether an editor shows the character plainly and leaves it as it is."""
    return (
        unicodedata.category(char)[0] in "LNPS"
        and unicodedata.bidirectional(char) not in ("R", "AL", "AN")
        and unicodedata.is_normalized("NFC", char)
        and char not in '"\\?'
    )


def literal(chars):
    def spell(char):
        return chr(char) if is_legible(chr(char)) else f"\\{char:03o}" if char < 0x100 else f"\\u{char:04X}"

    return 'u"' + re.sub(r"\\000(?![0-7])", r"\\0", "".join(map(spell, chars))) + '"'


def single_codes_literal(page, indent):
    rows = (literal(page.decode.get(code, 0) for code in range(start, start + 64)) for start in range(0, 256, 64))
    return "\n".join(indent + row for row in rows)


def packed(entries, per_line):
    return "\n".join("  " + " ".join(entries[i : i + per_line]) for i in range(0, len(entries), per_line))


def write(name, header, body):
    (OUTPUT / name).write_text(
        "// Generated by scripts/generate_text_tables.py. Do not edit.\n"
        f'// clang-format off\n#include "text/convert/tables/{header}"\n\n'
        f"namespace quorvan::tables {{\n\n{body}\n\n}}  // namespace quorvan::tables\n",
        encoding="utf-8",
    )


def array_with_accessor(element, name, body):
    constant = "k" + name[0].upper() + name[1:]
    return (
        f"static constexpr {element} {constant}[] = {{\n{body}\n}};\n\n"
        f"std::span<const {element}> {name}() {{\n  return {constant};\n}}"
    )


def write_single_codes(pages):
    entries = (
        f"  {{{number}, {str(number not in NOT_ASCII_COMPATIBLE).lower()},\n{single_codes_literal(page, '   ')}}},"
        for number, page in pages.items()
    )
    write("single_codes.cpp", "code_page_data.h", array_with_accessor("SingleCodes", "singleCodes", "\n".join(entries)))


def write_double_codes(pages):
    entries = []
    for number, page in pages.items():
        leads, trails = zip(*(divmod(code, 256) for code in page.decode if code > 0xFF))
        bounds = (min(leads), max(leads), min(trails), max(trails))
        rows = (
            "   " + literal(page.decode.get(lead * 256 + trail, 0) for trail in range(bounds[2], bounds[3] + 1))
            for lead in range(bounds[0], bounds[1] + 1)
        )
        entries.append(f"  {{{number}, {', '.join(f'0x{b:02X}' for b in bounds)},\n" + "\n".join(rows) + "},")
    write("double_codes.cpp", "code_page_data.h", array_with_accessor("DoubleCodes", "doubleCodes", "\n".join(entries)))


def write_preferred_codes(pages):
    entries = []
    for number, page in pages.items():
        inverse = invert(page.decode)
        entries += [
            f"{{{number}, 0x{char:04X}, 0x{code:04X}}},"
            for char, code in sorted(page.encode.items())
            if inverse.get(char) != code
        ]
    write("preferred_codes.cpp", "code_page_data.h", array_with_accessor("PreferredCode", "preferredCodes", packed(entries, 5)))


def case_runs(column):
    """Runs of evenly spaced characters that lie at the same distance from their other case."""
    runs = []
    for line in Path("/usr/share/unicode/UnicodeData.txt").read_text().splitlines():
        fields = line.split(";")
        char = int(fields[0], 16)
        if char > 0xFFFF or not fields[column]:
            continue

        mapped = int(fields[column], 16)
        first, last, step, first_mapped = runs[-1] if runs else (0, 0, 0, 0)
        if mapped - char == first_mapped - first and char - last in ((1, 2) if first == last else (step,)):
            runs[-1] = (first, char, char - last, first_mapped)
        else:
            runs.append((char, char, 1, mapped))
    return packed([f"{{0x{first:04X}, 0x{last:04X}, {step}, 0x{to:04X}}}," for first, last, step, to in runs], 4)


def main():
    doubles = dict(sorted(double_byte_pages().items()))
    pages = dict(sorted((single_byte_pages() | doubles).items()))
    for number, page in pages.items():
        if number not in NOT_ASCII_COMPATIBLE:
            make_ascii_compatible(page)

    write_single_codes(pages)
    write_double_codes(doubles)
    write_preferred_codes(pages)
    write(
        "case_data.cpp",
        "case_data.h",
        array_with_accessor("CaseRun", "upperCaseRuns", case_runs(12))
        + "\n\n"
        + array_with_accessor("CaseRun", "lowerCaseRuns", case_runs(13)),
    )


if __name__ == "__main__":
    main()
