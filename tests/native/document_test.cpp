#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "pdf_builder.h"
#include "test_support.h"
#include "document_internals.h"

using namespace TolExtract;
using tolvane_test::PdfBuilder;
using tolvane_test::stream_object;
using tolvane_test::to_bytes;
using Xref = PdfBuilder::Xref;

namespace {

std::shared_ptr<TolPdfDocument> open_text(const std::string& pdf) {
  return TolPdfDocument::open_from_memory(to_bytes(pdf));
}

std::string str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Catalog 1, pages node 2, one page 3 with content 4.
PdfBuilder one_page_builder() {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.add(4, stream_object("BT /F1 12 Tf (Hi) Tj ET", "", true));
  return b;
}

std::string build(PdfBuilder& b, Xref xref, std::string trailer_extra = "") {
  PdfBuilder::Options o;
  o.xref = xref;
  o.trailer_extra = std::move(trailer_extra);
  return b.build(o);
}

// Position of object n's line in the file's last classic table (one
// subsection from 0).
std::size_t table_entry(const std::string& pdf, int n) {
  return pdf.find('\n', pdf.rfind("\nxref\n") + 6) + 1 + 20 * static_cast<std::size_t>(n);
}

// A file of objects laid out with no cross-reference data; offsets returned.
std::string layout(const std::vector<std::pair<int, std::string>>& objects, std::vector<std::size_t>* offsets = nullptr) {
  std::string out = "%PDF-1.7\n";
  for (const auto& [num, body] : objects) {
    if (offsets) offsets->push_back(out.size());
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  return out;
}

}  // namespace

// --- Opening and cross-reference data -----------------------------------------

TEST(DocumentOpen, CrossReferenceForms) {
  for (const Xref x : {Xref::Table, Xref::Stream, Xref::Hybrid, Xref::None}) {
    PdfBuilder b = one_page_builder();
    b.add_compressed(5, "<< /Marker (five) >>", 6);
    const auto doc = open_text(build(b, x));
    SCOPED_TRACE(static_cast<int>(x));
    EXPECT_EQ(doc->root_id(), 1);
    ASSERT_EQ(doc->page_object_ids(), std::vector<int>{3});
    EXPECT_EQ(doc->count_pages(), 1u);
    EXPECT_EQ(str(doc->get_page_content(0)), "BT /F1 12 Tf (Hi) Tj ET\n");
    EXPECT_FALSE(doc->is_encrypted());
    // Members of object streams are placed by a stream section, or by the
    // rebuild of a file without cross-reference data.
    EXPECT_EQ(doc->read_obj(5).dict, x == Xref::Table ? "" : "<< /Marker (five) >>");
    EXPECT_EQ(doc->xref_rebuilt(), x == Xref::None);
  }
}

TEST(DocumentOpen, PrevChainNewestRevisionWins) {
  PdfBuilder b = one_page_builder();
  b.add(5, "<< /Rev 1 >>");
  b.add(6, "<< /Only (old) >>");
  const std::string v1 = b.build();
  for (const Xref x : {Xref::Table, Xref::Stream}) {
    PdfBuilder u;
    u.add(5, "<< /Rev 2 >>");
    PdfBuilder::Options o;
    o.xref = x;
    o.base = v1;
    const std::string v2 = u.build(o);
    PdfBuilder u2;
    u2.add(5, "<< /Rev 3 >>");
    o.base = v2;
    const auto doc = open_text(u2.build(o));
    EXPECT_EQ(doc->read_obj(5).dict, "<< /Rev 3 >>");
    EXPECT_EQ(doc->read_obj(6).dict, "<< /Only (old) >>");
    EXPECT_EQ(doc->count_pages(), 1u);
  }
}

TEST(DocumentOpen, HybridClassicEntryWinsOverXrefStream) {
  // Object 5 is listed by the table (direct) and by the /XRefStm stream
  // (inside the object stream 6): the table's entry is read.
  PdfBuilder b = one_page_builder();
  b.add(5, "<< /Where (direct) >>");
  b.add_compressed(7, "<< /Where (stream) >>", 6);
  std::string pdf = build(b, Xref::Hybrid);
  const auto doc = open_text(pdf);
  EXPECT_EQ(doc->read_obj(5).dict, "<< /Where (direct) >>");
  EXPECT_EQ(doc->read_obj(7).dict, "<< /Where (stream) >>");
}

TEST(DocumentOpen, NewestRevisionWinsAcrossTables) {
  // Revision 2 moves object 5 from a plain offset into an object stream;
  // revision 3 moves object 7 out of an object stream to a plain offset.
  PdfBuilder b = one_page_builder();
  b.add(5, "<< /Rev 1 >>");
  b.add_compressed(7, "<< /Rev 1 >>", 6);
  PdfBuilder::Options o;
  o.xref = Xref::Stream;
  const std::string v1 = b.build(o);
  PdfBuilder u;
  u.add_compressed(5, "<< /Rev 2 >>", 8);
  o.base = v1;
  const std::string v2 = u.build(o);
  PdfBuilder u2;
  u2.add(7, "<< /Rev 3 >>");
  o.base = v2;
  o.xref = Xref::Table;
  const auto doc = open_text(u2.build(o));
  EXPECT_EQ(doc->read_obj(5).dict, "<< /Rev 2 >>");
  EXPECT_EQ(doc->read_obj(7).dict, "<< /Rev 3 >>");
  EXPECT_EQ(doc->xref_entries().count(5), 0u);
}

TEST(DocumentOpen, OffsetsCountFromTheHeader) {
  // Bytes before "%PDF-": the offsets of the file count from the header.
  PdfBuilder b = one_page_builder();
  for (const Xref x : {Xref::Table, Xref::Stream}) {
    const auto doc = open_text(std::string(1000, 'j') + build(b, x));
    EXPECT_FALSE(doc->xref_rebuilt());
    EXPECT_EQ(doc->offset_base(), 1000u);
    EXPECT_EQ(doc->count_pages(), 1u);
    EXPECT_EQ(str(doc->get_page_content(0)), "BT /F1 12 Tf (Hi) Tj ET\n");
  }
}

TEST(DocumentOpen, WrongOffsetsFallBackToTheScan) {
  // The table parses, but the offset of page 3 leads to the catalog, and the
  // offset of the content stream into the middle of an object.
  PdfBuilder b = one_page_builder();
  std::string pdf = b.build();
  pdf.replace(table_entry(pdf, 3), 10, "0000000015");
  pdf.replace(table_entry(pdf, 4), 10, "0000000020");
  const auto doc = open_text(pdf);
  EXPECT_FALSE(doc->xref_rebuilt());
  EXPECT_FALSE(doc->xref_offsets_valid());
  ASSERT_EQ(doc->count_pages(), 1u);
  EXPECT_EQ(doc->read_obj(3).id, 3);
  EXPECT_EQ(str(doc->get_page_content(0)), "BT /F1 12 Tf (Hi) Tj ET\n");
  EXPECT_TRUE(open_text(b.build())->xref_offsets_valid());
}

TEST(DocumentOpen, RebuildPlacesObjectStreamMembers) {
  // Without cross-reference data: /Root comes from the last cross-reference
  // stream's dictionary; a member of an object stream replaces a direct copy
  // written before the stream, and a direct copy written after it wins.
  PdfBuilder b = one_page_builder();
  b.add(5, "<< /Copy (direct, old) >>");
  b.add_compressed(5, "<< /Copy (member) >>", 6);
  b.add_compressed(7, "<< /Copy (member) >>", 6);
  PdfBuilder::Options o;
  o.xref = Xref::Stream;
  std::string pdf = b.build(o);
  pdf.insert(pdf.rfind("startxref"), "7 0 obj\n<< /Copy (direct, new) >>\nendobj\n");
  pdf.replace(pdf.rfind("startxref") + 10, 1, "x");
  const auto doc = open_text(pdf);
  EXPECT_TRUE(doc->xref_rebuilt());
  EXPECT_EQ(doc->root_id(), 1);
  EXPECT_EQ(doc->count_pages(), 1u);
  EXPECT_EQ(doc->read_obj(5).dict, "<< /Copy (member) >>");
  EXPECT_EQ(doc->read_obj(7).dict, "<< /Copy (direct, new) >>");
  EXPECT_NE(doc->rebuilt_trailer().find("/Type /XRef"), std::string::npos);
}

TEST(DocumentOpen, OffsetsBeyond4GiB) {
  // 2^32 plus a real offset must not wrap to the real offset.
  PdfBuilder b = one_page_builder();
  b.add(6, "<< /Only (old) >>");
  const std::string v1 = b.build();
  const long v1_xref = PdfBuilder::last_startxref(v1);
  PdfBuilder u;
  u.add(5, "<< /New true >>");
  PdfBuilder::Options o;
  o.base = v1;
  std::string v2 = u.build(o);
  const std::string prev = "/Prev " + std::to_string(v1_xref);
  v2.replace(v2.rfind(prev), prev.size(), "/Prev " + std::to_string((1LL << 32) + v1_xref));
  // The /Prev leads past the end of the file, not to the real section: the
  // chain is broken and the map comes from the header scan, with the newest
  // copies and the objects only the lost section listed.
  for (const std::string value : {std::to_string((1LL << 32) + v1_xref), "18446744073709551616" + std::to_string(v1_xref)}) {
    std::string far = v2;
    far.replace(far.rfind("/Prev "), 6 + std::to_string((1LL << 32) + v1_xref).size(), "/Prev " + value);
    const auto doc = open_text(far);
    EXPECT_TRUE(doc->xref_rebuilt()) << value;
    EXPECT_EQ(doc->read_obj(5).dict, "<< /New true >>") << value;
    EXPECT_EQ(doc->read_obj(6).dict, "<< /Only (old) >>") << value;
    EXPECT_EQ(doc->count_pages(), 1u) << value;
  }

  // An entry offset past 4 GiB is kept whole; startxref past 4 GiB, or too
  // large for 63 bits, leaves the map to the rebuild.
  std::string entry = b.build();
  entry.replace(table_entry(entry, 6), 10, std::to_string((1LL << 32) + 15));
  EXPECT_EQ(open_text(entry)->xref_entries().at(6), (1ull << 32) + 15);
  const std::string good = b.build();
  const std::string cut = good.substr(0, good.rfind("startxref"));
  for (const std::string value : {std::to_string((1LL << 32) + v1_xref), "18446744073709551616" + std::to_string(v1_xref)}) {
    const auto far = open_text(cut + "startxref\n" + value + "\n%%EOF\n");
    EXPECT_TRUE(far->xref_rebuilt()) << value;
    EXPECT_EQ(far->count_pages(), 1u) << value;
  }
}

TEST(DocumentOpen, StartxrefFallbacks) {
  PdfBuilder b = one_page_builder();
  const std::string good = b.build();
  struct Case {
    const char* name;
    std::string pdf;
    std::size_t pages;
  };
  const Case cases[] = {
      // The last has no number: an earlier one would name an older revision,
      // so the header scan rebuilds the map.
      {"no number", good + "startxref\n%%EOF\n", 1},
      {"negative", good + "startxref\n-5\n%%EOF\n", 1},
      // Past the end: nothing from the xref, the header scan rebuilds the map.
      {"past end", good.substr(0, good.rfind("startxref")) + "startxref\n999999\n%%EOF\n", 1},
      {"nowhere", good.substr(0, good.rfind("startxref")) + "startxref\n3\n%%EOF\n", 1},
      {"no startxref", good.substr(0, good.rfind("startxref")), 1},
  };
  for (const auto& c : cases) {
    const auto doc = open_text(c.pdf);
    EXPECT_EQ(doc->count_pages(), c.pages) << c.name;
    EXPECT_EQ(doc->root_id(), 1) << c.name;
    EXPECT_TRUE(doc->xref_rebuilt()) << c.name;
  }
  // Once one section has been read, no earlier startxref is tried: here the
  // last one lists only object 3, at a wrong offset. An object it does not
  // list stays unknown, unless the page tree needs it: then the tables lie,
  // and the map comes from the header scan.
  const std::string only_3 = "xref\n0 1\n0000000000 65535 f \n3 1\n0000000000 00000 n \n";
  std::string pdf = good + only_3 + "trailer\n<< /Root 3 0 R >>\nstartxref\n" + std::to_string(good.size()) + "\n%%EOF\n";
  auto doc = open_text(pdf);
  EXPECT_FALSE(doc->xref_rebuilt());
  EXPECT_EQ(doc->xref_entries().size(), 1u);  // only object 3, at offset 0
  EXPECT_EQ(doc->xref_entries().at(3), 0u);
  EXPECT_TRUE(doc->read_obj(4).empty());
  pdf = good + only_3 + "trailer\n<< /Root 1 0 R >>\nstartxref\n" + std::to_string(good.size()) + "\n%%EOF\n";
  doc = open_text(pdf);
  EXPECT_TRUE(doc->xref_rebuilt());
  EXPECT_EQ(doc->count_pages(), 1u);
  EXPECT_EQ(str(doc->get_page_content(0)), "BT /F1 12 Tf (Hi) Tj ET\n");
}

TEST(DocumentOpen, ClassicTableQuirks) {
  // A count larger than its lines: "trailer" and the dictionary's lines are
  // eaten as failing entries and the trailer is looked for after them.
  std::vector<std::size_t> off;
  const std::string objs = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                   {3, "<< /Type /Page /Parent 2 0 R >>"}},
                                  &off);
  char entries[128];
  std::snprintf(entries, sizeof entries, "%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n", off[0], off[1],
                off[2]);
  const std::string xref = "xref\n1 6\n" + std::string(entries) + "trailer\n<< /Size 4\n/Root 1 0 R\n>>\n<< /Root 1 0 R >>\n";
  const auto doc = open_text(objs + xref + "startxref\n" + std::to_string(objs.size()) + "\n%%EOF\n");
  EXPECT_EQ(doc->xref_entries().size(), 3u);
  EXPECT_EQ(doc->root_id(), 1);
  EXPECT_EQ(doc->count_pages(), 1u);
}

