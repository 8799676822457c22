/*
 * Tests the incremental writers of TolPdfDocument and the text helpers they are built on. The
 * general writer save_incremental_update appends object texts given by the caller. The
 * page-content writers append one new content stream per page with the rewritten page object,
 * optionally replace stream data, and write to bytes or to a file. Inputs come from PdfBuilder,
 * sometimes edited by hand to break offsets, startxref or generations. Outputs are compared byte
 * for byte after the untouched input, then reopened with the same reader. When qpdf and pypdfium2
 * are installed, files are also checked with qpdf --check and rendered one pixel per probe; the
 * tests that need them fail with a message when they are absent.
 */
#include "document/incremental_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "pdf_builder.h"
#include "test_support.h"
#include "document_internals.h"

namespace fs = std::filesystem;
using namespace TolExtract;
using tolvane_test::command_output;
using tolvane_test::corpus_pdfs;
using tolvane_test::PdfBuilder;
using tolvane_test::read_file;
using tolvane_test::shell_quote;
using tolvane_test::stream_object;
using tolvane_test::to_bytes;
using Xref = PdfBuilder::Xref;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fills the whole page whatever its boxes.
const std::string kRed = "1 0 0 rg -20000 -20000 40000 40000 re f\n";

std::string str(const Bytes& v) { return {v.begin(), v.end()}; }
Bytes bytes_of(const std::string& s) { return to_bytes(s); }

// Opens a PDF held in a string through the in-memory reader, so no file is needed.
std::shared_ptr<TolPdfDocument> open_text(const std::string& pdf) {
  return TolPdfDocument::open_from_memory(to_bytes(pdf));
}

// Catalog 1, pages node 2, pages 3 .. 2+n, the content of page k right after
// the pages: 3+n .. 2+2n.
PdfBuilder pages_builder(int n) {
  // Each page's content is a deflated stream drawing a small blue square; the pages node carries
  // the MediaBox, so pages inherit it. For n = 2: pages 3 and 4, contents 5 and 6.
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int k = 0; k < n; ++k) kids += std::to_string(3 + k) + " 0 R ";
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox [0 0 200 200] >>");
  for (int k = 0; k < n; ++k) {
    b.add(3 + k, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + n + k) + " 0 R >>");
    b.add(3 + n + k, stream_object("0 0 1 rg 10 10 20 20 re f", "", true));
  }
  return b;
}

// Takes the builder by value so a test can build the same objects several ways, with a classic
// table, a cross-reference stream or both, and with extra trailer entries.
std::string build(PdfBuilder b, Xref xref = Xref::Table, std::string trailer_extra = "") {
  PdfBuilder::Options o;
  o.xref = xref;
  o.trailer_extra = std::move(trailer_extra);
  return b.build(o);
}

// One 20-byte classic table line: ten-digit offset, five-digit generation, "n", and a space before
// LF. entry(154) gives "0000000154 00000 n \n", the exact form the writers must emit.
std::string entry(std::uint64_t offset, int generation = 0) {
  char line[32];
  std::snprintf(line, sizeof line, "%010llu %05d n \n", static_cast<unsigned long long>(offset), generation);
  return line;
}

// Offset of the header "N G obj" that the update added (searched after the input).
std::size_t update_offset(const std::string& out, std::size_t input_size, const std::string& header) {
  // The search starts at the input's last byte so that a header at the very start of the update is
  // found through the input's final LF. If the header is absent, npos + 1 wraps to 0.
  return out.find("\n" + header, input_size - 1) + 1;
}

// From the "xref" keyword of the last section on.
std::string from_last_xref(const std::string& out) { return out.substr(out.rfind("\nxref\n") + 1); }

// The entries between "/Prev N" and " >>" of the last trailer.
std::string trailer_extras(const std::string& out) {
  // Works on the last trailer only, the one the update wrote.
  const std::size_t trailer = out.rfind("trailer\n");
  const std::size_t prev = out.find("/Prev ", trailer);
  // Skips the /Prev number. "<< /Size 7 /Root 1 0 R /Prev 123 /Info 5 0 R >>" yields " /Info 5 0
  // R", so /Size, /Root and /Prev are left out of the comparison.
  std::size_t after = prev + 6;
  while (after < out.size() && std::isdigit(static_cast<unsigned char>(out[after]))) ++after;
  return out.substr(after, out.find(" >>\nstartxref", trailer) - after);
}

// Gives object num generation gen in a file built with a classic table:
// header, table entry and references, all of the same length as before.
std::string with_generation(std::string pdf, const PdfBuilder& b, int num, int gen) {
  // Works for a one-digit generation only, since only then do header, table line and references
  // keep their length and no offset moves.
  const std::string g = std::to_string(gen);
  const std::uint64_t at = b.offsets().at(num);
  const std::string old_header = std::to_string(num) + " 0 obj";
  // The object's header sits at its recorded offset, so it is rewritten in place.
  pdf.replace(at, old_header.size(), std::to_string(num) + " " + g + " obj");
  const std::string line = entry(at);
  // The last occurrence of the line is the table's entry for this object.
  pdf.replace(pdf.rfind(line), line.size(), entry(at, gen));
  const std::string ref = std::to_string(num) + " 0 R";
  // A match preceded by a digit belongs to another number ("13 0 R" when num is 3) and is left
  // alone.
  for (std::size_t p = pdf.find(ref); p != std::string::npos; p = pdf.find(ref, p + 1))
    if (p == 0 || !std::isdigit(static_cast<unsigned char>(pdf[p - 1])))
      pdf.replace(p, ref.size(), std::to_string(num) + " " + g + " R");
  return pdf;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs a shell command; its exit status, or -1 when it did not exit normally.
int run(const std::string& command) {
  // std::system returns a wait status, not an exit code; a command killed by a signal counts as
  // -1.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_qpdf() { return run("qpdf --version > /dev/null 2>&1") == 0; }

// qpdf --check: 0 clean, 1 warnings, 2 errors.
int qpdf_severity(const fs::path& p) {
  // qpdf exits 0 when clean, 3 on warnings and 2 on errors; any other failure counts as an error
  // too.
  const int code = run("qpdf --check " + shell_quote(p.string()) + " > /dev/null 2>&1");
  return code == 0 ? 0 : code == 3 ? 1 : 2;
}

// The Python of the project's virtual environment under the source directory, where pypdfium2 is
// expected.
const std::string kPython = std::string(TOLVANE_SOURCE_DIR) + "/.venv/bin/python";

bool have_pdfium() { return run(shell_quote(kPython) + " -c 'import pypdfium2' > /dev/null 2>&1") == 0; }

// One pixel to sample: a file, a page index and two coordinates handed to the probe script as
// given. The script prints one line per probe.
struct Probe {
  fs::path file;
  int page = 0;
  double fx = 0.5, fy = 0.5;
};

// "r g b" of each probed pixel as PDFium renders it.
std::vector<std::string> render_pixels(const std::vector<Probe>& probes) {
  // All probes go to one run of the script, so PDFium starts once per call.
  std::string command =
      shell_quote(kPython) + " " + shell_quote(std::string(TOLVANE_SOURCE_DIR) + "/tests/native/pdfium_pixel_probe.py");
  for (const Probe& p : probes)
    command += " " + shell_quote(p.file.string()) + " " + std::to_string(p.page) + " " + std::to_string(p.fx) + " " +
               std::to_string(p.fy);
  // A failed command gives no output and so no lines; callers compare counts or contents and fail
  // then.
  const std::string output = command_output(command).value_or("");
  std::vector<std::string> lines;
  // Splits on LF. A final LF adds no empty line, because the loop stops once start passes the end.
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A fresh directory per test, removed with its contents when the test ends.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id, suite and test name keep concurrent runs and different tests out of each
    // other's directories.
    path_ = fs::temp_directory_path() /
            ("tolvane-writers-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Clears anything left by an earlier run of the same process id and test.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner permissions are added back first so the directory can be removed even if a test took
    // them away. The error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every writer fails on the document and writes no file; new_object is a
// number the document does not use.
void expect_every_writer_refuses(TolPdfDocument& doc, int new_object) {
  // Numbers the one new object for the general writer, which rejects texts whose header names
  // another number.
  const std::string n = std::to_string(new_object);
  TempDir dir;
  EXPECT_TRUE(doc.save_incremental_update({}, {{new_object, n + " 0 obj\n1\nendobj\n"}}).empty());
  EXPECT_TRUE(doc.save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}).empty());
  EXPECT_FALSE(doc.save_multiple_pages_content_incremental({{0, bytes_of(kRed)}}, (dir / "a.pdf").string(), {}));
  EXPECT_FALSE(doc.save_page_content_incremental(0, bytes_of(kRed), (dir / "b.pdf").string()));
  // Neither file writer created anything, not even a temporary file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The page object rewritten to use the new stream numbered next, as text and
// rectangle insertion hand it to the general writer.
std::map<int, std::string> rewritten_page(TolPdfDocument& doc, int page_index, int next) {
  // Reads the page object and swaps its /Contents for a reference to the object numbered next,
  // keeping the page's own number and generation in the header. Callers must add object next
  // themselves.
  const TolPdfObject page = doc.read_obj(doc.page_object_id(page_index));
  return {{page.id, std::to_string(page.id) + " " + std::to_string(page.gen) + " obj\n" +
                        set_contents_reference(page.dict, std::to_string(next) + " 0 R") + "\nendobj\n"}};
}

// A plain stream object whose /Length is the exact byte count of data; a LF follows the data
// before endstream.
std::string new_stream(int number, const std::string& data) {
  return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
}

}  // namespace

// --- Text helpers -------------------------------------------------------------------

TEST(WriterTextHelpers, FindStartxrefValue) {
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"xref\ntrailer\n<<>>\nstartxref\n123\n%%EOF\n", 123},
      {"startxref\r\n \t42%%EOF", 42},
      {"startxref\n0\n%%EOF", 0},
      // A later unusable value falls back to the one before it.
      {"startxref\n10\n%%EOF\nstartxref\nabc\n%%EOF\n", 10},
      {"startxref\n10\n%%EOF\nstartxref\n-5\n%%EOF\n", 10},
      {"startxref 7 startxref", 7},
      {"startxref\n-5\n", -1},
      {"startxref", -1},
      {"no keyword here 12", -1},
      {"", -1},
  };
  // The value may follow blanks, CR LF or tabs and may run straight into %%EOF. The last keyword
  // with a valid non-negative number wins; -1 means none was found.
  for (const auto& c : cases) EXPECT_EQ(find_startxref_value(c.text), c.expected) << c.text;
}

