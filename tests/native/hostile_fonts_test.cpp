// Small crafted inputs that once cost minutes or gigabytes in the font readers,
// the content tokenizer, the form map and the content interpreter, or could.
// Each runs in a child process under an address-space limit and a generous
// timeout; the child's time and peak memory are printed for the record.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "extract/page_analysis.h"
#include "extract/page_json.h"
#include "extract/text_outputs.h"
#include "font_fixtures.h"
#include "fonts/font_caches.h"
#include "fonts/fonts.h"
#include "interpreter/interpreter.h"
#include "pdf_builder.h"
#include "recording_extractor.h"
#include "test_support.h"

using namespace TolExtract;
using tolvane_test::many_fonts_pdf;
using tolvane_test::PdfBuilder;
using tolvane_test::stream_object;
using tolvane_test::to_bytes;

namespace {

using tolvane_test::kAddressSanitizer;

// The sanitizer reserves terabytes of shadow memory, so the address-space
// limit applies to plain builds only; the timeout applies to both.
constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;
constexpr unsigned kTimeoutSeconds = kAddressSanitizer ? 600 : 120;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

const std::string kType0 =
    "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>";

std::string type0_with_descendant(const std::string& descendant_keys) {
  return many_fonts_pdf(1, [](int) { return kType0; },
                        {{11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X " + descendant_keys + " >>"}});
}

std::string dejavu_program() { return tolvane_test::read_file(tolvane_test::kDejaVuSans); }

// A font program of about 15 MB, as large CJK programs are: DejaVu Sans
// followed by zeros, which FreeType ignores; compressed, it stays small.
std::string large_program_object() {
  std::string program = dejavu_program();
  program.resize(15u << 20, '\0');
  return stream_object(program, "", true);
}

struct HostileCase {
  const char* name;
  std::function<std::string()> build;  // the input bytes
  std::function<void(const std::string&)> run;
};

void page_widths(const std::string& bytes) {
  get_page_font_width_map(*TolPdfDocument::open_from_memory(to_bytes(bytes)), 0);
}
void page_w2(const std::string& bytes) { get_page_font_w2_map(*TolPdfDocument::open_from_memory(to_bytes(bytes)), 0); }
void page_unicode(const std::string& bytes) {
  get_page_font_unicode_map(*TolPdfDocument::open_from_memory(to_bytes(bytes)), 0);
}
void page_metrics_and_widths(const std::string& bytes) {
  auto doc = TolPdfDocument::open_from_memory(to_bytes(bytes));
  get_page_font_vertical_metrics_map(*doc, 0);
  get_page_font_width_map(*doc, 0);
}

// One page naming 3000 fonts and 3000 forms, each form with resources of its
// own: every form record would copy the page's font maps.
std::string forms_times_fonts() {
  PdfBuilder b;
  std::string fonts, forms;
  for (int k = 0; k < 3000; ++k) {
    fonts += "/F" + std::to_string(k) + " 10 0 R ";
    forms += "/X" + std::to_string(k) + " " + std::to_string(1000 + k) + " 0 R ";
    b.add(1000 + k, stream_object("/F1 12 Tf", "/Subtype /Form /Resources << /Font << /G 10 0 R >> >>"));
  }
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font 11 0 R /XObject 12 0 R >> >>");
  b.add(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(11, "<< " + fonts + ">>");
  b.add(12, "<< " + forms + ">>");
  return b.build();
}

// One page with the given content, and form XObjects 100.. named Fm0, Fm1,
// ... each showing a letter and running extra, with resources of their own
// (resources) or those of the page (resources empty).
std::string page_with_forms(const std::string& content, int forms, const std::string& extra,
                            const std::string& resources) {
  PdfBuilder b;
  std::string names;
  for (int k = 0; k < forms; ++k) names += "/Fm" + std::to_string(k) + " " + std::to_string(100 + k) + " 0 R ";
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 5 0 R /Contents 4 0 R >>");
  b.add(4, stream_object(content));
  b.add(5, "<< /XObject 6 0 R >>");
  b.add(6, "<< " + names + ">>");
  for (int k = 0; k < forms; ++k)
    b.add(100 + k, stream_object("BT /F 1 Tf 10 10 Td (A) Tj ET " + extra,
                                 "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " +
                                     (resources.empty() ? std::string("5 0 R") : resources)));
  return b.build();
}

// Interprets the first page with all its maps; exits with 4 unless it shows
// the given count of characters.
std::function<void(const std::string&)> interprets_to(std::size_t chars, std::size_t most = 0) {
  return [chars, most](const std::string& bytes) {
    const auto doc = TolPdfDocument::open_from_memory(to_bytes(bytes));
    const std::size_t shown = tolvane_test::interpret_page(*doc, 0).chars.size();
    if (shown < chars || shown > std::max(chars, most)) _exit(4);
  };
}

// Forms 40 levels deep, each with resources of its own naming the next twice
// and an image: listed under every name, the image map would hold 2^33
// records.
std::string form_images_doubling() {
  PdfBuilder b;
  for (int k = 0; k < 40; ++k) {
    const std::string next = std::to_string(1001 + k) + " 0 R";
    b.add(1000 + k, stream_object("/A Do /B Do /Im Do", "/Subtype /Form /Resources << /XObject << /A " + next +
                                                            " /B " + next + " /Im 10 0 R >> >>"));
  }
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm 1000 0 R >> >> >>");
  b.add(10, stream_object("\x01", "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"));
  return b.build();
}

const std::string kWords = "The quick brown fox jumps over the lazy dog while seven wizards quietly judge boxing. ";

// One page of the given content (compressed) and resources, with Helvetica
// as /F1 and the caller's objects from 10 up.
std::string text_page(const std::string& content, const std::string& resources,
                      const std::map<int, std::string>& objects = {}) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> " +
               resources + " >> /Contents 5 0 R >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add(5, stream_object(content, "", true));
  for (const auto& [id, body] : objects) b.add(id, body);
  return b.build();
}

// The page's plain text; exits with 4 unless it holds the given text.
std::function<void(const std::string&)> plain_text_holds(std::string expected) {
  return [expected](const std::string& bytes) {
    const auto doc = TolPdfDocument::open_from_memory(to_bytes(bytes));
    if (GetPagePlainText(doc, 0, false).find(expected) == std::string::npos) _exit(4);
  };
}

// One Tj of a 32 MB string, nearly all of it beyond the page: a record per
// code before any is reported would take 2 GB.
std::string long_string_page() {
  return text_page("BT /F1 10 Tf 72 700 Td (" + repeat(kWords, (32u << 20) / kWords.size()) + ") Tj ET", "");
}

// A form of 200,000 glyphs drawn 2,000 times: its work is bounded per page,
// not per run.
std::string repeated_form_page() {
  std::string form;
  for (int k = 0; k < 2000; ++k)
    form += "BT /F1 5 Tf " + std::to_string(k == 0 ? 20 : 700) + " " + std::to_string(20 + k % 700) + " Td (" +
            kWords.substr(0, 100) + ") Tj ET\n";
  std::string content;
  for (int k = 0; k < 2000; ++k) content += "q 1 0 0 1 " + std::to_string(k % 3) + " 0 cm /Fm1 Do Q\n";
  return text_page(content, "/XObject << /Fm1 10 0 R >>",
                   {{10, stream_object(form, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ", true)}});
}

// 50,000 colour-space names for one Indexed space of a 1 MB table.
std::string color_space_names_page() {
  std::string table;
  static const char* digits = "0123456789abcdef";
  for (std::size_t k = 0; k < (1u << 20); ++k) {
    table += digits[(k >> 4) & 15];
    table += digits[k & 15];
  }
  std::string entries = "/Table [/Indexed /DeviceRGB 255 <" + table + ">] ";
  std::string content;
  for (int k = 0; k < 50000; ++k) {
    entries += "/CS" + std::to_string(k) + " /Table ";
    if (k % 250 == 0) content += "/CS" + std::to_string(k) + " cs 0.5 sc BT /F1 10 Tf 72 700 Td (Colour) Tj ET\n";
  }
  return text_page(content, "/ColorSpace << " + entries + ">>");
}

// A 200 x 200 picture drawn 10,000 times under a line of text.
std::string image_drawn_page() {
  std::string samples(200 * 200 * 3, '\0');
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<char>((k * 7 + k / 600) & 255);
  std::string content;
  for (int k = 0; k < 10000; ++k)
    content += "q 10 0 0 10 " + std::to_string(20 + k % 50 * 11) + " " + std::to_string(20 + k / 50 % 60 * 11) +
               " cm /Im1 Do Q\n";
  content += "BT /F1 12 Tf 72 760 Td (Pictures) Tj ET\n";
  return text_page(content, "/XObject << /Im1 10 0 R >>",
                   {{10, stream_object(samples,
                                       "/Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceRGB "
                                       "/BitsPerComponent 8 ",
                                       true)}});
}

// One page whose /Font dictionary names count fonts, font(k) giving the
// object of /Fk, and whose content shows "Font k" in 200 of them, in four
// columns of 50 lines.
std::string named_fonts_page(int count, const std::function<int(int)>& font) {
  PdfBuilder b;
  std::string entries, content;
  for (int k = 0; k < count; ++k) entries += "/F" + std::to_string(k) + " " + std::to_string(font(k)) + " 0 R ";
  for (int line = 0; line < 200; ++line) {
    const int k = line * (count / 200);
    content += "BT /F" + std::to_string(k) + " 10 Tf " + std::to_string(20 + line / 50 * 150) + " " +
               std::to_string(750 - line % 50 * 14) + " Td (Font " + std::to_string(k) + ") Tj ET\n";
  }
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + entries +
               ">> >> /Contents 5 0 R >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add(5, stream_object(content, "", true));
  for (int k = 0; k < count; ++k)
    if (font(k) != 4)
      b.add(font(k), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 33 /Widths [" +
                         std::to_string(250 + k % 500) + " 278] /FontDescriptor << /MissingWidth 556 >> >>");
  return b.build();
}

constexpr int kNamedFonts = 100000;

// The page's text shows all 200 lines, reading only the fonts the content
// names (fonts_read of them at most); the page's font listing still gives
// every name. Exits with 4 otherwise.
std::function<void(const std::string&)> shows_named_fonts(std::size_t fonts_read) {
  return [fonts_read](const std::string& bytes) {
    const auto doc = TolPdfDocument::open_from_memory(to_bytes(bytes));
    const std::string text = GetPagePlainText(doc, 0, false) + "\n";
    for (int k = 0; k < kNamedFonts; k += kNamedFonts / 200)
      if (text.find("Font " + std::to_string(k) + "\n") == std::string::npos) _exit(4);
    if (font_caches(*doc).font_unicode_cache.size() > fonts_read) _exit(4);
    const PageFontVerticalMetricsMap listed = get_page_font_vertical_metrics_map(*doc, 0);
    if (listed.size() != kNamedFonts || listed.at("F" + std::to_string(kNamedFonts - 1)).font_name != "Helvetica")
      _exit(4);
  };
}

const HostileCase kCases[] = {
    {"w_ranges_240k", [] { return type0_with_descendant("/W [" + repeat("0 65535 500 ", 20000) + "]"); }, page_widths},
    {"w_list_8m", [] { return type0_with_descendant("/W [0 [" + repeat("1 ", 4000000) + "]]"); }, page_widths},
    {"w2_ranges_240k", [] { return type0_with_descendant("/W2 [" + repeat("0 65535 -1000 500 880 ", 10000) + "]"); },
     page_w2},
    {"descendant_shared_by_200",
     [] {
       return many_fonts_pdf(200, [](int) { return kType0; },
                             {{11,
                               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDToGIDMap /Identity "
                               "/W [0 65535 1000] /FontDescriptor 12 0 R >>"},
                              {12,
                               "<< /Type /FontDescriptor /FontName /X /Ascent 800 /Descent -200 "
                               "/FontFile2 13 0 R >>"},
                              {13, stream_object(dejavu_program())}});
     },
     page_widths},
    {"identity_h_named_by_2000",
     [] {
       return many_fonts_pdf(2000,
                             [](int) {
                               return std::string(
                                   "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                                   "/ToUnicode /Identity-H /DescendantFonts [11 0 R] >>");
                             },
                             {{11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>"}});
     },
     page_unicode},
    {"collection_cmap_2000",
     [] {
       return many_fonts_pdf(2000, [](int) { return kType0; },
                             {{11,
                               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo "
                               "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> >>"}});
     },
     page_unicode},
    {"predefined_cmap_2000",
     [] {
       return many_fonts_pdf(
           2000,
           [](int) {
             return std::string(
                 "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /GBK-EUC-H /DescendantFonts [11 0 R] >>");
           },
           {{11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X >>"}});
     },
     page_widths},
    {"tounicode_on_identity_h_2000",
     [] {
       std::map<int, std::string> objects = {{11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>"}};
       for (int k = 0; k < 2000; ++k)
         objects[3000 + k] =
             stream_object("/Identity-H usecmap 1 beginbfchar <0041> <" + std::to_string(1000 + k) + "> endbfchar");
       return many_fonts_pdf(
           2000,
           [](int k) {
             return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode " +
                    std::to_string(3000 + k) + " 0 R /DescendantFonts [11 0 R] >>";
           },
           objects);
     },
     page_widths},
    {"helvetica_10000",
     [] {
       return many_fonts_pdf(
           10000, [](int) { return std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); }, {});
     },
     page_metrics_and_widths},
    {"program_shared_by_200",
     [] {
       return many_fonts_pdf(
           200,
           [](int) {
             return std::string("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 12 0 R >>");
           },
           {{12, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 13 0 R >>"},
            {13, stream_object(dejavu_program())}});
     },
     page_metrics_and_widths},
    {"large_program_shared_by_20",
     [] {
       return many_fonts_pdf(
           20,
           [](int) {
             return std::string("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 12 0 R >>");
           },
           {{12, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 13 0 R >>"},
            {13, large_program_object()}});
     },
     page_metrics_and_widths},
    // 20,000 Type0 fonts, each with a descendant of its own that names one
    // program and one table of 65,536 glyph indices: their widths are their
    // /DW, read without the program or the table.
    {"type0_20000_one_cid_table",
     [] {
       std::map<int, std::string> objects = {
           {12, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 13 0 R >>"},
           {13, stream_object(dejavu_program(), "", true)},
           {14, stream_object(repeat(std::string("\0\x24", 2), 65536), "", true)}};
       for (int k = 0; k < 20000; ++k)
         objects[30000 + k] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /FontDescriptor 12 0 R "
                              "/CIDToGIDMap 14 0 R /DW " + std::to_string(500 + k) + " >>";
       return many_fonts_pdf(
           20000,
           [](int k) {
             return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [" +
                    std::to_string(30000 + k) + " 0 R] >>";
           },
           objects);
     },
     [](const std::string& bytes) {
       auto doc = TolPdfDocument::open_from_memory(to_bytes(bytes));
       for (const auto& [name, widths] : get_page_font_width_map(*doc, 0))
         if (widths->contains(7) || !(widths->at(-1) >= 0.5f)) _exit(4);
     }},
    {"content_array_40m", [] { return "[" + repeat("1 ", 20000000) + "] Tj"; },
     [](const std::string& content) {
       const std::vector<std::uint8_t> bytes = to_bytes(content);
       std::size_t pos = 0;
       ContentOperand operand;
       while (next_content_token(bytes, pos, operand)) {
       }
     }},
    {"forms_times_fonts", forms_times_fonts,
     [](const std::string& bytes) { get_page_form_xobject_map(*TolPdfDocument::open_from_memory(to_bytes(bytes)), 0); }},
    {"content_q_million", [] { return page_with_forms(repeat("q ", 1000000) + "BT /F 1 Tf 9 9 Td (A) Tj ET", 0, "", ""); },
     interprets_to(1)},
    {"content_open_arrays_million",
     [] { return page_with_forms("BT /F 1 Tf 9 9 Td " + repeat("[", 1000000) + " (A) Tj ET", 0, "", ""); },
     interprets_to(0)},
    // A form that shares the page's resources and draws itself twice: drawn
    // until the page's budget of work is spent, a run costing at least
    // kPageWorkPerRunBytes times its depth. Drawn depth first, most runs lie
    // some 30 levels down: about 4,200 runs, not the 2^32 of the whole tree
    // nor the 131,072 that runs at depth 1 would take.
    {"content_self_drawing_form", [] { return page_with_forms("/Fm0 Do", 1, "/Fm0 Do /Fm0 Do", ""); },
     interprets_to(limits::kPageWorkBaseBytes / (32 * limits::kPageWorkPerRunBytes),
                   limits::kPageWorkBaseBytes / (24 * limits::kPageWorkPerRunBytes))},
    // The same with resources of its own that name it again.
    {"content_self_naming_form",
     [] { return page_with_forms("/Fm0 Do", 1, "/Fm0 Do /Fm0 Do", "<< /XObject << /Fm0 100 0 R >> >>"); },
     interprets_to(1)},
    {"content_3000_forms",
     [] {
       std::string content;
       for (int k = 0; k < 3000; ++k) content += "/Fm" + std::to_string(k) + " Do\n";
       return page_with_forms(content, 3000, "", "");
     },
     interprets_to(3000)},
    {"form_images_doubling", form_images_doubling,
     [](const std::string& bytes) { get_page_image_xobject_map(*TolPdfDocument::open_from_memory(to_bytes(bytes)), 0); }},
    {"text_long_string", long_string_page, plain_text_holds("The quick brown fox")},
    {"text_form_drawn_2000_times", repeated_form_page, plain_text_holds("The quick brown fox")},
    {"text_color_space_names_50000", color_space_names_page, plain_text_holds("Colour")},
    // A /Font dictionary of 100,000 names for one font, and one of 100,000
    // distinct fonts; the content uses 200 names.
    {"text_100000_names_for_one_font", [] { return named_fonts_page(kNamedFonts, [](int) { return 4; }); },
     shows_named_fonts(1)},
    {"text_100000_distinct_fonts", [] { return named_fonts_page(kNamedFonts, [](int k) { return 10 + k; }); },
     shows_named_fonts(200)},
    // Plain text decodes no picture; JSON makes the one picture once.
    {"text_image_drawn_10000_times", image_drawn_page,
     [](const std::string& bytes) {
       plain_text_holds("Pictures")(bytes);
       const auto doc = TolPdfDocument::open_from_memory(to_bytes(bytes));
       const std::string json = PageJsonText(AnalyzePage(doc, 0), 0, false, false);
       if (json.find("Pictures") == std::string::npos || json.find("data:image/png;base64,") == std::string::npos)
         _exit(4);
     }},
};

struct ChildResult {
  bool exited = false;
  int status = 0;
  double seconds = 0;
  long peak_kib = 0;
};

ChildResult run_in_child(const HostileCase& c) {
  ChildResult result;
  timeval start{}, end{};
  gettimeofday(&start, nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!kAddressSanitizer) {
      const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    alarm(kTimeoutSeconds);
    try {
      c.run(c.build());
    } catch (...) {
      _exit(3);  // memory ran out under the limit
    }
    _exit(0);
  }
  rusage usage{};
  int status = 0;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
  gettimeofday(&end, nullptr);
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileFonts : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFonts, FinishesPromptlyWithBoundedMemory) {
  const HostileCase& c = GetParam();
  const ChildResult r = run_in_child(c);
  std::printf("hostile %s: %.2f s, peak %ld MiB%s\n", c.name, r.seconds, r.peak_kib / 1024,
              r.exited ? "" : " (killed)");
  EXPECT_TRUE(r.exited) << c.name << ": ended by signal " << r.status;
  EXPECT_EQ(r.status, 0) << c.name
                        << (r.status == 3 ? ": out of memory" : r.status == 4 ? ": unexpected result" : "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileFonts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