TEST(DocumentOpen, HeaderScanWithoutCrossReferenceData) {
  std::string pdf = "%PDF-1.4\n"
                    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                    "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                    "3 0 obj << /Type /Page /Parent 2 0 R /Marker 1 >> endobj\n"
                    "3 0 obj << /Type /Page /Parent 2 0 R /Marker 2 >> endobj\n"  // the newest wins
                    "x4 0 obj << /A 1 >> endobj\n"                                 // not a token of its own
                    "endobj 5 0 obj << /B 2 >> endobj\n"                           // a header after other text
                    "6 0 obj\n<< /Length 23 >>\nstream\n7 0 obj (inside) endobj\nendstream\nendobj\n"
                    "trailer << /Root 1 0 R >>\n";
  const auto doc = open_text(pdf);
  EXPECT_TRUE(doc->xref_rebuilt());
  EXPECT_EQ(doc->root_id(), 1);
  EXPECT_EQ(doc->count_pages(), 1u);
  EXPECT_NE(doc->read_obj(3).dict.find("/Marker 2"), std::string::npos);
  EXPECT_EQ(doc->xref_entries().count(4), 0u);
  EXPECT_EQ(doc->read_obj(5).dict, "<< /B 2 >>");
  // A header inside stream data is data, not an object.
  EXPECT_EQ(doc->xref_entries().count(7), 0u);
}

TEST(DocumentOpen, RootFallbacks) {
  const std::string objs = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                           "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                           "3 0 obj << /Type /Page >> endobj\n";
  // No /Root in the trailer that the xref leads to, but one after the last "trailer".
  EXPECT_EQ(open_text(objs + "trailer << /Size 4 >>\ntrailer << /Root 1 0 R >>\n")->root_id(), 1);
  // No trailer at all: the first /Root anywhere.
  EXPECT_EQ(open_text(objs + "%% /Root 1 0 R\n")->root_id(), 1);
  // No /Root anywhere: the last catalog object of the file.
  const auto found = open_text(objs + "4 0 obj << /Type /Catalog /Pages 2 0 R /Last true >> endobj\n");
  EXPECT_EQ(found->root_id(), 4);
  EXPECT_EQ(found->count_pages(), 1u);
  const auto none = open_text("%PDF-1.4\n2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n3 0 obj << /Type /Page >> endobj\n");
  EXPECT_EQ(none->root_id(), -1);
}

TEST(DocumentOpen, EmptyInputs) {
  const auto doc = TolPdfDocument::open_from_memory({});
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->count_pages(), 0u);
  EXPECT_EQ(doc->root_id(), -1);
  EXPECT_TRUE(doc->get_page_content(0).empty());

  const auto dir = std::filesystem::temp_directory_path() / ("tolvane_doc_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string empty_file = (dir / "empty.pdf").string();
  std::ofstream(empty_file).close();
  const auto from_empty = TolPdfDocument::open(empty_file);
  ASSERT_NE(from_empty, nullptr);
  EXPECT_EQ(from_empty->count_pages(), 0u);
  EXPECT_EQ(from_empty->root_id(), -1);

  EXPECT_EQ(TolPdfDocument::open((dir / "missing.pdf").string()), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(DocumentOpen, NonRegularPathsFailAtOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("tolvane_fifo_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "pipe.pdf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_EQ(TolPdfDocument::open(fifo, &error), nullptr);  // no writer: must not block
  EXPECT_EQ(error, "not a regular file (a FIFO)");
  EXPECT_EQ(TolPdfDocument::open(dir.string(), &error), nullptr);
  EXPECT_EQ(error, "Is a directory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const MappedFile m = MappedFile::map(dir.string());
  EXPECT_EQ(m.address(), nullptr);
  EXPECT_EQ(m.descriptor(), -1);
  EXPECT_EQ(m.error(), "Is a directory");
  for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/zero", "not a regular file (a character device)"},
           {"", "empty path"},
           {(dir / "pipe.pdf").string() + std::string(1, '\0'), "the path holds a NUL byte"},
           {(dir / "missing.pdf").string(), "No such file or directory"}}) {
    EXPECT_EQ(TolPdfDocument::open(path, &error), nullptr) << path;
    EXPECT_EQ(error, reason) << path;
  }
  std::filesystem::remove_all(dir);
}

TEST(DocumentOpen, MapsFilesAndReportsErrors) {
  const auto path = std::filesystem::temp_directory_path() / ("tolvane_map_" + std::to_string(getpid()) + ".pdf");
  PdfBuilder b = one_page_builder();
  const std::string pdf = b.build();
  std::ofstream(path, std::ios::binary) << pdf;
  {
    MappedFile m = MappedFile::map(path.string());
    ASSERT_NE(m.address(), nullptr);
    EXPECT_EQ(m.length(), pdf.size());
    MappedFile moved = std::move(m);
    EXPECT_EQ(m.address(), nullptr);
    EXPECT_EQ(m.descriptor(), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.address()), 8), "%PDF-1.7");
    const auto doc = TolPdfDocument::open(path.string());
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(TolExtract::TolPdfDocumentInternals::file(*doc), nullptr);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(doc->bytes().data()), TolExtract::TolPdfDocumentInternals::file(*doc)->address());
    EXPECT_EQ(TolExtract::TolPdfDocumentInternals::own_bytes(*doc), nullptr);
    EXPECT_EQ(doc->count_pages(), 1u);
  }
  EXPECT_EQ(MappedFile::map("/nonexistent/x.pdf").error(), "No such file or directory");
  std::filesystem::remove(path);
}