TEST(WriterTextHelpers, SetContentsReference) {
  const struct {
    const char* dict;
    const char* expected;
  } cases[] = {
      {"<< /Type /Page /Contents 4 0 R /Parent 2 0 R >>", "<< /Type /Page /Contents 9 0 R /Parent 2 0 R >>"},
      {"<< /Contents 4 2 R >>", "<< /Contents 9 0 R >>"},
      {"<< /Contents [4 0 R 5 0 R [6 0 R]] /Parent 2 0 R >>", "<< /Contents 9 0 R /Parent 2 0 R >>"},
      {"<< /Contents null >>", "<< /Contents 9 0 R >>"},
      {"<</Contents 4 0 R/Parent 2 0 R>>", "<</Contents 9 0 R/Parent 2 0 R>>"},
      // The value follows the key without a blank: the reference gets one.
      {"<</Contents[4 0 R]>>", "<</Contents 9 0 R>>"},
      {"<</Contents(x)/Type/Page>>", "<</Contents 9 0 R/Type/Page>>"},
      // No entry of its own: one is added before the final ">>".
      {"<< /Type /Page >>", "<< /Type /Page  /Contents 9 0 R >>"},
      {"<< /Type /Page /Resources << /Font << >> >>>>",
       "<< /Type /Page /Resources << /Font << >> >> /Contents 9 0 R >>"},
      // A longer key is another key.
      {"<< /ContentsX 4 0 R >>", "<< /ContentsX 4 0 R  /Contents 9 0 R >>"},
      // The keys of inline annotation dictionaries and text inside strings
      // are not the page's own.
      {"<< /Annots [<< /Subtype /Text /Contents (note) >>] /Contents 4 0 R >>",
       "<< /Annots [<< /Subtype /Text /Contents (note) >>] /Contents 9 0 R >>"},
      {"<< /Annots [<< /Subtype /Text /Contents (note) >>] >>",
       "<< /Annots [<< /Subtype /Text /Contents (note) >>]  /Contents 9 0 R >>"},
      {"<< /AA << /Contents 5 0 R >> /Contents 4 0 R >>", "<< /AA << /Contents 5 0 R >> /Contents 9 0 R >>"},
      {"<< /T (/Contents 1 0 R \\) >>) /Contents 4 0 R >>", "<< /T (/Contents 1 0 R \\) >>) /Contents 9 0 R >>"},
      {"<< /Type /Contents >>", "<< /Type /Contents  /Contents 9 0 R >>"},
  };
  // The whole value is replaced by the one reference, whether it was a reference of any
  // generation, an array (nested arrays included), null or a string.
  for (const auto& c : cases) EXPECT_EQ(set_contents_reference(c.dict, "9 0 R"), c.expected) << c.dict;
}

TEST(WriterTextHelpers, InsertContentsEntry) {
  // With no /Contents, the entry goes in before the final ">>", after a space; the original
  // spacing before it is kept, hence the double blank.
  EXPECT_EQ(insert_contents_entry("<< /A 1 >>", "7 0 R"), "<< /A 1  /Contents 7 0 R >>");
  // The dictionary's own closing ">>" is found past the nested one even when the two touch as
  // ">>>>".
  EXPECT_EQ(insert_contents_entry("<< /A << /B 1 >>>>", "7 0 R"), "<< /A << /B 1 >> /Contents 7 0 R >>");
  // A dictionary without a closing ">>" is returned unchanged.
  EXPECT_EQ(insert_contents_entry("<< /A 1", "7 0 R"), "<< /A 1");
}

TEST(WriterTextHelpers, RemoveDictKey) {
  const struct {
    const char* dict;
    const char* key;
    const char* expected;
  } cases[] = {
      {"<< /Length 6 0 R /Filter /FlateDecode /Subtype /Form >>", "/Length",
       "<<  /Filter /FlateDecode /Subtype /Form >>"},
      {"<< /Length 6 0 R /Filter /FlateDecode /Subtype /Form >>", "/Filter", "<< /Length 6 0 R  /Subtype /Form >>"},
      {"<< /Filter [/ASCII85Decode /FlateDecode] /N 1 >>", "/Filter", "<<  /N 1 >>"},
      {"<</Filter/FlateDecode/Length 12>>", "/Filter", "<</Length 12>>"},
      {"<</Filter/FlateDecode/Length 12>>", "/Length", "<</Filter/FlateDecode>>"},
      // Longer keys and keys of nested dictionaries are not the entry.
      {"<< /Length1 400 /Length 9 >>", "/Length", "<< /Length1 400  >>"},
      {"<< /Resources << /Length 3 >> /Length 9 >>", "/Length", "<< /Resources << /Length 3 >>  >>"},
      {"<< /Subtype /Form >>", "/Filter", "<< /Subtype /Form >>"},
  };
  // The key and its whole value are removed, including a "6 0 R" reference or an array.
  // Surrounding blanks stay, hence the doubled spaces; an absent key changes nothing.
  for (const auto& c : cases) {
    std::string dict = c.dict;
    remove_dict_key(dict, c.key);
    EXPECT_EQ(dict, c.expected) << c.dict << " without " << c.key;
  }
}

// --- Layout -----------------------------------------------------------------------

TEST(WriterLayout, NewlineBeforeTheFirstObject) {
  const std::string base = build(pages_builder(1));  // ends "%%EOF\n"
  // base without its final LF, to try other line ends.
  const std::string stem = base.substr(0, base.size() - 1);
  const struct {
    const char* name;
    std::string input;
    bool gets_newline;
  } cases[] = {
      {"LF", base, false},
      {"CR", stem + "\r", false},
      {"CR LF", stem + "\r\n", false},
      {"no end of line", stem, true},
      {"bytes after %%EOF", base + "  trailing junk", true},
  };
  // Each input is opened and written fresh with one new object 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = open_text(c.input);
    const std::string out = str(doc->save_incremental_update({}, {{5, "5 0 obj\n<< /New 1 >>\nendobj\n"}}));
    ASSERT_EQ(out.substr(0, c.input.size()), c.input);
    // A separating LF is added only when the input does not already end in CR or LF.
    const std::size_t first = c.input.size() + (c.gets_newline ? 1 : 0);
    EXPECT_EQ(out.substr(c.input.size(), first - c.input.size()), c.gets_newline ? "\n" : "");
    EXPECT_EQ(out.substr(first, 8), "5 0 obj\n");
    // Object 5's table entry points at its header, after any added LF, not at the LF itself.
    EXPECT_NE(from_last_xref(out).find("5 1\n" + entry(first)), std::string::npos);
  }
}

