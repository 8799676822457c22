/*
 * Builds the PDF objects that embed one font as a Type0 font with Identity-H over a CID font.
 * PrepareFontProgram does the work that depends only on the font data. It compresses the file,
 * scales advances and metrics to thousandths of an em, and renders the /W blocks for every glyph
 * id as its own code. WriteFontObjects then takes the FontCodes of one call and writes five
 * numbered objects, plus a CIDToGIDMap stream when a TrueType font's codes are not all their own
 * glyph ids. The width array joins the cached blocks with the widths of the extra codes, and the
 * ToUnicode CMap comes from each code's text.
 */
#include "insert_text/font_objects.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include FT_ADVANCES_H

#include "document/pdf_format.h"

namespace Tolvane {

namespace {

// Entries per beginbfchar block; a block holds at most 100 (ISO 32000-1, 9.10.3).
constexpr std::size_t kBfcharBlock = 100;

// Widths per /W block and per output line.
constexpr std::size_t kWidthBlock = 1000;
constexpr std::size_t kWidthsPerLine = 20;

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Expects data that is already compressed. /Length is its packed size, and extra_dict is pasted
// into the dictionary as given, so it must begin with a space.
std::string packed_stream_object(int id, std::string_view extra_dict, std::span<const std::uint8_t> packed) {
  std::string out = std::to_string(id) + " 0 obj\n<< /Filter /FlateDecode /Length " + std::to_string(packed.size());
  out += extra_dict;
  out += " >>\nstream\n";
  append_bytes(out, packed);
  out += "\nendstream\nendobj\n";
  return out;
}

std::string stream_object(int id, std::string_view extra_dict, std::span<const std::uint8_t> data) {
  return packed_stream_object(id, extra_dict, DeflateBytes(data));
}

// Horizontal advances of every glyph in font units.
std::vector<FT_Fixed> glyph_advances(FT_Face face) {
  // With no face or no glyphs, no widths are returned, and the /W array then holds only extra
  // codes.
  if (face == nullptr || face->num_glyphs <= 0) return {};
  const auto count = static_cast<FT_UInt>(face->num_glyphs);
  std::vector<FT_Fixed> advances(count, 0);
  // FT_LOAD_NO_SCALE gives advances in font units rather than scaled 16.16 values.
  constexpr FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING;
  // The batch call is tried first. If it fails, each glyph is asked alone, and a glyph that still
  // fails gets 0.
  if (FT_Get_Advances(face, 0, count, flags, advances.data()) != 0) {
    for (FT_UInt g = 0; g < count; ++g)
      if (FT_Get_Advance(face, g, flags, &advances[g]) != 0) advances[g] = 0;
  }
  return advances;
}

std::vector<long> glyph_widths(FT_Face face, double scale) {
  const std::vector<FT_Fixed> advances = glyph_advances(face);
  std::vector<long> out(advances.size());
  // With 2048 units per em the scale is 1000/2048, so an advance of 1229 gives 600.1, which rounds
  // to 600.
  for (std::size_t g = 0; g < advances.size(); ++g) out[g] = std::lround(static_cast<double>(advances[g]) * scale);
  return out;
}

// /W blocks of consecutive codes from first: at most 1000 widths a block,
// a line break after every 20th.
void append_width_blocks(std::string& out, std::size_t first, const std::vector<long>& values) {
  // With 2500 widths and first 0 this writes "0 [ ... ]", "1000 [ ... ]" and "2000 [ ... ]".
  for (std::size_t start = 0; start < values.size(); start += kWidthBlock) {
    out += std::to_string(first + start) + " [ ";
    const std::size_t end = std::min(start + kWidthBlock, values.size());
    for (std::size_t k = start; k < end; ++k) {
      out += std::to_string(values[k]);
      out += ' ';
      // k counts from the start of values, and blocks hold 1000, a multiple of 20, so every
      // block's breaks fall after its 20th, 40th, ... width.
      if (k % kWidthsPerLine == kWidthsPerLine - 1) out += '\n';
    }
    out += "] \n";
  }
}

// Widths of every glyph id as its own code, then of the codes above them
// (second codes of glyphs), which follow one another.
std::string width_array(const FontProgram& program, const FontCodes& codes) {
  const std::vector<long>& widths = program.widths;
  std::string out = "[ " + program.width_blocks;
  std::vector<long> extra;
  // Codes at or above the glyph count are second codes, which FontCodes hands out upward from the
  // glyph count. They are written as one run that starts at the first of them.
  const auto first_extra = codes.codes().lower_bound(static_cast<std::uint32_t>(widths.size()));
  for (auto it = first_extra; it != codes.codes().end(); ++it)
    extra.push_back(it->second.glyph < widths.size() ? widths[it->second.glyph] : 1000);
  if (!extra.empty()) append_width_blocks(out, first_extra->first, extra);
  out += "]";
  return out;
}

// Two bytes per code from 0 to the highest: the glyph each code shows.
std::vector<std::uint8_t> cid_to_gid_map(const FontCodes& codes, std::size_t glyph_count) {
  const std::size_t last = codes.codes().empty() ? 0 : codes.codes().rbegin()->first;
  // The map covers codes up to the highest one used, and at least every glyph id below 65536, at
  // two bytes each.
  std::vector<std::uint8_t> map(2 * std::max(last + 1, std::min<std::size_t>(glyph_count, 0x10000)), 0);
  // Every code first maps to itself, and the recorded codes then overwrite their entries. With 300
  // glyphs and code 300 showing glyph 65, the map has 301 entries, and entry 300 holds 0x00 0x41.
  for (std::size_t c = 0; c < glyph_count && c < 0x10000; ++c) {
    map[2 * c] = static_cast<std::uint8_t>(c >> 8);
    map[2 * c + 1] = static_cast<std::uint8_t>(c);
  }
  for (const auto& [code, entry] : codes.codes()) {
    map[2 * code] = static_cast<std::uint8_t>(entry.glyph >> 8);
    map[2 * code + 1] = static_cast<std::uint8_t>(entry.glyph);
  }
  return map;
}

// Truncation rounds toward zero, so -12.7 gives -12 and 12.7 gives 12.
long scaled_metric(FT_Pos value, double scale) { return static_cast<long>(std::trunc(static_cast<double>(value) * scale)); }

bool needs_replacing_in_name(unsigned char c) {
  return c < 0x21 || c > 0x7E || std::strchr("()<>[]{}/%#", c) != nullptr;
}


}  // namespace

bool IsOpenTypeCff(std::span<const std::uint8_t> font_bytes) {
  return font_bytes.size() >= 4 && std::memcmp(font_bytes.data(), "OTTO", 4) == 0;
}

std::vector<std::uint8_t> DeflateBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return {bytes.begin(), bytes.end()};
  // The first guess is deflateBound for the whole input, and the loop below grows out by a piece
  // whenever zlib has filled it.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  // zlib counts in 32 bits: the data goes in, and comes out, in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  std::size_t in = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    // The next piece of input is handed over only once zlib has used up the previous one.
    if (stream.avail_in == 0 && in < bytes.size()) {
      const std::size_t n = std::min(kPiece, bytes.size() - in);
      stream.next_in = const_cast<Bytef*>(bytes.data() + in);
      stream.avail_in = static_cast<uInt>(n);
      in += n;
    }
    // When the output room is used up, writing resumes at total_out. The vector grows only if
    // total_out has reached its end.
    if (stream.avail_out == 0) {
      const std::size_t produced = static_cast<std::size_t>(stream.total_out);
      if (produced >= out.size()) out.resize(out.size() + kPiece);
      stream.next_out = out.data() + produced;
      stream.avail_out = static_cast<uInt>(std::min(kPiece, out.size() - produced));
    }
    // Z_FINISH is asked for once all input has been handed over. The loop ends when deflate
    // returns anything other than Z_OK, normally Z_STREAM_END.
    status = deflate(&stream, in < bytes.size() ? Z_NO_FLUSH : Z_FINISH);
  }
  out.resize(static_cast<std::size_t>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

std::string Utf16Hex(const std::uint32_t* begin, const std::uint32_t* end, std::size_t max_units) {
  std::string out;
  std::size_t units = 0;
  char buffer[16];
  for (const std::uint32_t* p = begin; p != end; ++p) {
    const std::uint32_t c = *p;
    if (c > 0x10FFFF) continue;
    const std::size_t need = c > 0xFFFF ? 2 : 1;
    // The text stops at the first code point that would not fit, so no later, shorter one is
    // written after a gap.
    if (units + need > max_units) break;
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives high 0xD800 + 0x3D and low
    // 0xDC00 + 0x200, written "D83DDE00".
    if (c > 0xFFFF)
      std::snprintf(buffer, sizeof buffer, "%04X%04X", 0xD800 + ((c - 0x10000) >> 10), 0xDC00 + (c & 0x3FF));
    else
      std::snprintf(buffer, sizeof buffer, "%04X", c);
    out += buffer;
    units += need;
  }
  return out;
}

std::string Utf16Hex(std::u32string_view text, std::size_t max_units) {
  // char32_t and std::uint32_t have the same size, so the view is read as code points in place.
  const auto* data = reinterpret_cast<const std::uint32_t*>(text.data());
  return Utf16Hex(data, data + text.size(), max_units);
}

std::string ToUnicodeCMap(const FontCodes& codes) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<< /Registry (Adobe)\n"
      "   /Ordering (UCS)\n   /Supplement 0\n>> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::string> entries;
  entries.reserve(codes.codes().size());
  // The map keeps codes ascending, so entries come out sorted. A text cut to 256 UTF-16 units fits
  // one destination, and an empty text writes "<>".
  for (const auto& [code, entry] : codes.codes()) {
    char source[8];
    std::snprintf(source, sizeof source, "%04X", code);
    entries.push_back(std::string("<") + source + "> <" + Utf16Hex(entry.text, kMaxToUnicodeUnits) + ">\n");
  }
  // 250 entries give blocks of 100, 100 and 50, each headed by its count.
  for (std::size_t first = 0; first < entries.size(); first += kBfcharBlock) {
    const std::size_t last = std::min(first + kBfcharBlock, entries.size());
    out += std::to_string(last - first) + " beginbfchar\n";
    for (std::size_t i = first; i < last; ++i) out += entries[i];
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

FontProgram PrepareFontProgram(std::span<const std::uint8_t> font_bytes, FT_Face face) {
  FontProgram program;
  program.cff = IsOpenTypeCff(font_bytes);
  program.length = font_bytes.size();
  program.deflated = DeflateBytes(font_bytes);
  const int units_per_em = face != nullptr ? face->units_per_EM : 0;
  // With no face, or zero units per em, the scale stays 1, and the box and metrics keep their zero
  // defaults.
  const double scale = units_per_em != 0 ? 1000.0 / units_per_em : 1.0;
  program.widths = glyph_widths(face, scale);
  append_width_blocks(program.width_blocks, 0, program.widths);
  if (face != nullptr) {
    program.bbox[0] = scaled_metric(face->bbox.xMin, scale);
    program.bbox[1] = scaled_metric(face->bbox.yMin, scale);
    program.bbox[2] = scaled_metric(face->bbox.xMax, scale);
    program.bbox[3] = scaled_metric(face->bbox.yMax, scale);
    program.ascent = scaled_metric(face->ascender, scale);
    program.descent = scaled_metric(face->descender, scale);
  }
  return program;
}

EmbeddedFontObjects WriteFontObjects(const FontProgram& program, int first_id, std::string_view base_font,
                                     const FontCodes& codes) {
  const bool cff = program.cff;
  const std::string name = PdfName(base_font);
  const std::string n0 = std::to_string(first_id);
  const std::string n1 = std::to_string(first_id + 1);
  const std::string n2 = std::to_string(first_id + 2);
  const std::string n3 = std::to_string(first_id + 3);
  const std::string n4 = std::to_string(first_id + 4);

  EmbeddedFontObjects result;
  // A TrueType program gives /Length1, its length before compression. A CFF one is marked /Subtype
  // /OpenType and is referenced as /FontFile3 by the descriptor.
  result.objects[first_id] = packed_stream_object(
      first_id, cff ? std::string(" /Subtype /OpenType") : " /Length1 " + std::to_string(program.length),
      program.deflated);

  // /Flags 32 is the Nonsymbolic flag. CapHeight repeats the ascent, and ItalicAngle and StemV are
  // fixed values.
  result.objects[first_id + 1] =
      n1 + " 0 obj\n<< /Type /FontDescriptor /FontName " + name + " /Flags 32 /FontBBox [" +
      std::to_string(program.bbox[0]) + " " + std::to_string(program.bbox[1]) + " " +
      std::to_string(program.bbox[2]) + " " + std::to_string(program.bbox[3]) + "] /ItalicAngle 0 /Ascent " +
      std::to_string(program.ascent) + " /Descent " + std::to_string(program.descent) + " /CapHeight " +
      std::to_string(program.ascent) + " /StemV 80 " + (cff ? "/FontFile3 " : "/FontFile2 ") + n0 +
      " 0 R >>\nendobj\n";

  // A TrueType font's codes may name any glyph through the map; a CFF
  // font's codes are its glyph ids.
  std::string gid_map;
  // CFF fonts never get a map. A TrueType font whose codes all name their own glyphs gets
  // /Identity, and otherwise the map goes in object first_id + 5, which the caller must leave
  // free.
  if (!cff) {
    gid_map = " /CIDToGIDMap /Identity";
    if (!codes.identity()) {
      const int map_id = first_id + 5;
      result.objects[map_id] = stream_object(map_id, "", cid_to_gid_map(codes, program.widths.size()));
      gid_map = " /CIDToGIDMap " + std::to_string(map_id) + " 0 R";
    }
  }
  result.objects[first_id + 2] =
      n2 + " 0 obj\n<< /Type /Font /Subtype " + (cff ? "/CIDFontType0" : "/CIDFontType2") + " /BaseFont " + name +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " + n1 +
      " 0 R /DW 1000 /W " + width_array(program, codes) + gid_map + " >>\nendobj\n";

  const std::string cmap = ToUnicodeCMap(codes);
  result.objects[first_id + 3] =
      stream_object(first_id + 3, "", std::span(reinterpret_cast<const std::uint8_t*>(cmap.data()), cmap.size()));

  // The Type0 font names the CID font as its only descendant and points to the ToUnicode stream.
  result.objects[first_id + 4] = n4 + " 0 obj\n<< /Type /Font /Subtype /Type0 /BaseFont " +
                                 PdfName(std::string(base_font) + "-Identity-H") +
                                 " /Encoding /Identity-H /DescendantFonts [" + n2 + " 0 R] /ToUnicode " + n3 +
                                 " 0 R >>\nendobj\n";
  return result;
}

std::string PdfNameSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (needs_replacing_in_name(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// The offset basis and prime are those of 64-bit FNV-1a. The six letters are the hash's six lowest
// base-26 digits, so only 26^6 tags exist.
std::string SubsetTag(std::span<const std::uint8_t> subset_bytes) {
  // FNV-1a over the data; its 64 bits give the six letters, base 26.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : subset_bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  std::string tag(6, 'A');
  for (char& letter : tag) {
    // The lowest digit comes first, so a hash of 27 gives "BBAAAA".
    letter = static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

std::string BaseFontName(FT_Face face, bool bold, bool italic, int index,
                         const std::vector<std::uint8_t>* subset_bytes) {
  const char* postscript = face != nullptr ? FT_Get_Postscript_Name(face) : nullptr;
  std::string name;
  // An empty PostScript name counts as none. Bold and not italic with index 3 gives "F_TLVBN_3".
  if (postscript != nullptr && *postscript != '\0') {
    name = postscript;
  } else {
    static const char* const kStyles[] = {"RN", "RI", "BN", "BI"};
    name = std::string("F_TLV") + kStyles[(bold ? 2 : 0) + (italic ? 1 : 0)] + "_" + std::to_string(index);
  }
  name = PdfNameSafe(name);
  // A subset gets "TAG+Name", for example "QWERTY+Name" in form.
  return subset_bytes != nullptr ? SubsetTag(*subset_bytes) + "+" + name : name;
}

std::string FontResourceKey(std::string_view base_font, const std::function<bool(std::string_view)>& taken) {
  std::string key(base_font);
  // With no taken function, the BaseFont is kept. If "Foo" and "Foo-2" are taken, the loop tries
  // them in turn and returns "Foo-3".
  for (long n = 2; taken && taken(key); ++n) key = std::string(base_font) + "-" + std::to_string(n);
  return key;
}

std::string create_hex_string_single(std::uint32_t glyph) { return "<" + FormatPdfText("%04X", glyph) + ">"; }

std::string create_hex_string(const std::vector<std::uint32_t>& glyphs) {
  std::string out = "<";
  // Ids are joined with no separator: 1 and 0x2A give "<0001002A>".
  for (const std::uint32_t g : glyphs) out += FormatPdfText("%04X", g);
  return out + ">";
}

}  // namespace Tolvane