// A file cut short while mapped: its lost pages read as zeros, never as a
// SIGBUS, and the document says that its input is gone.
TEST(DocumentOpen, FileShortenedWhileMapped) {
  const auto path = std::filesystem::temp_directory_path() / ("tolvane_cut_" + std::to_string(getpid()) + ".pdf");
  PdfBuilder b = one_page_builder();
  b.add(5, stream_object(std::string(1 << 20, 'x')));
  b.add(6, "<< /Far true >>");
  std::ofstream(path, std::ios::binary) << b.build();
  const auto doc = TolPdfDocument::open(path.string());
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(TolExtract::TolPdfDocumentInternals::file(*doc), nullptr);
  EXPECT_FALSE(doc->input_lost());
  std::filesystem::resize_file(path, 4096);
  const TolPdfObject far = doc->read_obj(6);
  EXPECT_NE(far.dict, "<< /Far true >>");
  EXPECT_TRUE(doc->input_lost());
  std::filesystem::remove(path);
}

TEST(DocumentOpen, EncryptedFlag) {
  PdfBuilder b = one_page_builder();
  b.add(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
  EXPECT_TRUE(open_text(build(b, Xref::Table, "/Encrypt 9 0 R "))->is_encrypted());
  EXPECT_TRUE(open_text(build(b, Xref::Stream, "/Encrypt 9 0 R "))->is_encrypted());
  EXPECT_FALSE(open_text(build(b, Xref::Table))->is_encrypted());
  // Nothing is decrypted: objects read as stored.
  EXPECT_EQ(str(open_text(build(b, Xref::Table, "/Encrypt 9 0 R "))->get_page_content(0)),
            "BT /F1 12 Tf (Hi) Tj ET\n");
}

TEST(DocumentOpen, EncryptionFoundAnywhereByTheRebuild) {
  // The rebuild reads every trailer, not only the last, and every object:
  // a first trailer naming /Encrypt, a cross-reference stream naming it, or
  // an encryption dictionary alone make the document encrypted.
  PdfBuilder b = one_page_builder();
  const std::string body = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                   {3, "<< /Type /Page /Parent 2 0 R >>"}});
  const std::string dict = "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>";
  const struct {
    const char* name;
    std::string pdf;
    bool encrypted;
  } cases[] = {
      {"first trailer", body + "trailer << /Root 1 0 R /Encrypt 9 0 R >>\ntrailer << /Root 1 0 R >>\n", true},
      {"encryption dictionary", body + "9 0 obj\n" + dict + "\nendobj\ntrailer << /Root 1 0 R >>\n", true},
      {"cross-reference stream", body + "8 0 obj\n" + stream_object("rows", "/Type /XRef /Encrypt 9 0 R ") +
                                      "\nendobj\ntrailer << /Root 1 0 R >>\n", true},
      {"a stream filtered", body + "9 0 obj\n" + stream_object("x", "/Filter /Standard ") +
                                 "\nendobj\ntrailer << /Root 1 0 R >>\n", false},
      {"none", body + "trailer << /Root 1 0 R >>\n", false},
  };
  for (const auto& c : cases) {
    const auto doc = open_text(c.pdf);
    EXPECT_TRUE(doc->xref_rebuilt()) << c.name;
    EXPECT_EQ(doc->count_pages(), 1u) << c.name;
    EXPECT_EQ(doc->is_encrypted(), c.encrypted) << c.name;
  }
}

TEST(DocumentOpen, EncryptionSeenAfterRebuild) {
  PdfBuilder b = one_page_builder();
  b.add(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
  for (const Xref x : {Xref::Table, Xref::Stream}) {
    std::string pdf = build(b, x, "/Encrypt 9 0 R ");
    pdf.replace(pdf.rfind("startxref") + 10, 1, "x");
    const auto doc = open_text(pdf);
    EXPECT_TRUE(doc->xref_rebuilt());
    EXPECT_TRUE(doc->is_encrypted()) << static_cast<int>(x);
    EXPECT_TRUE(doc->save_incremental_update({}, {{20, "20 0 obj\n1\nendobj\n"}}).empty());
    EXPECT_TRUE(doc->save_multiple_pages_content_incremental_to_bytes({{0, to_bytes("q Q")}}, {}).empty());
  }
}

TEST(DocumentXrefStream, EntryForms) {
  // W[0] = 0: every entry is type 1; no /Index: the pair 0, /Size.
  std::vector<std::size_t> off;
  std::string pdf = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                            {3, "<< /Type /Page >>"}},
                           &off);
  std::string rows;
  for (std::size_t o : {std::size_t{0}, off[0], off[1], off[2]}) {
    rows.push_back(static_cast<char>(o >> 8));
    rows.push_back(static_cast<char>(o & 0xFF));
  }
  const std::size_t xref_at = pdf.size();
  pdf += "4 0 obj\n<< /Type /XRef /Size 4 /W [0 2 0] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  const auto doc = open_text(pdf);
  EXPECT_EQ(doc->xref_entries().size(), 3u);  // object 0 is never recorded
  EXPECT_EQ(doc->xref_entries().at(3), off[2]);
  EXPECT_EQ(doc->count_pages(), 1u);

  // A /W with fewer than three values records nothing, but /Root is followed.
  std::string short_w = pdf;
  short_w.replace(short_w.find("/W [0 2 0]"), 10, "/W [0 2]  ");
  const auto doc2 = open_text(short_w);
  EXPECT_EQ(doc2->root_id(), 1);
  EXPECT_EQ(doc2->count_pages(), 1u);  // the header scan found the objects
}

TEST(DocumentHostile, XrefStreamWithoutEntryWidthOrData) {
  // Widths summing to zero and a huge /Size must not loop over 2^31 entries.
  const std::string objs = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}});
  for (const std::string dict : {"/W [0 0 0] /Size 2147483647", "/W [-5 0 0] /Size 2147483647",
                                 "/W [1 1 1] /Index [1 2147483647 5 2147483647]",
                                 "/W [0 0 0] /Index [1 2147483647]"}) {
    const std::string pdf = objs + "3 0 obj\n<< /Type /XRef " + dict + " /Root 1 0 R /Length 3 >>\nstream\nabc\nendstream\nendobj\n" +
                            "startxref\n" + std::to_string(objs.size()) + "\n%%EOF\n";
    const auto start = std::chrono::steady_clock::now();
    const auto doc = open_text(pdf);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << dict;
    EXPECT_LE(doc->xref_entries().size(), 3u) << dict;
    EXPECT_EQ(doc->root_id(), 1) << dict;
  }
}

TEST(DocumentHostile, DeepPrevChain) {
  // 100,000 classic sections, each pointing at the one before.
  std::string pdf = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                            {3, "<< /Type /Page >>"}});
  long prev = -1;
  for (int k = 0; k < 100000; ++k) {
    const long at = static_cast<long>(pdf.size());
    pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R " +
           (prev >= 0 ? "/Prev " + std::to_string(prev) + " " : std::string()) + ">>\n";
    prev = at;
  }
  pdf += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
  const auto start = std::chrono::steady_clock::now();
  const auto doc = open_text(pdf);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(doc->root_id(), 1);
  EXPECT_EQ(doc->count_pages(), 1u);
}

TEST(DocumentHostile, ManySectionsOverTheSameBytes) {
  // 20,000 sections whose /Prev values all lead into one megabyte without
  // object headers, and into one long table: each byte is scanned for
  // sections a bounded number of times.
  std::string pdf = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                            {3, "<< /Type /Page >>"}});
  const std::size_t junk = pdf.size();
  for (int k = 0; k < 100000; ++k) pdf += "a obj ";
  const std::size_t table = pdf.size();
  pdf += "xref\n0 40000\n";
  for (int k = 0; k < 40000; ++k) pdf += "0000000000 65535 f \n";
  long prev = -1;
  for (int k = 0; k < 20000; ++k) {
    const long at = static_cast<long>(pdf.size());
    const std::size_t target = k % 2 ? junk + 6 * (k % 90000) : table + 20 * (k % 30000);
    pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R /XRefStm " + std::to_string(target) +
           (prev >= 0 ? " /Prev " + std::to_string(prev) : std::string()) + " >>\n";
    prev = at;
  }
  pdf += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
  const auto start = std::chrono::steady_clock::now();
  const auto doc = open_text(pdf);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(doc->count_pages(), 1u);
}