TEST(WriterLayout, RunsOfConsecutiveNumbersAndTrailer) {
  // Eight extra dictionaries give objects 1 to 12 and a previous /Size of 13.
  PdfBuilder b = pages_builder(1);  // objects 1 .. 4
  for (int n = 5; n <= 12; ++n) b.add(n, "<< /N " + std::to_string(n) + " >>");
  const std::string input = build(b);
  const std::int64_t prev = PdfBuilder::last_startxref(input);
  auto text = [](int n) { return std::to_string(n) + " 0 obj\n<< /Changed " + std::to_string(n) + " >>\nendobj\n"; };

  const struct {
    const char* name;
    std::vector<int> changed, added;
    std::vector<std::pair<int, int>> runs;  // first number, count
    int size;
  } cases[] = {
      {"5 6 7 12", {5, 6, 7, 12}, {}, {{5, 3}, {12, 1}}, 13},
      {"changed and new", {7, 12}, {13, 15}, {{7, 1}, {12, 2}, {15, 1}}, 16},
      {"only changed, below the top", {3}, {}, {{3, 1}}, 13},
  };
  // Each case writes the changed and new objects, then a table whose subsections group consecutive
  // numbers across both maps. Changed 7, 12 and new 13, 15 give 7/1, 12/2 and 15/1. /Size is the
  // larger of the previous /Size and the highest number plus one, hence 13 when only object 3
  // changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, std::string> changed, added;
    for (int n : c.changed) changed[n] = text(n);
    for (int n : c.added) added[n] = text(n);
    const auto doc = open_text(input);
    const std::string out = str(doc->save_incremental_update(changed, added));
    ASSERT_EQ(out.substr(0, input.size()), input);

    // Changed objects first, then new ones, each in ascending order.
    std::string objects;
    for (int n : c.changed) objects += text(n);
    for (int n : c.added) objects += text(n);
    // The input ends in LF, so the first object starts right at input.size() and startxref names
    // the table right after the objects.
    const std::size_t xref_at = input.size() + objects.size();
    EXPECT_EQ(out.substr(input.size(), objects.size()), objects);

    std::string expected = "xref\n";
    for (const auto& [first, count] : c.runs) {
      expected += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (int n = first; n < first + count; ++n)
        expected += entry(update_offset(out, input.size(), std::to_string(n) + " 0 obj"));
    }
    // The trailer keeps /Root and chains /Prev to the input's last startxref.
    expected += "trailer\n<< /Size " + std::to_string(c.size) + " /Root 1 0 R /Prev " + std::to_string(prev) +
                " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    EXPECT_EQ(out.substr(xref_at), expected);
  }
}

TEST(WriterLayout, GeneralWriterObjectTexts) {
  const std::string input = build(pages_builder(1));
  const auto doc = open_text(input);
  // Nothing to write gives empty bytes, not a copy of the input.
  EXPECT_TRUE(doc->save_incremental_update({}, {}).empty());
  // A text that does not end in LF gets one; CR alone is not enough.
  const std::string out =
      str(doc->save_incremental_update({{3, "3 0 obj << >> endobj\r"}}, {{6, "6 0 obj 1 endobj\n"}}));
  EXPECT_EQ(out.substr(input.size()), "3 0 obj << >> endobj\r\n6 0 obj 1 endobj\n" + from_last_xref(out));
  // /Size rises to 7 for new object 6 above objects 1 to 5.
  EXPECT_NE(from_last_xref(out).find("/Size 7 "), std::string::npos);
}

TEST(WriterLayout, PageContentObjects) {
  const std::string input = build(pages_builder(1));  // page 3, content 4
  const std::string prev = std::to_string(PdfBuilder::last_startxref(input));
  const struct {
    const char* name;
    std::string data;
    const char* end_of_line;
  } cases[] = {
      {"empty", "", "\n"},
      {"ends in LF", "0 g\n", ""},
      {"ends in CR", "0 g\r", ""},
      {"no end of line", "0 g", "\n"},
  };
  // Each case writes new content for page 0 (object 3). The stream becomes object 5 and is written
  // before the page. The table still lists 3 before 5, so its order follows numbers, not file
  // position. /Length counts only the given bytes; a LF is added before endstream when the data
  // ends in neither LF nor CR.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = open_text(input);
    const std::string out = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(c.data)}}, {}));
    const std::string stream = "5 0 obj\n<< /Length " + std::to_string(c.data.size()) + " >>\nstream\n" + c.data +
                               c.end_of_line + "endstream\nendobj\n";
    const std::string page = "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>\nendobj\n";
    const std::size_t at = input.size();
    const std::size_t xref_at = at + stream.size() + page.size();
    EXPECT_EQ(out.substr(at), stream + page + "xref\n3 1\n" + entry(at + stream.size()) + "5 1\n" + entry(at) +
                                  "trailer\n<< /Size 6 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
                                  std::to_string(xref_at) + "\n%%EOF\n");
  }
}

TEST(WriterLayout, ReplacedStreamLosesLengthAndFilter) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm0 5 0 R >> >> /Contents 4 0 R >>");
  b.add(4, stream_object("q /Fm0 Do Q"));
  // The form's data is deflated; /Length is an indirect reference to object 6, which holds the
  // byte count.
  const std::string form = tolvane_test::deflate_bytes("0 1 0 rg 0 0 20 20 re f");
  b.add(5,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length 6 0 R /Filter /FlateDecode "
        "/DecodeParms << /Predictor 1 >> >>\nstream\n" +
            form + "\nendstream");
  b.add(6, std::to_string(form.size()));
  const std::string input = build(b);
  const auto doc = open_text(input);
  const std::string blue = "0 0 1 rg 0 0 200 200 re f";
  // The page keeps drawing the form while the form's stream data is swapped for uncompressed
  // drawing operators.
  const std::string out =
      str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of("q /Fm0 Do Q")}}, {{5, bytes_of(blue)}}));
  // /Length 6 0 R and /Filter go, leaving their blanks, and a direct /Length of the new data is
  // appended. /DecodeParms stays, though without a filter it has nothing to act on.
  const std::string replaced =
      "5 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 200 200]   /DecodeParms << /Predictor 1 >>  /Length " +
      std::to_string(blue.size()) + " >>\nstream\n" + blue + "\nendstream\nendobj\n";
  EXPECT_NE(out.find(replaced, input.size()), std::string::npos);
  EXPECT_NE(from_last_xref(out).find("5 1\n"), std::string::npos);  // no other object is numbered 5 here

  const auto reread = open_text(out);
  // Read-back page content ends in LF, like the written stream data.
  EXPECT_EQ(str(reread->get_page_content(0)), "q /Fm0 Do Q\n");
  EXPECT_EQ(str(reread->read_obj(5).stream), blue);

  // These tools are required, not optional here: the test fails when either is missing.
  ASSERT_TRUE(have_qpdf() && have_pdfium()) << "qpdf or pypdfium2 is not installed (tools/setup.sh installs it)";
  TempDir dir;
  write_file(dir / "out.pdf", out);
  EXPECT_EQ(qpdf_severity(dir / "out.pdf"), 0);
  // The form now fills the page blue, so the middle pixel must render as pure blue.
  EXPECT_EQ(render_pixels({{dir / "out.pdf", 0, 0.5, 0.5}}), std::vector<std::string>{"0 0 255"});
}

// --- Trailer entries carried over ----------------------------------------------------

TEST(WriterTrailer, EntriesFromThePreviousSection) {
  PdfBuilder b = pages_builder(1);
  b.add(5, "<< /Title (t) >>");
  const struct {
    const char* name;
    Xref xref;
    std::string trailer_extra;
    std::string general;  // extras from the general writer ("P": the previous offset)
    std::string pages;    // extras from the page writers
  } cases[] = {
      {"table with /ID and /Info", Xref::Table, "/ID [<0a0b> <0c0d>] /Info 5 0 R ", " /ID [<0a0b> <0c0d>] /Info 5 0 R",
       " /ID [<0a0b> <0c0d>] /Info 5 0 R"},
      {"table without", Xref::Table, "", "", ""},
      {"stream with /ID and /Info", Xref::Stream, "/ID [<0a0b><0c0d>] /Info 5 0 R ",
       " /ID [<0a0b><0c0d>] /Info 5 0 R /XRefStm P", " /ID [<0a0b><0c0d>] /Info 5 0 R"},
      {"stream without", Xref::Stream, "", " /XRefStm P", ""},
      {"hybrid: the last section is a table", Xref::Hybrid, "/Info 5 0 R ", " /Info 5 0 R", " /Info 5 0 R"},
      // Brackets and ">>" inside strings of the /ID array do not end it.
      {"strings in /ID", Xref::Table, "/ID [(a]b>>) (c[d)] /Info 5 0 R ", " /ID [(a]b>>) (c[d)] /Info 5 0 R",
       " /ID [(a]b>>) (c[d)] /Info 5 0 R"},
      {"/Info written compactly", Xref::Table, "/Info 5\n0\nR/ID[<01><02>]", " /ID [<01><02>] /Info 5\n0\nR",
       " /ID [<01><02>] /Info 5\n0\nR"},
      // Keys of nested dictionaries and longer keys are not the trailer's own.
      {"nested", Xref::Table, "/X << /ID [<01><02>] /Info 5 0 R >> /IDs [<03>] /InfoX 5 0 R ", "", ""},
      {"/Info not a reference", Xref::Table, "/Info << /Title (t) >> ", "", ""},
  };
  // For each input, the general writer adds object 6 and the page writers rewrite page 0. Both
  // copy /ID and then /Info from the previous trailer. Over a cross-reference stream, the general
  // writer also adds /XRefStm with the previous offset, written "P" in the cases and expanded
  // here; the page writers do not. /ID gets a blank after its key, and /Info is copied as written,
  // line breaks included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = build(b, c.xref, c.trailer_extra);
    const std::string prev = std::to_string(PdfBuilder::last_startxref(input));
    auto expand = [&](std::string s) {
      // Only a trailing " P" is replaced, by the previous section's offset.
      if (const std::size_t p = s.find(" P"); p != std::string::npos && p + 2 == s.size()) s.replace(p + 1, 1, prev);
      return s;
    };
    const auto doc = open_text(input);
    const std::string general = str(doc->save_incremental_update({}, {{6, "6 0 obj\n1\nendobj\n"}}));
    EXPECT_EQ(trailer_extras(general), expand(c.general));
    const std::string pages = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
    EXPECT_EQ(trailer_extras(pages), expand(c.pages));
  }
}

TEST(WriterTrailer, StartxrefFallback) {
  // An unusable value after the last startxref: an earlier one would name an
  // older revision, so the map was rebuilt by the header scan, and the update
  // gets a section for every object and no /Prev to the older revision.
  const std::string good = build(pages_builder(1));
  const std::string prev = std::to_string(PdfBuilder::last_startxref(good));
  std::string none = good;
  // Overwrites the last startxref value with as many x characters, so no number is left there and
  // all other offsets stay valid.
  none.replace(none.rfind("startxref\n") + 10, prev.size(), std::string(prev.size(), 'x'));
  // Three inputs: a trailing keyword with text, one with -1, and the value turned to x's.
  for (const std::string& pdf : {good + "startxref\nxyz\n%%EOF\n", good + "startxref\n-1\n%%EOF\n", none}) {
    const auto doc = open_text(pdf);
    ASSERT_EQ(doc->count_pages(), 1u);
    const std::string out = str(doc->save_incremental_update({}, {{5, "5 0 obj\n1\nendobj\n"}}));
    EXPECT_EQ(out.find("/Prev", pdf.size()), std::string::npos);
    // The section lists the free head, object 0 at generation 65535, and then one run of objects 1
    // to 5, which is every existing object plus the new one.
    EXPECT_NE(from_last_xref(out).find("0 1\n0000000000 65535 f \n1 5\n"), std::string::npos);
  }
}

// The update chains to the section read as the newest revision, whatever
// else follows the last startxref's number.
TEST(WriterTrailer, PrevIsTheNewestSectionRead) {
  const std::string base = build(pages_builder(1));
  PdfBuilder u;
  u.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Rev 2 >>");
  PdfBuilder::Options o;
  o.base = base;
  // Appends an update that rewrites page 3 to base, giving a file of two sections.
  const std::string updated = u.build(o);
  const auto doc = open_text(updated);
  // newest_section() is the offset of the last section the reader took, which here is also the
  // last startxref value.
  EXPECT_EQ(doc->newest_section(), PdfBuilder::last_startxref(updated));
  const std::string out = str(doc->save_incremental_update({}, {{9, "9 0 obj\n1\nendobj\n"}}));
  EXPECT_NE(out.find("/Prev " + std::to_string(PdfBuilder::last_startxref(updated)) + " "), std::string::npos);
}

// An input whose cross-reference data had to be repaired: the update lists
// every object where its header is, copies object-stream members out as plain
// objects, has no /Prev, keeps /ID and /Info of the trailer the repair found,
// and counts its offsets from the header when bytes come before it.
TEST(WriterTrailer, CompleteSectionForARepairedInput) {
  PdfBuilder b = pages_builder(1);
  b.add_compressed(9, "<< /Member true >>", 10);
  b.add(11, "<< /Producer (p) >>");
  // Object 9 sits compressed in object stream 10; /Info and /ID are in the trailer of the
  // cross-reference stream.
  std::string input = build(b, Xref::Stream, "/Info 11 0 R /ID [<01> <02>] ");
  // Replaces the first digit of the last startxref value with x, forcing the reader to rebuild the
  // map from object headers.
  input.replace(input.rfind("startxref") + 10, 1, "x");
  const std::string junk(300, 'j');
  // Once without and once with 300 junk bytes before the header; offsets must then be counted from
  // the header, not the start of the buffer.
  for (const std::string& prefix : {std::string(), junk}) {
    const auto doc = open_text(prefix + input);
    ASSERT_TRUE(doc->xref_rebuilt());
    const std::string out = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
    ASSERT_FALSE(out.empty());
    const std::string section = from_last_xref(out);
    EXPECT_EQ(section.find("/Prev"), std::string::npos);
    EXPECT_NE(section.find(" /ID [<01> <02>] /Info 11 0 R >>"), std::string::npos);
    const std::size_t member = out.find("9 0 obj\n<< /Member true >>\nendobj\n", prefix.size() + input.size());
    ASSERT_NE(member, std::string::npos);
    // The copied member's entry is at its position in the output minus the junk.
    EXPECT_NE(section.find(entry(member - prefix.size())), std::string::npos);
    const std::size_t catalog = (prefix + input).find("1 0 obj");
    EXPECT_NE(section.find(entry(catalog - prefix.size())), std::string::npos);
    const std::string startxref = std::to_string(out.rfind("\nxref\n") + 1 - prefix.size());
    // The new startxref names the table's offset from the header, in the last 40 bytes of the
    // output.
    EXPECT_NE(out.find("startxref\n" + startxref + "\n%%EOF", out.size() - 40), std::string::npos);
    const auto reread = open_text(out);
    // The output's own section is complete, so reading it back needs no repair.
    EXPECT_FALSE(reread->xref_rebuilt());
    EXPECT_EQ(reread->read_obj(9).dict, "<< /Member true >>");
    EXPECT_EQ(str(reread->get_page_content(0)), kRed + "\n");
  }
}

TEST(WriterPages, CommentInThePageDictionaryCutsNothing) {
  PdfBuilder b = pages_builder(1);
  // The comment after % holds ">>", "(" and "<", which would end the dictionary early or start a
  // string if comments were not skipped when looking for keys.
  b.add(3, "<< /Type /Page /Parent 2 0 R % >> ( <\n/Contents 4 0 R /Rotate 90 >>");
  const auto doc = open_text(build(b));
  const std::string out = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
  EXPECT_NE(out.find("3 0 obj\n<< /Type /Page /Parent 2 0 R % >> ( <\n/Contents 5 0 R /Rotate 90 >>\nendobj"),
            std::string::npos);
  // /Rotate after the comment survives the rewrite.
  EXPECT_EQ(open_text(out)->get_page_geometry(0).rotate, 90);
}