TEST(DocumentHostile, StringsThatNeverClose) {
  // 20,000 page objects, each opening a string that never closes after its
  // dictionary, in a file without cross-reference data: every token walk
  // would run to the end of the file; the walks share one budget, and the
  // rest are bounded by plain searches.
  std::string pdf = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [";
  for (int k = 0; k < 20000; ++k) pdf += std::to_string(10 + k) + " 0 R ";
  pdf += "] >>\nendobj\n";
  for (int k = 0; k < 20000; ++k)
    pdf += std::to_string(10 + k) + " 0 obj\n<< /Type /Page /Parent 2 0 R >> (open " + std::string(200, 'x') + "\nendobj\n";
  pdf += "trailer << /Root 1 0 R >>\n";
  const auto start = std::chrono::steady_clock::now();
  const auto doc = open_text(pdf);
  EXPECT_EQ(doc->count_pages(), 20000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(DocumentHostile, ObjectsWithoutEndobj) {
  // No object ends with "endobj": each body ends at the next header, so the
  // bodies together are no larger than the file.
  std::vector<std::pair<int, std::string>> objects;
  std::string pdf = "%PDF-1.4\n";
  for (int k = 1; k <= 20000; ++k) pdf += std::to_string(k) + " 0 obj\n<< /N " + std::to_string(k) + " >>\n";
  pdf.replace(pdf.find("<< /N 1 >>"), 10, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.replace(pdf.find("<< /N 2 >>"), 10, "<< /Type /Pages /Kids [3 0 R] >>");
  pdf.replace(pdf.find("<< /N 3 >>"), 10, "<< /Type /Page >>");
  const auto doc = open_text(pdf);
  EXPECT_EQ(doc->count_pages(), 1u);
  std::size_t bodies = 0;
  for (int k = 1; k <= 20000; ++k) bodies += doc->read_obj(k).body.size();
  EXPECT_LE(bodies, pdf.size());
  EXPECT_EQ(doc->read_obj(7).body, "<< /N 7 >>\n");
}

TEST(DocumentHostile, BrokenObjectStreamIsDecodedOnce) {
  // 20,000 pages all live in one object stream whose data cannot be decoded
  // (one megabyte): the stream is tried once, and each missing page once.
  std::string kids;
  for (int k = 0; k < 20000; ++k) kids += std::to_string(100 + k) + " 0 R ";
  std::vector<std::size_t> off;
  std::string pdf = layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Kids [" + kids + "] >>"},
                            {6, "<< /Type /ObjStm /N 20000 /First 10 /Filter /FlateDecode /Length 1048576 >>\nstream\n" +
                                    std::string(1 << 20, '\x07') + "\nendstream"}},
                           &off);
  std::string rows;
  const auto row = [&rows](int type, std::uint32_t f2, int f3) {
    rows += static_cast<char>(type);
    for (int k = 3; k >= 0; --k) rows += static_cast<char>((f2 >> (8 * k)) & 0xFF);
    rows += static_cast<char>(f3 >> 8);
    rows += static_cast<char>(f3 & 0xFF);
  };
  row(1, static_cast<std::uint32_t>(off[0]), 0);
  row(1, static_cast<std::uint32_t>(off[1]), 0);
  row(1, static_cast<std::uint32_t>(off[2]), 0);
  for (int k = 0; k < 20000; ++k) row(2, 6, k);
  const std::size_t xref_at = pdf.size();
  pdf += "7 0 obj\n<< /Type /XRef /W [1 4 2] /Index [1 2 6 1 100 20000] /Root 1 0 R /Length " +
         std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(xref_at) + "\n%%EOF\n";
  const auto start = std::chrono::steady_clock::now();
  const auto doc = open_text(pdf);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(doc->page_object_ids().empty());
  EXPECT_TRUE(doc->read_obj(100).empty());
}

TEST(DocumentHostile, FlatTreeInheritsOnce) {
  // 100,000 pages under one /Kids array with their media box, rotation and
  // resources on the parent: the parent is read and its entries found once,
  // not once per page.
  constexpr int count = 100000;
  std::string kids;
  for (int k = 0; k < count; ++k) kids += std::to_string(10 + k) + " 0 R ";
  std::vector<std::pair<int, std::string>> objects;
  objects.emplace_back(1, "<< /Type /Catalog /Pages 2 0 R >>");
  objects.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 300 400] /Rotate 90 "
                          "/Resources << /Font << /F1 5 0 R >> >> >>");
  objects.emplace_back(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int k = 0; k < count; ++k) objects.emplace_back(10 + k, "<< /Type /Page /Parent 2 0 R >>");
  const auto doc = open_text(layout(objects) + "trailer << /Root 1 0 R >>\n");
  ASSERT_EQ(doc->count_pages(), static_cast<std::size_t>(count));
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < count; ++k) {
    const PageGeometry g = doc->get_page_geometry(k);
    ASSERT_EQ(g.media_box.y1, 400.0f);
    ASSERT_EQ(g.rotate, 90);
  }
  EXPECT_NE(doc->get_page_resources(count - 1).find("/F1 5 0 R"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(DocumentHostile, PrevLoopReadsEachSectionOnce) {
  PdfBuilder b = one_page_builder();
  std::string pdf = b.build();
  const long first = PdfBuilder::last_startxref(pdf);
  // A second section whose /Prev points at itself and at the first.
  const std::size_t second = pdf.size();
  pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Prev " + std::to_string(second) +
         " /XRefStm " + std::to_string(first) + " >>\nstartxref\n" + std::to_string(second) + "\n%%EOF\n";
  const auto doc = open_text(pdf);
  EXPECT_EQ(doc->count_pages(), 1u);
}

TEST(DocumentHostile, DeepPageTreeAndContentChain) {
  constexpr int depth = 100000;
  std::vector<std::pair<int, std::string>> objects;
  objects.emplace_back(1, "<< /Type /Catalog /Pages 2 0 R >>");
  for (int k = 2; k < 2 + depth; ++k)
    objects.emplace_back(k, "<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R] >>");
  const int page = 2 + depth;
  const int first_array = page + 1;
  objects.emplace_back(page, "<< /Type /Page /Contents " + std::to_string(first_array) + " 0 R >>");
  for (int k = first_array; k < first_array + depth; ++k)
    objects.emplace_back(k, "[" + std::to_string(k + 1) + " 0 R]");
  objects.emplace_back(first_array + depth, stream_object("BT (deep) Tj ET"));
  const std::string pdf = layout(objects) + "trailer << /Root 1 0 R >>\n";
  const auto start = std::chrono::steady_clock::now();
  const auto doc = open_text(pdf);
  ASSERT_EQ(doc->page_object_ids(), std::vector<int>{page});
  EXPECT_EQ(str(doc->get_page_content(0)), "BT (deep) Tj ET\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(DocumentHostile, ObjectStreamParametersInsideItself) {
  struct Case {
    const char* name;
    std::string extra;
  };
  const Case cases[] = {
      {"decode parms", "/DecodeParms 7 0 R"},
      {"length", "/Length 7 0 R"},
  };
  for (const auto& c : cases) {
    PdfBuilder b = one_page_builder();
    b.add_compressed(7, "<< /Predictor 1 >>", 6);
    b.add_compressed(8, "<< /Marker 8 >>", 6);
    b.set_object_stream_extra(6, c.extra);
    const auto start = std::chrono::steady_clock::now();
    const auto doc = open_text(build(b, Xref::Stream));
    doc->read_obj(8);
    doc->read_obj(7);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
}

TEST(DocumentHostile, ObjectStreamsReferringToEachOther) {
  // Stream 6's parameters live in stream 9, whose parameters live in stream 6.
  PdfBuilder b = one_page_builder();
  b.add_compressed(7, "<< /Predictor 1 >>", 6);
  b.add_compressed(8, "<< /Marker 8 >>", 6);
  b.add_compressed(10, "<< /Predictor 1 >>", 9);
  b.set_object_stream_extra(6, "/DecodeParms 10 0 R");
  b.set_object_stream_extra(9, "/DecodeParms 7 0 R");
  const auto doc = open_text(build(b, Xref::Stream));
  EXPECT_EQ(doc->read_obj(8).dict, "<< /Marker 8 >>");
}

TEST(DocumentHostile, IndirectLengthChains) {
  // Lengths that refer to each other, and a long chain of stream objects each
  // measured by the next one.
  std::vector<std::pair<int, std::string>> objects;
  objects.emplace_back(1, "<< /Length 2 0 R >>\nstream\nabc\nendstream");
  objects.emplace_back(2, "<< /Length 1 0 R >>\nstream\nxyz\nendstream");
  for (int k = 10; k < 10 + 5000; ++k)
    objects.emplace_back(k, "<< /Length " + std::to_string(k + 1) + " 0 R >>\nstream\nabc\nendstream");
  const auto doc = open_text(layout(objects));
  EXPECT_TRUE(doc->read_obj(1).has_stream);
  EXPECT_TRUE(doc->read_obj(10).has_stream);
}

TEST(DocumentObjectStream, OlderStreamDoesNotHideNewerRevision) {
  // Revision 1: object 5 lives in object stream 6. Revision 2 moves a newer
  // object 5 into stream 8 and also lists object 9 in that stream. Loading
  // the old stream 6 (through object 7) must not redirect object 5 to it.
  PdfBuilder b = one_page_builder();
  b.add_compressed(5, "<< /Rev 1 >>", 6);
  b.add_compressed(7, "<< /Other 7 >>", 6);
  PdfBuilder::Options o;
  o.xref = Xref::Stream;
  const std::string v1 = b.build(o);
  PdfBuilder u;
  u.add_compressed(5, "<< /Rev 2 >>", 8);
  o.base = v1;
  const auto doc = open_text(u.build(o));
  EXPECT_EQ(doc->read_obj(7).dict, "<< /Other 7 >>");  // loads stream 6 first
  EXPECT_EQ(doc->read_obj(5).dict, "<< /Rev 2 >>");
}

// --- Objects ------------------------------------------------------------------

TEST(DocumentObjects, StreamLengthRules) {
  struct Case {
    const char* name;
    std::string object;       // text after "5 0 obj\n"
    std::string after;        // more objects after it
    bool has_stream;
    std::string data;         // expected stream data, "<END>" = to the end of the bytes
  };
  const std::string tail = "\nendstream\nendobj\n";
  const Case cases[] = {
      {"exact", "<< /Length 3 >>\nstream\nabc" + tail, "", true, "abc"},
      // Without a usable length the data ends at the next "endstream", never
      // taking in the objects that follow.
      {"no length", "<< >>\nstream\nabc" + tail, "6 0 obj\n4\nendobj\n", true, "abc\n"},
      {"negative", "<< /Length -3 >>\nstream\nabc" + tail, "", true, "abc\n"},
      {"not a number", "<< /Length /X >>\nstream\nabc" + tail, "", true, "abc\n"},
      {"past end", "<< /Length 900 >>\nstream\nabc" + tail, "", true, "abc\n"},
      // Never past the object's own end: the next header.
      {"no endstream", "<< >>\nstream\nabc\n", "6 0 obj\n4\nendobj\n", true, "abc\n"},
      {"no endstream, last object", "<< >>\nstream\nabc\n", "", true, "<END>"},
      {"no endstream, endobj", "<< >>\nstream\nabc\nendobj\n", "6 0 obj\n4\nendobj\n", true, "abc\n"},
      // A length followed by "endobj" is right when "endstream" is missing,
      // and the next object's content stays out.
      {"length, endobj", "<< /Length 3 >>\nstream\nabc\nendobj\n", "6 0 obj\n<< >>\nstream\nxyz\nendstream\nendobj\n",
       true, "abc"},
      {"length, nothing after", "<< /Length 3 >>\nstream\nabcd\n", "6 0 obj\n4\nendobj\n", true, "abcd\n"},
      {"zero", "<< /Length 0 >>\nstream\nabc" + tail, "", true, "abc\n"},
      {"zero, empty", "<< /Length 0 >>\nstream\nendstream\nendobj\n", "", false, ""},
      {"length1 first", "<< /Length1 4000 /Length 3 >>\nstream\nabc" + tail, "", true, "abc"},
      // A length that does not end at "endstream" is wrong: the data runs to it.
      {"too short", "<< /Length 2 >>\nstream\nabc" + tail, "", true, "abc\n"},
      {"too long", "<< /Length 20 >>\nstream\nabc" + tail + "6 0 obj\n4\nendobj\n", "", true, "abc\n"},
      {"indirect", "<< /Length 6 0 R >>\nstream\nabcd" + tail, "6 0 obj\n4\nendobj\n", true, "abcd"},
      {"indirect missing", "<< /Length 60 0 R >>\nstream\nabc" + tail, "", true, "abc\n"},
      {"self reference", "<< /Length 5 0 R >>\nstream\nabcde" + tail, "", true, "abcde"},
      {"CR LF", "<< /Length 3 >>\nstream\r\nabc" + tail, "", true, "abc"},
      {"lone CR", "<< /Length 3 >>\nstream\rabc" + tail, "", true, "abc"},
      {"space first", "<< /Length 5 >>\nstream \nabc" + tail, "", true, " \nabc"},
  };
  for (const auto& c : cases) {
    const std::string prefix = "%PDF-1.4\n";
    const std::string pdf = prefix + "5 0 obj\n" + c.object + c.after;
    const auto doc = open_text(pdf);
    const TolPdfObject obj = doc->read_obj_from_offset(5, prefix.size());
    EXPECT_EQ(obj.has_stream, c.has_stream) << c.name;
    std::size_t start = pdf.find("stream") + 6;
    if (pdf[start] == '\r') ++start;
    if (pdf[start] == '\n') ++start;
    const std::string expected = c.data == "<END>" ? pdf.substr(start) : c.data;
    EXPECT_EQ(str(obj.stream), expected) << c.name;
    // The data is held once: the body is the text before it.
    if (c.has_stream) EXPECT_EQ(obj.body.substr(obj.body.size() - 6), "stream") << c.name;
    EXPECT_EQ(obj.id, 5) << c.name;
  }
}

// Stream data is a view of the document's bytes: no copy on a read, none on a
// cache hit, and the view stays valid after the document is gone.
TEST(DocumentObjects, StreamDataSharesTheInput) {
  const std::string data(100000, 'x');
  PdfBuilder b = one_page_builder();
  b.add(5, stream_object(data));
  TolSharedBytes kept;
  {
    const auto doc = open_text(b.build());
    const TolPdfObject first = doc->read_obj(5);
    const TolPdfObject hit = doc->read_obj(5);
    ASSERT_EQ(first.stream.size(), data.size());
    EXPECT_EQ(hit.stream.data(), first.stream.data());
    const auto* input = reinterpret_cast<const std::uint8_t*>(doc->bytes().data());
    EXPECT_GE(first.stream.data(), input);
    EXPECT_LE(first.stream.data() + first.stream.size(), input + doc->bytes().size());
    EXPECT_LT(first.body.size(), 64u);
    kept = hit.stream;
  }
  EXPECT_EQ(std::string(kept.begin(), kept.end()), data);
  const std::vector<std::uint8_t> copy = kept;
  EXPECT_EQ(kept, copy);
}

TEST(DocumentObjects, HeaderAndBodyRules) {
  // The offset may point at white space a little before the header.
  std::string pdf = "%PDF-1.4\n   \n\n  7 3 obj\n<< /A [1 2] >>\nendobj\n";
  auto doc = open_text(pdf);
  TolPdfObject obj = doc->read_obj_from_offset(7, 9);
  EXPECT_EQ(obj.id, 7);
  EXPECT_EQ(obj.gen, 3);
  EXPECT_EQ(obj.dict, "<< /A [1 2] >>");
  EXPECT_EQ(obj.body, "<< /A [1 2] >>\n");

  // The header names another number: that number is the id.
  EXPECT_EQ(doc->read_obj_from_offset(9, 9).id, 7);
  // "obj" more than 128 bytes after the offset: nothing.
  EXPECT_TRUE(open_text(std::string(200, ' ') + "1 0 obj 5 endobj")->read_obj_from_offset(1, 0).empty());
  // Offsets outside the bytes.
  EXPECT_TRUE(doc->read_obj_from_offset(1, pdf.size()).empty());
  EXPECT_TRUE(doc->read_obj_from_offset(1, pdf.size() - 2).empty());
  EXPECT_TRUE(doc->read_obj_from_offset(1, UINT64_MAX).empty());

  // Missing endobj: the body runs to the next object header, or the end.
  doc = open_text("1 0 obj\n(text) 12");
  EXPECT_EQ(doc->read_obj_from_offset(1, 0).body, "(text) 12");
  doc = open_text("1 0 obj\n<< /A 1 >>\n2 0 obj\n<< /B 2 >>\nendobj\n");
  EXPECT_EQ(doc->read_obj_from_offset(1, 0).body, "<< /A 1 >>\n");
  // No dictionary of its own, one inside an array.
  doc = open_text("1 0 obj\n[1 << /Inner true >> 2]\nendobj\n");
  EXPECT_EQ(doc->read_obj_from_offset(1, 0).dict, "<< /Inner true >>");
  // A header that does not parse keeps the requested number.
  doc = open_text("x 0 obj\n42\nendobj\n");
  obj = doc->read_obj_from_offset(4, 0);
  EXPECT_EQ(obj.id, 4);
  EXPECT_EQ(obj.body, "42\n");
}

TEST(DocumentObjects, KeywordsInsideStringsNamesAndComments) {
  // Each shape sits in object 1; object 2 follows. Strings, names and
  // comments are passed as units, so object 1 keeps its whole dictionary and
  // no stream, in a file with a table and in one rebuilt by the header scan.
  const char* shapes[] = {
      "/Lang (mainstream)",
      "/Note (a stream of words)",
      "/Note (endobj)",
      "/Note (6 0 obj)",
      "/Note (a \\) stream (nested endobj) \\(2 0 obj)",
      "/Note <73747265616d656e646f626a>",
      "/Tag /stream",
      "/Tag /endobj",
      "/Annots [<< /Contents (see the stream) >>]",
      "% a comment: stream endobj 2 0 obj\n/After 1",
  };
  for (const char* shape : shapes) {
    const std::string dict = std::string("<< /Type /Catalog ") + shape + " >>";
    for (const Xref x : {Xref::Table, Xref::None}) {
      PdfBuilder b;
      b.add(1, dict);
      b.add(2, "<< /Second true >>");
      const auto doc = open_text(build(b, x));
      const TolPdfObject one = doc->read_obj(1);
      EXPECT_EQ(one.dict, dict) << shape;
      EXPECT_FALSE(one.has_stream) << shape;
      EXPECT_EQ(doc->read_obj(2).dict, "<< /Second true >>") << shape;
    }
  }
  // A stream whose dictionary holds such a string keeps its data.
  PdfBuilder b;
  b.add(1, stream_object("payload", "/Note (not the stream) "));
  const TolPdfObject stream = open_text(b.build())->read_obj(1);
  ASSERT_TRUE(stream.has_stream);
  EXPECT_EQ(std::string(stream.stream.begin(), stream.stream.end()), "payload");
}

TEST(DocumentObjects, TextThatDoesNotTokeniseIsBoundedByKeywords) {
  // A string that never closes, or a hexadecimal string of other bytes: the
  // object ends at the first "endobj", as plain searches find it.
  for (const char* body : {"<< /A (never closed >>", "<< /A <not hex> >>"}) {
    const auto doc = open_text(layout({{1, body}, {2, "<< /B 2 >>"}}) + "trailer << /Root 1 0 R >>\n");
    EXPECT_EQ(doc->read_obj(1).body, std::string(body) + "\n") << body;
    EXPECT_EQ(doc->read_obj(2).dict, "<< /B 2 >>") << body;
  }
}

TEST(DocumentObjects, CacheKeepsOnlyNonEmptyObjects) {
  PdfBuilder b = one_page_builder();
  b.add(5, " ");  // nothing between "obj" and "endobj": empty, not the next object
  const auto doc = open_text(b.build());
  EXPECT_TRUE(doc->read_obj(5).empty());
  EXPECT_TRUE(doc->read_obj(77).empty());
  EXPECT_FALSE(TolExtract::TolPdfDocumentInternals::object_cached(*doc, 5));
  EXPECT_FALSE(TolExtract::TolPdfDocumentInternals::object_cached(*doc, 77));
  EXPECT_EQ(doc->read_obj(77).id, 77);
  doc->read_obj(3);
  EXPECT_TRUE(TolExtract::TolPdfDocumentInternals::object_cached(*doc, 3));
}

TEST(DocumentObjectStream, MemberLookup) {
  // Header lists members out of offset order; object 12's index entry (from
  // the xref stream) is wrong on purpose through a later rewrite.
  const std::string payload_a = "<< /A 1 >>";
  const std::string payload_b = "(bee)";
  const std::string payload_c = "[1 2 3]";
  // offsets: 11 -> after a+b, 12 -> 0, 13 -> after a
  const std::string members = payload_a + " " + payload_b + " " + payload_c;
  const std::string header = "12 0 13 " + std::to_string(payload_a.size() + 1) + " 11 " +
                             std::to_string(payload_a.size() + payload_b.size() + 2) + " ";
  const std::string objstm = stream_object(header + members, "/Type /ObjStm /N 3 /First " + std::to_string(header.size()) + " ");
  std::vector<std::size_t> off;
  std::string pdf = layout({{6, objstm}}, &off);
  const std::size_t xref_at = pdf.size();
  auto row = [](int type, int f2, int f3) { return std::string{char(type), char(f2 >> 8), char(f2 & 0xFF), char(f3)}; };
  std::string rows = row(1, static_cast<int>(off[0]), 0) + row(2, 6, 9) + row(2, 6, 0) + row(2, 6, 1);
  pdf += "7 0 obj\n<< /Type /XRef /W [1 2 1] /Index [6 1 11 3] /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  const auto doc = open_text(pdf);
  EXPECT_EQ(doc->read_obj(12).body, "<< /A 1 >>");
  EXPECT_EQ(doc->read_obj(12).dict, "<< /A 1 >>");
  EXPECT_EQ(doc->read_obj(13).body, "(bee)");
  EXPECT_EQ(doc->read_obj(11).body, "[1 2 3]");  // the last member runs to the end
  EXPECT_EQ(doc->read_obj(11).gen, 0);
  EXPECT_FALSE(doc->read_obj(11).has_stream);
}

TEST(DocumentObjectStream, StreamOnlyInsideAnotherStream) {
  // Object stream 9 is itself listed only as a member of stream 6: members of
  // 9 are not found.
  PdfBuilder b = one_page_builder();
  b.add_compressed(9, "<< /Length 3 >>", 6);
  const std::string pdf = build(b, Xref::Stream);
  const auto doc = open_text(pdf);
  TolExtract::TolPdfDocumentInternals::objstm_index(*doc)[20] = {9, 0};
  EXPECT_TRUE(doc->read_obj(20).empty());
}

// --- Pages ----------------------------------------------------------------------

TEST(DocumentPages, TreeWalks) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> objects;
    std::vector<int> pages;
  };
  const Case cases[] = {
      {"loop back to ancestor",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type /Pages /Kids [2 0 R 5 0 R] >>"},
        {5, "<< /Type /Page >>"}},
       {3, 5}},
      {"kid listed twice",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [4 0 R 3 0 R 4 0 R] >>"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type /Page >>"}},
       {4, 3, 4}},
      {"subtree listed twice",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [4 0 R 4 0 R] >>"},
        {4, "<< /Type /Pages /Kids [3 0 R] >>"},
        {3, "<< /Type /Page >>"}},
       {3, 3}},
      {"page without /Type, nested /Type ignored",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>"},
        {3, "<< /MediaBox [0 0 1 1] >>"},
        {4, "<< /Kids [6 0 R] /Annot << /Type /Page >> >>"},
        {5, "<< /Type /Pages /Kids [] /Resources << /Type /Page >> >>"},
        {6, "<< /Parent 4 0 R >>"}},
       {3, 6}},
      {"kids as a reference to an array",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids 6 0 R >>"},
        {6, "[4 0 R 3 0 R]"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type/Page/Parent 2 0 R >>"}},
       {4, 3}},
      {"nested depth first",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] >>"},
        {3, "<< /Type /Pages /Kids [4 0 R 5 0 R] >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page >>"},
        {6, "<< /Type /Page >>"}},
       {4, 5, 6}},
  };
  for (const auto& c : cases) {
    const auto doc = open_text(layout(c.objects) + "trailer << /Root 1 0 R >>\n");
    EXPECT_EQ(doc->page_object_ids(), c.pages) << c.name;
    EXPECT_EQ(doc->count_pages(), c.pages.size()) << c.name;
    // Opening keeps the nodes, not the pages: a page is read when asked for.
    using TolExtract::TolPdfDocumentInternals;
    EXPECT_TRUE(TolPdfDocumentInternals::object_cached(*doc, 2)) << c.name;
    for (const int page : c.pages)
      EXPECT_FALSE(TolPdfDocumentInternals::object_cached(*doc, page)) << c.name << ": page " << page;
    for (const int page : c.pages) EXPECT_FALSE(doc->read_obj(page).dict.empty()) << c.name << ": page " << page;
  }
}