TEST(WriterTrailer, RealGenerationNumbers) {
  PdfBuilder b = pages_builder(1);
  // Default options build a classic table, which with_generation requires.
  std::string input = b.build();
  input = with_generation(input, b, 3, 2);  // the page
  input = with_generation(input, b, 1, 1);  // the catalog
  const auto doc = open_text(input);
  ASSERT_EQ(doc->count_pages(), 1u);

  const std::string pages = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
  // The page writer keeps the page's generation 2 in its header.
  const std::size_t page_at = update_offset(pages, input.size(), "3 2 obj");
  // npos + 1 is what update_offset returns when the header is missing.
  EXPECT_NE(page_at, std::string::npos + 1);
  EXPECT_NE(from_last_xref(pages).find("3 1\n" + entry(page_at, 2)), std::string::npos);
  // The new stream is written first, right at the input's end, with generation 0.
  EXPECT_NE(from_last_xref(pages).find("5 1\n" + entry(input.size(), 0)), std::string::npos);
  // /Root keeps the catalog's real generation in the trailer.
  EXPECT_NE(from_last_xref(pages).find("/Root 1 1 R "), std::string::npos);

  // The general writer takes the generation from the header of each text.
  const std::string general = str(doc->save_incremental_update(rewritten_page(*doc, 0, 5), {{5, new_stream(5, kRed)}}));
  // The general writer writes only the page here, at the input's end, and its entry keeps the
  // header's generation 2.
  EXPECT_NE(from_last_xref(general).find("3 1\n" + entry(input.size(), 2)), std::string::npos);
  EXPECT_NE(from_last_xref(general).find("/Root 1 1 R "), std::string::npos);

  ASSERT_TRUE(have_qpdf() && have_pdfium()) << "qpdf or pypdfium2 is not installed (tools/setup.sh installs it)";
  TempDir dir;
  write_file(dir / "pages.pdf", pages);
  write_file(dir / "general.pdf", general);
  EXPECT_EQ(qpdf_severity(dir / "pages.pdf"), 0);
  EXPECT_EQ(qpdf_severity(dir / "general.pdf"), 0);
  // Both files should show the red fill at the middle of page 0.
  EXPECT_EQ(render_pixels({{dir / "pages.pdf"}, {dir / "general.pdf"}}),
            (std::vector<std::string>{"255 0 0", "255 0 0"}));
}

// The last trailer's /Size, or -1.
long long last_size(const std::string& out) {
  const std::size_t at = out.rfind("/Size ");
  // atoll stops at the first non-digit, so "/Size 30 /Root" yields 30.
  return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 6);
}

TEST(WriterTrailer, SizeNeverBelowThePreviousOne) {
  // A table of 30 entries whose numbers 5 .. 29 are free: the next update
  // must still claim all 30.
  std::string free_tail = build(pages_builder(1));  // objects 1 .. 4, /Size 5
  std::string free_lines;
  for (int n = 5; n < 30; ++n) free_lines += "0000000000 00000 f \n";
  // The input's only table, five entries from 0.
  const std::size_t table = free_tail.rfind("xref\n0 5\n");
  ASSERT_NE(table, std::string::npos);
  // Widens the subsection to 30 entries; the table's start does not move, so startxref can point
  // at the same offset.
  free_tail.replace(table, 9, "xref\n0 30\n");
  // Objects 5 to 29 are free entries placed after the five existing lines.
  free_tail.insert(free_tail.find("trailer", table), free_lines);
  free_tail.replace(free_tail.rfind("/Size 5 "), 8, "/Size 30 ");
  // Rewrites everything after the startxref keyword so it names the table again.
  free_tail.replace(free_tail.rfind("startxref\n") + 10, std::string::npos, std::to_string(table) + "\n%%EOF\n");

  // A cross-reference stream (number 5) claiming 40 numbers; same length, so
  // no offset moves.
  std::string stream = build(pages_builder(1), Xref::Stream);
  // The cross-reference stream's dictionary now claims 40 numbers.
  stream.replace(stream.rfind("/Size 6 "), 8, "/Size 40 ");

  const struct {
    const char* name;
    std::string input;
    long long general, pages;  // expected /Size of each writer's update
  } cases[] = {
      // New numbers come after every number the previous sections name.
      {"free entries at the end of the table", free_tail, 30, 31},
      {"previous /Size below what the update writes", build(pages_builder(1)), 8, 6},
      {"cross-reference stream", stream, 40, 41},
  };
  TempDir dir;
  int index = 0;
  // The general writer writes object 7 and the page writers pick the first unused number. Case 1:
  // general keeps 30 and the new stream is 30, so 31. Case 2: 7 lifts /Size to 8, and the new
  // stream is 5, so 6. Case 3: 40 and 41.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = open_text(c.input);
    ASSERT_EQ(doc->count_pages(), 1u);
    const std::string general =
        str(doc->save_incremental_update(rewritten_page(*doc, 0, 7), {{7, new_stream(7, kRed)}}));
    const std::string pages = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
    EXPECT_EQ(last_size(general), c.general);
    EXPECT_EQ(last_size(pages), c.pages);
    ASSERT_TRUE(have_qpdf()) << "qpdf is not installed (tools/setup.sh installs it)";
    const fs::path in = dir / ("in" + std::to_string(index) + ".pdf");
    write_file(in, c.input);
    for (const std::string* out : {&general, &pages}) {
      const fs::path written = dir / ("out" + std::to_string(index++) + ".pdf");
      write_file(written, *out);
      // A written file may not be judged worse by qpdf than the input it extends; the input may
      // already carry warnings.
      EXPECT_LE(qpdf_severity(written), qpdf_severity(in));
    }
  }
}

// --- Arguments the writers refuse ----------------------------------------------------------

TEST(WriterInputs, GeneralWriterTextsMustDefineTheirObjects) {
  const std::string input = build(pages_builder(1));  // objects 1 .. 4
  const auto doc = open_text(input);
  const struct {
    const char* name;
    std::map<int, std::string> changed, added;
    const char* error;
  } cases[] = {
      {"empty new text", {}, {{5, ""}}, "object 5: empty object text"},
      {"empty rewritten text", {{3, ""}}, {}, "object 3: empty object text"},
      {"text of another object", {}, {{5, "6 0 obj\n1\nendobj\n"}},
       "object 5: the text does not begin with \"5 G obj\""},
      {"no header", {{3, "<< /Type /Page >>\n"}}, {}, "object 3: the text does not begin with \"3 G obj\""},
      {"number 0", {}, {{0, "0 0 obj\n1\nendobj\n"}}, "object 0: object numbers start at 1"},
      {"negative number", {{-3, "3 0 obj\n1\nendobj\n"}}, {}, "object -3: object numbers start at 1"},
      {"both rewritten and new", {{4, "4 0 obj\n1\nendobj\n"}}, {{4, "4 0 obj\n2\nendobj\n"}},
       "object 4 is both rewritten and new"},
  };
  // Each bad argument empties the result with the given message. The same call without an error
  // pointer must also fail, not crash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_TRUE(doc->save_incremental_update(c.changed, c.added, &error).empty());
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(doc->save_incremental_update(c.changed, c.added).empty());
  }
  // Sound texts, leading white space included, leave error alone.
  std::string error = "untouched";
  // Blanks before the header are accepted; a successful call leaves *error as it was.
  EXPECT_FALSE(doc->save_incremental_update({{3, " 3 0 obj\n<< >>\nendobj\n"}}, {}, &error).empty());
  EXPECT_EQ(error, "untouched");
}