TEST(DocumentPages, KidsWrittenInline) {
  // Page 2 is written inside /Kids, page 4 inside the array object 9 that a
  // second node's /Kids refers to. Each is numbered above every object of
  // the file, gains /Parent, and its holder reads with a reference instead.
  const auto doc = open_text(layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R << /Type /Page /MediaBox [0 0 20 30] >> 5 0 R] "
                                         "/MediaBox [0 0 10 10] >>"},
                                     {3, "<< /Type /Page /Parent 2 0 R >>"},
                                     {5, "<< /Type /Pages /Parent 2 0 R /Kids 9 0 R >>"},
                                     {9, "[<< /Type /Page /Rotate 90 >>]"},
                                     {12, "(the highest number)"}}) +
                             "trailer << /Root 1 0 R >>\n");
  ASSERT_EQ(doc->page_object_ids().size(), 3u);
  EXPECT_EQ(doc->page_object_id(0), 3);
  EXPECT_EQ(doc->page_object_id(1), 13);
  EXPECT_EQ(doc->page_object_id(2), 14);
  EXPECT_EQ(doc->read_obj(13).dict, "<< /Type /Page /MediaBox [0 0 20 30]  /Parent 2 0 R >>");
  EXPECT_EQ(doc->read_obj(14).dict, "<< /Type /Page /Rotate 90  /Parent 5 0 R >>");
  EXPECT_EQ(doc->read_obj(2).dict, "<< /Type /Pages /Kids [3 0 R 13 0 R 5 0 R] /MediaBox [0 0 10 10] >>");
  EXPECT_EQ(doc->read_obj(9).body, "[14 0 R]\n");
  EXPECT_EQ(doc->get_page_geometry(1).media_box.x1, 20.0f);
  EXPECT_EQ(doc->get_page_geometry(2).media_box.x1, 10.0f);
  EXPECT_EQ(doc->get_page_geometry(2).rotate, 90);
  EXPECT_EQ((std::map<int, std::vector<int>>(doc->inline_kids())), (std::map<int, std::vector<int>>{{2, {13}}, {9, {14}}}));
  EXPECT_EQ(doc->first_unused_object_number(), 15);
}

TEST(DocumentPages, PagesTheScanFinds) {
  // The page tree gives no page (a loop, a catalog without /Pages, no
  // catalog): the objects whose /Type is /Page, in number order.
  const std::string pages = "7 0 obj\n<< /Type /Page /MediaBox [0 0 70 70] >>\nendobj\n"
                            "4 0 obj\n<< /Type /Page /MediaBox [0 0 40 40] >>\nendobj\n"
                            "5 0 obj\n<< /Type /Pages /Kids [] >>\nendobj\n";
  for (const std::string catalog : {std::string("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
                                                "<< /Type /Pages /Kids [2 0 R] >>"),
                                    std::string("<< /Type /Catalog >>")}) {
    const auto doc = open_text("%PDF-1.7\n1 0 obj\n" + catalog + "\nendobj\n" + pages + "trailer << /Root 1 0 R >>\n");
    EXPECT_EQ(doc->page_object_ids(), (std::vector<int>{4, 7})) << catalog;
    EXPECT_EQ(doc->get_page_geometry(1).media_box.x1, 70.0f);
  }
}

TEST(DocumentPages, IsPageObject) {
  EXPECT_TRUE(TolPdfDocument::is_page_object("<< /Type /Page >>"));
  EXPECT_TRUE(TolPdfDocument::is_page_object("<</Type/Page>>"));
  EXPECT_TRUE(TolPdfDocument::is_page_object("<< /Type /Page"));
  EXPECT_FALSE(TolPdfDocument::is_page_object("<< /Type /Pages >>"));
  EXPECT_FALSE(TolPdfDocument::is_page_object("<< /Kids [] >>"));
  EXPECT_TRUE(TolPdfDocument::is_page_object("<< /Page 1 /Type /X >>"));
  EXPECT_TRUE(TolPdfDocument::is_page_object("<< /MediaBox [0 0 1 1] >>"));
  EXPECT_FALSE(TolPdfDocument::is_page_object("<< /Kids [] /A << /Type /Page >> >>"));
  EXPECT_TRUE(TolPdfDocument::is_page_object("<< /A << /Type /Pages >> >>"));
}