TEST(WriterInputs, ReplacedStreamsMustBeStreamsApartFromThePages) {
  // Two pages (objects 3 and 4) with contents 5 and 6; the pages node is re-added with the same
  // Kids.
  PdfBuilder b = pages_builder(2);  // pages 3, 4; contents 5, 6
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
  const auto doc = open_text(build(b));
  ASSERT_EQ(doc->page_object_ids(), (std::vector<int>{3, 4}));
  const struct {
    const char* name;
    std::map<int, Bytes> pages, streams;
    const char* error;
  } cases[] = {
      {"a dictionary", {{0, bytes_of(kRed)}}, {{2, bytes_of("x")}}, "object 2 is not a stream"},
      {"a page of the same call", {{1, bytes_of(kRed)}}, {{4, bytes_of("x")}},
       "object 4 is page 1, rewritten by the same update, and cannot also be a replaced stream"},
  };
  TempDir dir;
  // Each case must fail the same way through the bytes writer and the file writer, with the same
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_TRUE(doc->save_multiple_pages_content_incremental_to_bytes(c.pages, c.streams, &error).empty());
    EXPECT_EQ(error, c.error);
    error.clear();
    EXPECT_FALSE(doc->save_multiple_pages_content_incremental(c.pages, (dir / "out.pdf").string(), c.streams, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A page that this call leaves alone may be replaced as a stream if it is one.
  EXPECT_FALSE(
      doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {{6, bytes_of("x")}}).empty());

  // One page object listed twice in the page list takes one content only.
  TolExtract::TolPdfDocumentInternals::page_ids(*doc) = {3, 3};
  std::string error;
  EXPECT_TRUE(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}, {1, bytes_of("0 g")}}, {},
                                                                    &error)
                  .empty());
  EXPECT_EQ(error, "pages 0 and 1 are the same page object 3");
  // A single index of that list is still accepted.
  EXPECT_FALSE(doc->save_multiple_pages_content_incremental_to_bytes({{1, bytes_of(kRed)}}, {}).empty());
}

// --- Which pages and documents are written ---------------------------------------------

TEST(WriterPages, UnusablePagesAndDocuments) {
  const std::string input = build(pages_builder(2));  // pages 3, 4; contents 5, 6
  const auto doc = open_text(input);
  // Indices outside the page list are skipped; nothing left: failure.
  EXPECT_TRUE(
      doc->save_multiple_pages_content_incremental_to_bytes({{-1, bytes_of(kRed)}, {2, bytes_of(kRed)}}, {}).empty());
  // Replaced streams without any page to write are refused too.
  EXPECT_TRUE(doc->save_multiple_pages_content_incremental_to_bytes({}, {{5, bytes_of(kRed)}}).empty());
  const std::string out = str(doc->save_multiple_pages_content_incremental_to_bytes(
      {{-1, bytes_of("x")}, {1, bytes_of(kRed)}, {7, bytes_of("y")}}, {}));
  // Page 1 is object 4; its new stream is 7.
  EXPECT_EQ(from_last_xref(out).substr(0, 9), "xref\n4 1\n");
  EXPECT_NE(from_last_xref(out).find("7 1\n"), std::string::npos);
  EXPECT_NE(out.find("7 0 obj\n", input.size()), std::string::npos);
  EXPECT_NE(out.find("/Size 8 "), std::string::npos);
  // A replaced stream that does not exist is refused with the reason.
  std::string error;
  EXPECT_TRUE(
      doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {{40, bytes_of("z")}}, &error)
          .empty());
  EXPECT_EQ(error, "object 40 does not exist");

  TempDir dir;
  EXPECT_FALSE(doc->save_page_content_incremental(2, bytes_of(kRed), (dir / "out.pdf").string()));
  EXPECT_FALSE(doc->save_page_content_incremental(-1, bytes_of(kRed), (dir / "out.pdf").string()));
  // An empty path is refused for each file writer.
  EXPECT_FALSE(doc->save_page_content_incremental(0, bytes_of(kRed), ""));
  EXPECT_FALSE(doc->save_multiple_pages_content_incremental({{0, bytes_of(kRed)}}, "", {}));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A document read through fallback pages only.
  const auto fallback =
      open_text("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n" + stream_object("BT (x) Tj ET") +
                "\nendobj\ntrailer << /Root 1 0 R >>\nstartxref\n0\n%%EOF\n");
  // No catalog /Pages: the content stream is found by a fallback, so there is a page to read but
  // no page object to rewrite.
  ASSERT_TRUE(fallback->page_object_ids().empty());
  ASSERT_EQ(fallback->count_pages(), 1u);
  EXPECT_TRUE(fallback->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}).empty());
  EXPECT_FALSE(fallback->save_page_content_incremental(0, bytes_of(kRed), (dir / "out.pdf").string()));
  // The general writer does not need pages.
  EXPECT_FALSE(fallback->save_incremental_update({}, {{3, "3 0 obj\n1\nendobj\n"}}).empty());
}

TEST(WriterPages, MaxObjectNumber) {
  PdfBuilder b = pages_builder(1);
  b.add_compressed(20, "<< /InStream 1 >>", 7);
  const auto doc = open_text(build(b, Xref::Stream));
  // Counts numbers inside object streams and the cross-reference stream's own number.
  EXPECT_EQ(doc->get_max_obj_id(), 21);  // the cross-reference stream itself is 21
  const auto table = open_text(build(pages_builder(1)));
  EXPECT_EQ(table->get_max_obj_id(), 4);
  // An empty buffer opens as a document with no objects.
  EXPECT_EQ(TolPdfDocument::open_from_memory({})->get_max_obj_id(), 0);
}

// New numbers start above every number in use: every section's /Size, the
// cross-reference streams (whose own entries may be free), and objects that
// no table lists but the file holds.
TEST(WriterPages, NewNumbersAboveEveryNumberInUse) {
  const std::string one_page = build(pages_builder(1));  // objects 1 to 4
  // Object 31 between the objects and the table, which does not list it.
  const std::size_t orphan_at = one_page.rfind("\nxref\n") + 1;
  const std::string orphan = "31 0 obj\n(orphan)\nendobj\n";
  std::string older_size = one_page;
  older_size.replace(older_size.rfind("/Size 5"), 7, "/Size 40");
  const struct {
    const char* name;
    std::string pdf;
    std::int64_t first_unused;
  } cases[] = {
      {"objects of the table", one_page, 5},
      {"a /Size above the objects", older_size, 40},
      {"an orphan the scan finds", one_page.substr(0, orphan_at) + orphan +
                                       one_page.substr(orphan_at, one_page.rfind("startxref") - orphan_at) +
                                       "startxref\n" + std::to_string(orphan_at + orphan.size()) + "\n%%EOF\n",
       32},
  };
  // Each case's first unused number must be the one the page writer gives its new stream. The
  // orphan raises it to 32 without the cross-reference data being marked rebuilt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = open_text(c.pdf);
    ASSERT_EQ(doc->count_pages(), 1u);
    EXPECT_EQ(doc->first_unused_object_number(), c.first_unused);
    const std::string out = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
    // The new stream's header appears right after a LF somewhere from the input's last byte on.
    EXPECT_NE(out.find("\n" + std::to_string(c.first_unused) + " 0 obj\n", c.pdf.size() - 1), std::string::npos);
    EXPECT_FALSE(doc->xref_rebuilt());
  }
  PdfBuilder s = pages_builder(1);
  const auto stream_doc = open_text(build(s, Xref::Stream));  // the cross-reference stream is object 5
  // The cross-reference stream's own number, 5, counts as used, so the first unused number is 6.
  EXPECT_EQ(stream_doc->first_unused_object_number(), 6);
}

// Numbers up to 2^31 - 2 can be given; /Size must stay within 31 bits.
TEST(WriterPages, NoNumberLeft) {
  const std::string one_page = build(pages_builder(1));
  // Claims numbers up to 2147483645, leaving /Size 2147483647 as the only room: one more number.
  const std::string top = one_page.substr(0, one_page.rfind("/Size 5")) + "/Size 2147483646" +
                          one_page.substr(one_page.rfind("/Size 5") + 7);
  const auto doc = open_text(top);
  ASSERT_EQ(doc->count_pages(), 1u);
  EXPECT_EQ(doc->new_object_numbers(1), std::optional<int>(2147483646));
  std::string error;
  // Two numbers would need /Size 2147483648, beyond 31 bits, so none are given and the reason
  // names both limits.
  EXPECT_EQ(doc->new_object_numbers(2, &error), std::nullopt);
  EXPECT_EQ(error, "no object numbers are left for the update: the file uses numbers up to 2147483645, and /Size "
                   "cannot exceed 2147483647");
  EXPECT_EQ(doc->get_max_obj_id(), 2147483645);
  // One page takes one new number: it fits; the general writer refuses a
  // number whose /Size would not.
  EXPECT_FALSE(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}).empty());
  error.clear();
  // Number 2147483647 itself would make /Size 2^31, so the general writer refuses it.
  EXPECT_TRUE(doc->save_incremental_update({}, {{2147483647, "2147483647 0 obj\n1\nendobj\n"}}, &error).empty());
  EXPECT_EQ(error, "the update's object numbers would need a /Size above 2147483647");
}