// Keys of inline dictionaries nested in a page (annotations, resources) never
// stand for the page's own entries.
TEST(DocumentPages, OwnEntriesWinOverNestedOnes) {
  PdfBuilder b = one_page_builder();
  b.add(3,
        "<< /Type /Page /Annots [<< /Type /Annot /Subtype /Text /Contents (a note) "
        "/Parent 9 0 R /Rotate 90 >>] /Parent 2 0 R /Contents 4 0 R >>");
  const auto doc = open_text(build(b, Xref::Table));
  EXPECT_EQ(str(doc->get_page_content(0)), "BT /F1 12 Tf (Hi) Tj ET\n");
  const PageGeometry g = doc->get_page_geometry(0);
  EXPECT_EQ(g.rotate, 0);
  EXPECT_EQ(g.media_box.x1, 612.0f);
}

TEST(DocumentPages, FallbackPages) {
  std::string late(5000, ' ');
  late += "BT (late) Tj ET";
  const auto doc = open_text(layout({{1, "<< /Type /Catalog >>"},
                                     {2, stream_object("BT /F1 1 Tf ET", "", true)},
                                     {3, stream_object("q 1 0 0 1 0 0 cm Q")},
                                     {4, stream_object(late)},
                                     {5, stream_object("BT(x)Tj ET")}}) +
                                "trailer << /Root 1 0 R >>\n");
  EXPECT_TRUE(doc->page_object_ids().empty());
  EXPECT_EQ(doc->fallback_page_object_ids(), (std::vector<int>{2, 5}));
  EXPECT_EQ(doc->count_pages(), 2u);
  EXPECT_EQ(str(doc->get_page_content(0)), "BT /F1 1 Tf ET");  // no trailing newline
  EXPECT_EQ(str(doc->get_page_content(1)), "BT(x)Tj ET");
  EXPECT_TRUE(doc->get_page_content(2).empty());
  const PageGeometry g = doc->get_page_geometry(0);
  EXPECT_EQ(g.media_box.x1, 595.0f);
  EXPECT_EQ(g.media_box.y1, 842.0f);
}

TEST(DocumentPages, LooksLikeTextContent) {
  struct Case {
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"", false},
      {"BT ET Tj", true},
      {"ETBTTm", true},
      {"BT ET", false},
      {"BT Tf", false},
      {std::string(4094, ' ') + "BT ET Tj", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TolPdfDocument::looks_like_text_content_stream(to_bytes(c.bytes)), c.text) << c.bytes.substr(0, 20);
}

// The content a page's stream ends with, read as pdftotext reads it: a right
// /Length before endobj when endstream is missing keeps the next object's
// content out; a wrong /Length runs to endstream; Flate data that expands
// more than 1024 times is decoded.
TEST(DocumentPages, ContentEndsAgreeWithPdftotext) {
  const std::string first = "BT /F1 12 Tf 72 700 Td (First) Tj ET";
  const std::string padded = std::string(8 << 20, ' ') + first;
  struct Case {
    const char* name;
    std::string object;
    std::string content;  // expected decoded content
  };
  const Case cases[] = {
      {"length, no endstream", "<< /Length " + std::to_string(first.size()) + " >>\nstream\n" + first, first},
      {"length too short", "<< /Length 5 >>\nstream\n" + first + "\nendstream", first + "\n"},
      {"flate above 1024:1", stream_object(padded, "", true), padded},
  };
  const std::string dir = ::testing::TempDir();
  for (const Case& c : cases) {
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> >> >>");
    b.add(4, c.object);
    b.add(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>");
    b.add(6, stream_object("BT /F1 12 Tf 72 700 Td (Second) Tj ET"));
    b.add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string pdf = b.build();
    const auto doc = open_text(pdf);
    ASSERT_EQ(doc->count_pages(), 2u) << c.name;
    EXPECT_EQ(str(doc->get_page_content(0)), c.content + "\n") << c.name;  // a line break after each stream
    const std::string path = dir + "/content-ends.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    const auto text = tolvane_test::command_output("pdftotext -f 1 -l 1 " + tolvane_test::shell_quote(path) +
                                                   " - 2>/dev/null");
    if (!text || text->empty()) continue;  // no pdftotext here
    EXPECT_EQ(text->substr(0, text->find_first_of("\n\f")), "First") << c.name;
  }
}

TEST(DocumentPages, ContentForms) {
  struct Case {
    const char* name;
    std::string contents;  // the page's /Contents entry
    std::string expected;
  };
  const Case cases[] = {
      {"single reference", "/Contents 10 0 R", "A\n"},
      {"array", "/Contents [10 0 R 11 0 R]", "A\nB\n"},
      {"reference to array", "/Contents 20 0 R", "A\nB\n"},
      // A stream is drawn at each listing; an array at its first.
      {"nested arrays, repeat", "/Contents 21 0 R", "B\nA\nB\nA\n"},
      {"stream listed twice", "/Contents [10 0 R 10 0 R 11 0 R]", "A\nA\nB\n"},
      {"array listed twice", "/Contents [20 0 R 20 0 R]", "A\nB\n"},
      {"missing", "", ""},
      {"to a missing object", "/Contents 99 0 R", ""},
  };
  for (const auto& c : cases) {
    const auto doc = open_text(layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                       {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                       {3, "<< /Type /Page " + c.contents + " >>"},
                                       {10, stream_object("A", "", true)},
                                       {11, stream_object("B")},
                                       {20, "[10 0 R 11 0 R]"},
                                       {21, "[22 0 R 10 0 R]"},
                                       {22, "[11 0 R 10 0 R 11 0 R]"}}) +
                               "trailer << /Root 1 0 R >>\n");
    EXPECT_EQ(str(doc->get_page_content(0)), c.expected) << c.name;
  }
}

TEST(DocumentPages, RepeatedContentStreams) {
  // Where each listing's part ends.
  const auto doc = open_text(layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                     {3, "<< /Type /Page /Contents [10 0 R 10 0 R 11 0 R] >>"},
                                     {10, stream_object("A")},
                                     {11, stream_object("B")}}) +
                             "trailer << /Root 1 0 R >>\n");
  bool whole = false;
  std::vector<std::size_t> ends;
  EXPECT_EQ(str(doc->get_page_content(0, &whole, &ends)), "A\nA\nB\n");
  EXPECT_TRUE(whole);
  EXPECT_EQ(ends, (std::vector<std::size_t>{2, 4, 6}));

  // A stream of 64 KiB listed 1000 times stops at the page's work budget,
  // and the content is then not whole.
  std::string refs;
  for (int k = 0; k < 1000; ++k) refs += "10 0 R ";
  const auto big = open_text(layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                     {3, "<< /Type /Page /Contents [" + refs + "] >>"},
                                     {10, stream_object(std::string(65535, 'x'))}}) +
                             "trailer << /Root 1 0 R >>\n");
  whole = true;
  const std::vector<std::uint8_t> content = big->get_page_content(0, &whole, &ends);
  EXPECT_FALSE(whole);
  EXPECT_GT(content.size(), TolExtract::limits::kPageWorkBaseBytes / 2);
  EXPECT_LE(content.size(), TolExtract::limits::kPageWorkBaseBytes + TolExtract::limits::kPageWorkPerByte * 65536);
  EXPECT_EQ(ends.back(), content.size());
}