// A page written inside /Kids is written as an object of its own, with its
// holder rewritten to refer to it and the holder's other such pages kept.
TEST(WriterPages, KidsWrittenInline) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [<< /Type /Page /Contents 4 0 R >> << /Type /Page /Rotate 90 >>] "
           "/MediaBox [0 0 200 200] >>");
  b.add(4, stream_object("0 g"));
  const std::string input = build(b);
  const auto doc = open_text(input);
  // Pages written inside /Kids get numbers above the file's objects: 5 and 6, after 1, 2 and 4.
  ASSERT_EQ(doc->page_object_ids(), (std::vector<int>{5, 6}));
  const std::string out = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
  const std::string update = out.substr(input.size());
  // The holder's Kids become references, in the same order.
  EXPECT_NE(update.find("2 0 obj\n<< /Type /Pages /Kids [5 0 R 6 0 R]"), std::string::npos);
  // Each inline page gains /Parent 2 0 R, appended after its own entries. Page 0 takes the new
  // stream 7.
  EXPECT_NE(update.find("5 0 obj\n<< /Type /Page /Contents 7 0 R  /Parent 2 0 R >>"), std::string::npos);
  EXPECT_NE(update.find("6 0 obj\n<< /Type /Page /Rotate 90  /Parent 2 0 R >>"), std::string::npos);
  const auto again = open_text(out);
  ASSERT_EQ(again->page_object_ids(), (std::vector<int>{5, 6}));
  EXPECT_EQ(str(again->get_page_content(0)), kRed + "\n");
  EXPECT_EQ(again->get_page_geometry(1).rotate, 90);
  // After reading back, no page is found inline any more.
  EXPECT_TRUE(again->inline_kids().empty());

  // A node written inline holding a page written inline: the update writes
  // the page, its node and the node's holder.
  PdfBuilder nested;
  nested.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  nested.add(2, "<< /Type /Pages /Kids [<< /Type /Pages /Kids [<< /Type /Page /Rotate 180 >>] >>] "
                "/MediaBox [0 0 200 200] >>");
  const std::string nested_input = build(nested);
  const auto nested_doc = open_text(nested_input);
  ASSERT_EQ(nested_doc->page_object_ids(), (std::vector<int>{4}));
  const std::string nested_out =
      str(nested_doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}));
  const auto nested_again = open_text(nested_out);
  ASSERT_EQ(nested_again->page_object_ids(), (std::vector<int>{4}));
  // The written nested node and its page read back without repair, keeping their own /Rotate and
  // the MediaBox inherited from the top node.
  EXPECT_FALSE(nested_again->xref_rebuilt());
  EXPECT_EQ(nested_again->get_page_geometry(0).rotate, 180);
  EXPECT_EQ(nested_again->get_page_geometry(0).media_box.x1, 200.0f);
  EXPECT_EQ(str(nested_again->get_page_content(0)), kRed + "\n");
}

TEST(WriterPages, TwoCallsStartFromTheSameInput) {
  const std::string input = build(pages_builder(1));
  const auto doc = open_text(input);
  const std::string first = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of("0 g\n")}}, {}));
  // The second call starts from the same input, not from the first call's output.
  const std::string second = str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of("1 g\n")}}, {}));
  for (const std::string* out : {&first, &second}) {
    ASSERT_EQ(out->substr(0, input.size()), input);
    // Each output holds exactly one new section, so the first and last "\nxref\n" after the input
    // are the same.
    EXPECT_EQ(out->find("\nxref\n", input.size()), out->rfind("\nxref\n"));  // one update
    EXPECT_NE(out->find("/Prev " + std::to_string(PdfBuilder::last_startxref(input)) + " "), std::string::npos);
  }
  EXPECT_EQ(second.find("0 g\n"), std::string::npos);
  // "0 g\n" and "1 g\n" have equal length, so equal sizes mean nothing else differs in layout.
  EXPECT_EQ(first.size(), second.size());
  const std::string general = str(doc->save_incremental_update({}, {{5, "5 0 obj\n1\nendobj\n"}}));
  // The general writer's output also starts from the input, without the second call's content.
  EXPECT_EQ(general.find("1 g\n"), std::string::npos);
}

TEST(WriterPages, BufferSizedFromContent) {
  const auto doc = open_text(build(pages_builder(40)));
  std::map<int, Bytes> contents;
  for (int k = 0; k < 40; ++k) contents[k] = bytes_of(kRed);
  const Bytes out = doc->save_multiple_pages_content_incremental_to_bytes(contents, {});
  ASSERT_FALSE(out.empty());
  // The result is not reserved more than 16 KiB beyond its final size for 40 pages.
  EXPECT_LT(out.capacity(), out.size() + 16384);
}

TEST(WriterPages, EncryptedDocumentsAreNeverWritten) {
  PdfBuilder b = pages_builder(1);
  b.add(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
  for (const Xref x : {Xref::Table, Xref::Stream}) {
    // The /Encrypt entry in the trailer marks the document encrypted for both kinds of
    // cross-reference data.
    const auto doc = open_text(build(b, x, "/Encrypt 9 0 R /ID [<01> <01>] "));
    ASSERT_TRUE(doc->is_encrypted());
    expect_every_writer_refuses(*doc, 10);
  }
}

// --- Writing files ---------------------------------------------------------------------

TEST(WriterFiles, WritesTheSameBytesAsTheBytesWriter) {
  const std::string input = build(pages_builder(2));
  const auto doc = open_text(input);
  TempDir dir;
  const std::map<int, Bytes> contents{{1, bytes_of(kRed)}};
  ASSERT_TRUE(doc->save_multiple_pages_content_incremental(contents, (dir / "multi.pdf").string(), {}));
  // The file holds exactly the bytes the bytes writer returns for the same arguments.
  EXPECT_EQ(read_file(dir / "multi.pdf"), str(doc->save_multiple_pages_content_incremental_to_bytes(contents, {})));
  ASSERT_TRUE(doc->save_page_content_incremental(1, bytes_of(kRed), (dir / "single.pdf").string()));
  // The single-page writer gives the same file as the multi-page writer for page 1.
  EXPECT_EQ(read_file(dir / "single.pdf"), read_file(dir / "multi.pdf"));
}

TEST(WriterFiles, FailureKeepsAnExistingTarget) {
  const auto doc = open_text(build(pages_builder(1)));
  TempDir dir;
  const fs::path target = dir / "keep.pdf";
  write_file(target, "old contents");
  // Nothing to write: the target is not touched.
  EXPECT_FALSE(doc->save_multiple_pages_content_incremental({{5, bytes_of(kRed)}}, target.string(), {}));
  EXPECT_FALSE(doc->save_page_content_incremental(5, bytes_of(kRed), target.string()));
  // The target's directory does not exist, so the file cannot be created.
  EXPECT_FALSE(
      doc->save_multiple_pages_content_incremental({{0, bytes_of(kRed)}}, (dir / "none" / "x.pdf").string(), {}));
  EXPECT_EQ(read_file(target), "old contents");
  // The write fails part way (a file size limit, which binds every user):
  // the target keeps its contents and no partial file is left.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The signal sent when a write passes the limit would end the process by default. Ignoring it
  // makes the write fail with an error instead.
  void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 64 bytes is far less than any update of this file.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool multi = doc->save_multiple_pages_content_incremental({{0, bytes_of(kRed)}}, target.string(), {});
  const bool single = doc->save_page_content_incremental(0, bytes_of(kRed), target.string());
  // Limit and handler are restored before any EXPECT, so later tests and gtest output are
  // unaffected.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_FALSE(multi);
  EXPECT_FALSE(single);
  EXPECT_EQ(read_file(target), "old contents");
  // Only keep.pdf remains: no temporary or partial file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriterFiles, OverwritingTheFileTheDocumentMaps) {
  TempDir dir;
  const fs::path path = dir / "doc.pdf";
  const std::string input = build(pages_builder(1));
  write_file(path, input);
  const auto doc = TolPdfDocument::open(path.string());
  ASSERT_NE(doc, nullptr);
  // Opening from a path keeps the file behind the document, the mapping named in the test's title.
  ASSERT_NE(TolExtract::TolPdfDocumentInternals::file(*doc), nullptr);
  ASSERT_TRUE(doc->save_page_content_incremental(0, bytes_of(kRed), path.string()));
  // The mapping still shows the old file whole; the path holds the update.
  EXPECT_EQ(std::string(doc->bytes()), input);
  const std::string written = read_file(path);
  EXPECT_EQ(written.substr(0, input.size()), input);
  EXPECT_EQ(str(TolPdfDocument::open(path.string())->get_page_content(0)), kRed + "\n");
  // A second write from the same document starts again from its input.
  ASSERT_TRUE(doc->save_page_content_incremental(0, bytes_of("0 g\n"), path.string()));
  // A second write again equals a fresh update of the original input, not of the file now at the
  // path.
  EXPECT_EQ(read_file(path), str(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of("0 g\n")}}, {})));
}