TEST(DocumentPages, Geometry) {
  struct Case {
    const char* name;
    std::string parent, page;
    Rect media, crop;
    int rotate;
  };
  const Case cases[] = {
      {"inherit media box", "/MediaBox [0 0 612 792]", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
      {"crop box only", "", "/CropBox [10 10 100 100]", {0, 0, 595, 842}, {10, 10, 100, 100}, 0},
      {"neither", "", "", {0, 0, 595, 842}, {0, 0, 595, 842}, 0},
      {"lower-case keys", "", "/mediabox [0 0 5 6] /cropbox [1 1 4 4]", {0, 0, 5, 6}, {1, 1, 4, 4}, 0},
      {"standard key wins", "", "/MediaBox [0 0 7 8] /mediabox [0 0 5 6]", {0, 0, 7, 8}, {0, 0, 7, 8}, 0},
      {"inherited rotation", "/Rotate 270", "", {0, 0, 595, 842}, {0, 0, 595, 842}, 270},
      {"rotation as written", "", "/Rotate -90", {0, 0, 595, 842}, {0, 0, 595, 842}, -90},
      {"rotation 450", "", "/Rotate 450", {0, 0, 595, 842}, {0, 0, 595, 842}, 450},
      {"-999 is absent", "/Rotate 90", "/Rotate -999", {0, 0, 595, 842}, {0, 0, 595, 842}, 90},
      // Boxes come with their corners in order however they are written,
      // inherited ones too; a media box without area is the default one.
      {"corners put in order", "", "/MediaBox [612 792 0 0]", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
      {"corners crossed", "/MediaBox [0 792 612 0]", "/CropBox [600 10 10 780]", {0, 0, 612, 792},
       {10, 10, 600, 780}, 0},
      {"empty media box", "", "/MediaBox [0 0 0 0]", {0, 0, 595, 842}, {0, 0, 595, 842}, 0},
      {"media box without height", "/MediaBox [0 0 612 792]", "/MediaBox [0 5 612 5] /CropBox [10 10 100 100]",
       {0, 0, 595, 842}, {10, 10, 100, 100}, 0},
      {"unreadable on page, parent's", "/MediaBox [0 0 50 60]", "/MediaBox [0 0 x]", {0, 0, 50, 60}, {0, 0, 50, 60}, 0},
      {"reference to array", "", "/MediaBox 9 0 R", {0, 0, 300, 400}, {0, 0, 300, 400}, 0},
      {"reals", "", "/MediaBox [-1.5 .5 +3 4e1]", {-1.5f, 0.5f, 3, 40}, {-1.5f, 0.5f, 3, 40}, 0},
      // Numbers written as references are resolved.
      {"rotation by reference", "", "/Rotate 10 0 R", {0, 0, 595, 842}, {0, 0, 595, 842}, 90},
      {"box elements by reference", "", "/MediaBox [0 0 11 0 R 12 0 R]", {0, 0, 250, 100}, {0, 0, 250, 100}, 0},
      {"reference to a missing number", "/Rotate 180", "/Rotate 99 0 R", {0, 0, 595, 842}, {0, 0, 595, 842}, 180},
      // Beyond single precision: unusable, like an unreadable box.
      {"beyond float", "/MediaBox [0 0 50 60]", "/MediaBox [0 0 1e39 1]", {0, 0, 50, 60}, {0, 0, 50, 60}, 0},
      {"extent beyond float", "", "/CropBox [-3e38 0 3e38 1]", {0, 0, 595, 842}, {0, 0, 595, 842}, 0},
      // The crop box is clipped to the media box; none of it: the media box.
      {"crop box larger", "/MediaBox [0 0 306 396]", "/CropBox [0 0 612 792]", {0, 0, 306, 396}, {0, 0, 306, 396}, 0},
      {"crop box across", "", "/MediaBox [0 0 500 600] /CropBox [100 -50 800 300]", {0, 0, 500, 600},
       {100, 0, 500, 300}, 0},
      {"crop corners in another order", "", "/MediaBox [0 0 50 60] /CropBox [40 50 10 5]", {0, 0, 50, 60},
       {10, 5, 40, 50}, 0},
      {"empty crop box", "", "/MediaBox [0 0 50 60] /CropBox [0 0 0 0]", {0, 0, 50, 60}, {0, 0, 50, 60}, 0},
      {"crop box outside", "", "/MediaBox [0 0 50 60] /CropBox [70 70 90 90]", {0, 0, 50, 60}, {0, 0, 50, 60}, 0},
      // Comments read as white space inside the arrays.
      {"comment in a box", "", "/MediaBox [0 0 % w h\n 70 80] /Rotate % r\n 90", {0, 0, 70, 80}, {0, 0, 70, 80}, 90},
  };
  for (const auto& c : cases) {
    const auto doc = open_text(layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                       {2, "<< /Type /Pages /Kids [3 0 R] " + c.parent + " >>"},
                                       {3, "<< /Type /Page /Parent 2 0 R " + c.page + " >>"},
                                       {9, "[0 0 300 400]"},
                                       {10, "90"},
                                       {11, "250"},
                                       {12, "100"}}) +
                               "trailer << /Root 1 0 R >>\n");
    const PageGeometry g = doc->get_page_geometry(0);
    const auto rect = [](const Rect& r) { return std::vector<float>{r.x0, r.y0, r.x1, r.y1}; };
    EXPECT_EQ(rect(g.media_box), rect(c.media)) << c.name;
    EXPECT_EQ(rect(g.crop_box), rect(c.crop)) << c.name;
    EXPECT_EQ(g.rotate, c.rotate) << c.name;
  }
}

TEST(DocumentPages, GeometryParentLoopAndBadIndex) {
  const auto doc = open_text(layout({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R] /Parent 3 0 R >>"},
                                     {3, "<< /Type /Page /Parent 2 0 R >>"}}) +
                             "trailer << /Root 1 0 R >>\n");
  EXPECT_EQ(doc->get_page_geometry(0).media_box.x1, 595.0f);
  EXPECT_EQ(doc->get_page_geometry(-1).crop_box.y1, 842.0f);
  EXPECT_EQ(doc->get_page_geometry(1).rotate, 0);
  EXPECT_TRUE(doc->get_page_content(-1).empty());
  EXPECT_TRUE(doc->get_page_content(1).empty());
}

TEST(DocumentHelpers, ArraysThroughReferences) {
  const auto doc = open_text(layout({{1, "[7 0 R 8 0 R]"},
                                     {2, "<< /Kids [9 0 R] >>"},
                                     {3, stream_object("no refs here")},
                                     {4, "[1 0 R [2]]"}}));
  struct Case {
    std::string text;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"<< /Kids [5 0 R 6 0 R] >>", {5, 6}},
      {"<< /Kids 1 0 R >>", {7, 8}},
      {"<< /Kids 2 0 R >>", {9}},          // the referenced object's dictionary
      {"<< /Contents 3 0 R >>", {3}},      // a stream without references: itself
      {"<< /Contents 55 0 R >>", {55}},    // missing object: itself
      {"<< /Kids 0 0 R >>", {}},
      {"<< /Other [1 0 R] >>", {}},
  };
  for (const auto& c : cases) {
    const std::string key = c.text.find("/Contents") != std::string::npos ? "/Contents" : "/Kids";
    EXPECT_EQ(doc->parse_ref_array_after_key(c.text, key), c.ids) << c.text;
  }
  std::string out = "untouched";
  EXPECT_TRUE(array_after_key(*doc, "<< /W [1 [2] 3] >>", "/W", out));
  EXPECT_EQ(out, "[1 [2] 3]");
  EXPECT_TRUE(array_after_key(*doc, "<< /W 4 0 R >>", "/W", out));
  EXPECT_EQ(out, "[1 0 R [2]]");
  out = "untouched";
  EXPECT_FALSE(array_after_key(*doc, "<< /W 3 0 R >>", "/W", out));
  EXPECT_FALSE(array_after_key(*doc, "<< /W2 [1] >>", "/W", out));
  EXPECT_FALSE(array_after_key(*doc, "<< /W", "/W", out));
  EXPECT_EQ(out, "untouched");
}

TEST(DocumentHelpers, IntArrayAfterKey) {
  struct Case {
    std::string text;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"<< /W [1 2 1] >>", {1, 2, 1}},
      {"<< /W2 [9] /W [ 1 x 2 ] >>", {1, 2}},
      {"<< /W 5 >>", {}},
      {"<< /Index [0 3 10 -2", {0, 3, 10, -2}},
      // Comments read as white space, digits in them included.
      {"<< /W % 7 8\n [1 % 9\n 2 1] >>", {1, 2, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TolPdfDocument::parse_int_array_after_key(c.text, c.text.find("/Index") != std::string::npos ? "/Index" : "/W"),
              c.values)
        << c.text;
}

namespace {
// Each state type has one object per document, made once however many
// threads ask for it first; another type, or another document, has its own.
struct FirstState {
  int value = 1;
};
struct SecondState {
  int value = 2;
};
}  // namespace

TEST(DocumentLayerState, OneObjectPerTypeAndDocument) {
  const auto doc = TolPdfDocument::open_from_memory({});
  const auto other = TolPdfDocument::open_from_memory({});
  std::vector<FirstState*> first(8);
  std::vector<SecondState*> second(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < first.size(); ++i)
    threads.emplace_back([&, i] {
      first[i] = &doc->layer_state<FirstState>();
      second[i] = &doc->layer_state<SecondState>();
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], first[0]);
    EXPECT_EQ(second[i], second[0]);
  }
  EXPECT_EQ(first[0]->value, 1);
  EXPECT_EQ(second[0]->value, 2);
  EXPECT_NE(&other->layer_state<FirstState>(), first[0]);
}