// --- Whole results: qpdf, PDFium and this reader agree ---------------------------------

namespace {

// One written output with its input and, for each page index, the content it should read back.
struct WrittenCase {
  std::string name;
  std::string input;
  std::string output;
  std::map<int, std::string> contents;  // page index -> new content
};

// Both page-content writers and the general writer over the given pages.
std::vector<WrittenCase> write_all_ways(const std::string& name, const std::string& input, std::vector<int> pages) {
  std::vector<WrittenCase> out;
  auto doc = open_text(input);
  std::map<int, Bytes> contents;
  std::map<int, std::string> expected;
  // Every listed page gets the red fill from the page writer.
  for (int k : pages) contents[k] = bytes_of(kRed), expected[k] = kRed;
  out.push_back({name + " (page writer)", input,
                 str(doc->save_multiple_pages_content_incremental_to_bytes(contents, {})), expected});
  // The general writer's new stream takes the first number above the highest in use.
  const int next = doc->get_max_obj_id() + 1;
  out.push_back(
      {name + " (general writer)",
       input,
       str(doc->save_incremental_update(rewritten_page(*doc, pages.front(), next), {{next, new_stream(next, kRed)}})),
       {{pages.front(), kRed}}});
  return out;
}

// The output extends the input, reads back with the new content and, when the
// tools are there, is no worse for qpdf than its input and shows the new
// content in PDFium.
void expect_sound(const std::vector<WrittenCase>& cases, const TempDir& dir) {
  // Read-back checks run whatever happens; the tool checks run only when both tools exist.
  const bool tools = have_qpdf() && have_pdfium();
  std::vector<Probe> probes;
  std::vector<std::string> probe_names;
  int index = 0;
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.output.empty());
    ASSERT_EQ(c.output.compare(0, c.input.size(), c.input), 0);
    const auto reread = open_text(c.output);
    for (const auto& [page, content] : c.contents)
      EXPECT_EQ(str(reread->get_page_content(page)), content + "\n") << "page " << page;
    if (!tools) continue;
    const fs::path in = dir / ("in" + std::to_string(index) + ".pdf");
    const fs::path out = dir / ("out" + std::to_string(index) + ".pdf");
    ++index;
    write_file(in, c.input);
    write_file(out, c.output);
    EXPECT_LE(qpdf_severity(out), qpdf_severity(in));
    for (const auto& [page, content] : c.contents) {
      // Each rewritten page is probed at the default coordinates, where the red fill must show.
      probes.push_back({out, page});
      probe_names.push_back(c.name + " page " + std::to_string(page));
    }
  }
  // Placed after the loop, so the read-back checks of every case have run before a missing tool
  // fails the test.
  ASSERT_TRUE(tools) << "qpdf or pypdfium2 is not installed (tools/setup.sh installs it)";
  const std::vector<std::string> pixels = render_pixels(probes);
  ASSERT_EQ(pixels.size(), probes.size());
  for (std::size_t k = 0; k < probes.size(); ++k) EXPECT_EQ(pixels[k], "255 0 0") << probe_names[k];
}

}  // namespace

TEST(WriterResults, Fixtures) {
  std::vector<WrittenCase> cases;
  auto add = [&](const std::string& name, const std::string& input, std::vector<int> pages) {
    for (WrittenCase& c : write_all_ways(name, input, std::move(pages))) cases.push_back(std::move(c));
  };
  add("table", build(pages_builder(3)), {0, 2});
  add("stream", build(pages_builder(3), Xref::Stream, "/ID [<0102> <0102>] "), {1});
  add("hybrid", build(pages_builder(2), Xref::Hybrid), {0, 1});

  PdfBuilder compressed = pages_builder(0);
  compressed.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
  // Both pages are compressed in object stream 7, and page 4 draws through an array of two
  // streams.
  compressed.add_compressed(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>", 7);
  compressed.add_compressed(4, "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 6 0 R] /Rotate 90 >>", 7);
  compressed.add(5, stream_object("0 0 1 rg 0 0 50 50 re f", "", true));
  compressed.add(6, stream_object("0 g"));
  compressed.add(8, "<< /Producer (p) >>");
  add("pages in an object stream", build(compressed, Xref::Stream, "/Info 8 0 R "), {0, 1});

  PdfBuilder updated;
  updated.add(4, stream_object("0 1 0 rg 0 0 200 200 re f"));
  PdfBuilder::Options o;
  // The earlier update replaces page content 4 over a base whose trailer carries /Info and /ID.
  o.base = build(pages_builder(1), Xref::Table, "/Info 1 0 R /ID [<aa> <bb>] ");
  add("earlier update", updated.build(o), {0});

  PdfBuilder annotated = pages_builder(1);
  // The inline annotation has its own /Contents string, and the page's /Contents is an array with
  // no blank before it.
  annotated.add(3,
                "<< /Type /Page /Parent 2 0 R /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] "
                "/Contents (note) >>] /Contents[4 0 R] >>");
  add("inline annotation", build(annotated), {0});

  // A comment in the page dictionary holds brackets: the whole dictionary is
  // copied.
  PdfBuilder commented = pages_builder(1);
  commented.add(3, "<< /Type /Page /Parent 2 0 R % >> ( <\n/Contents 4 0 R /Rotate 90 >>");
  add("comment in the page dictionary", build(commented), {0});

  // Inputs whose cross-reference data had to be repaired.
  const std::string table = build(pages_builder(2));
  const std::string stream = build(compressed, Xref::Stream, "/Info 8 0 R ");
  const auto after_header = [](const std::string& pdf) { return pdf.find('\n') + 1; };
  // 1000 blanks before the header shift every offset, forcing a repair.
  add("bytes before the header", std::string(1000, ' ') + table, {0, 1});
  // A 200-byte comment line ("%", 198 c's and LF) after the header moves every object 200 bytes
  // past its table offset.
  add("offsets shifted", table.substr(0, after_header(table)) + "%" + std::string(198, 'c') + "\n" +
                             table.substr(after_header(table)), {1});
  add("stream, offsets shifted", stream.substr(0, after_header(stream)) + "%" + std::string(198, 'c') + "\n" +
                                     stream.substr(after_header(stream)), {0, 1});
  std::string wrong = table;
  // Skips the subsection line after the last "xref" and three 20-byte entries (objects 0 to 2),
  // then sets object 3's offset to 20, where no object starts.
  wrong.replace(wrong.find('\n', wrong.rfind("\nxref\n") + 6) + 1 + 20 * 3, 10, "0000000020");
  add("one offset wrong", wrong, {0});

  TempDir dir;
  expect_sound(cases, dir);
}

TEST(WriterResults, Corpus) {
  // Requires the corpus directory; the test fails when it is missing.
  ASSERT_TRUE(fs::is_directory(TOLVANE_CORPUS_DIR)) << "no corpus at " << TOLVANE_CORPUS_DIR;
  const std::vector<fs::path> files = corpus_pdfs();

  std::vector<WrittenCase> cases;
  for (const fs::path& file : files) {
    const auto doc = TolPdfDocument::open(file.string());
    ASSERT_NE(doc, nullptr) << file;
    const std::string input(doc->bytes());
    // Encrypted or no page tree: nothing is written.
    if (doc->is_encrypted() || doc->page_object_ids().empty()) {
      EXPECT_TRUE(doc->save_multiple_pages_content_incremental_to_bytes({{0, bytes_of(kRed)}}, {}).empty()) << file;
      continue;
    }
    // The first and the last page, or only the first when there is one.
    const int last = static_cast<int>(doc->page_object_ids().size()) - 1;
    std::vector<int> pages{0};
    if (last > 0) pages.push_back(last);
    for (WrittenCase& c : write_all_ways(file.filename().string(), input, pages)) cases.push_back(std::move(c));
  }
  // At least one corpus file must have given writable cases.
  ASSERT_FALSE(cases.empty());
  TempDir dir;
  expect_sound(cases, dir);
}
