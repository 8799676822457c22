/*
 * Tests for drawing filled rectangles into a PDF by incremental update: reading a JSON request
 * into per-page tasks, formatting numbers for PDF content, splicing new stream references into a
 * page's /Contents, and the writer's output bytes. A request read by ReadRectInsertionRequest
 * yields a RectTaskMap, and InsertRectsToMultiplePages turns it into new objects appended after
 * the unchanged original bytes. The writer tests check those appended objects one by one through
 * update_object. Each page with rectangles gets a q stream, the old content, a Q stream and a
 * rectangle stream, in that order, so the old content's graphics state cannot leak into the
 * rectangles.
 */
#include "insert_text/rect_insertion.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "insert_text/contents_splice.h"
#include "insert_text/page_requests.h"
#include "document/pdf_format.h"
#include "redact/content_lexer.h"
#include "insertion_pdfs.h"
#include "pdf_builder.h"

using namespace Tolvane;
using TolExtract::TolPdfDocument;
using tolvane_test::PdfBuilder;
using tolvane_test::stream_object;
using tolvane_test::to_bytes;
using namespace tolvane_test::insertion;

namespace {

// The fill box is the request box 10 20 110 70 grown by the default pad of 2, as
// ReadsRectsPadAndColour shows, coloured pure red on the given page.
RectTaskMap one_red_rect(int page) { return {{page, {TolInsertRectTask{8, 18, 112, 72, 255, 0, 0}}}}; }

// Runs the writer with no progress callback and no profiling report.
std::vector<std::uint8_t> insert(TolPdfDocument& doc, const RectTaskMap& tasks) {
  return InsertRectsToMultiplePages(&doc, tasks, nullptr, nullptr);
}

// --- Requests -------------------------------------------------------------------------

TEST(RectRequest, ReadsRectsPadAndColour) {
  // Covers both task shapes: an array of tasks, and an object whose tasks are taken in key order
  // rather than source order. A page key whose value is null is kept as a page with no tasks.
  const RectTaskMap tasks = ReadRectInsertionRequest(
      R"({"0": [{"rect": [10, 20, 110, 70], "color": [255, 0, 0]}],
          "1": {"b": {"rect": [0, 0, 5, 5], "pad": 0, "color": [300, -5, true, 7]},
                "a": {"rect": [1.5, 2, 3, 4], "pad": -1, "color": [1.9, 4294967297, false]}},
          "2": null})");
  // Pages 0, 1 and 2 are all present, including the null one.
  ASSERT_EQ(tasks.size(), 3u);
  ASSERT_EQ(tasks.at(0).size(), 1u);
  const TolInsertRectTask& t = tasks.at(0)[0];
  EXPECT_EQ((std::vector<float>{t.x0, t.y0, t.x1, t.y1}), (std::vector<float>{8, 18, 112, 72}));
  EXPECT_EQ((std::vector<std::uint32_t>{t.r, t.g, t.b}), (std::vector<std::uint32_t>{255, 0, 0}));

  // An object's member values in key order.
  ASSERT_EQ(tasks.at(1).size(), 2u);
  const TolInsertRectTask& a = tasks.at(1)[0];
  // A pad of -1 shrinks each side by 1: 1.5+1, 2+1, 3-1, 4-1 gives 2.5, 3, 2, 3. The box is kept
  // even though x0 now exceeds x1.
  EXPECT_EQ((std::vector<float>{a.x0, a.y0, a.x1, a.y1}), (std::vector<float>{2.5f, 3, 2, 3}));
  // The components clamp when read: 1.9 truncates to 1, 4294967297 caps at 255, and false is 0.
  EXPECT_EQ((std::vector<std::uint32_t>{a.r, a.g, a.b}), (std::vector<std::uint32_t>{1, 255, 0}));
  const TolInsertRectTask& b = tasks.at(1)[1];
  EXPECT_EQ((std::vector<float>{b.x0, b.y0, b.x1, b.y1}), (std::vector<float>{0, 0, 5, 5}));
  // 300 caps at 255, -5 floors at 0 and true is 1; the fourth value, 7, does not reach the task.
  EXPECT_EQ((std::vector<std::uint32_t>{b.r, b.g, b.b}), (std::vector<std::uint32_t>{255, 0, 1}));
  EXPECT_TRUE(tasks.at(2).empty());
}

TEST(RectRequest, OuterShape) {
  // An array is indexed by page; null gives nothing; a key with leading
  // zeros names the page its digits give.
  const RectTaskMap arr = ReadRectInsertionRequest(R"([[], [{"rect": [0,0,1,1], "color": [0,0,0]}]])");
  // A two-element outer array gives pages 0 and 1, even though page 0 holds no tasks.
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_TRUE(arr.at(0).empty());
  EXPECT_EQ(arr.at(1).size(), 1u);
  EXPECT_TRUE(ReadRectInsertionRequest("null").empty());
  // "02" names page 2, so page 2's single task carries red 9.
  const RectTaskMap padded = ReadRectInsertionRequest(R"({"02": [{"rect": [0,0,1,1], "color": [9,0,0]}], "3": []})");
  ASSERT_EQ(padded.size(), 2u);
  EXPECT_EQ(padded.at(2).at(0).r, 9u);
  EXPECT_TRUE(padded.at(3).empty());
  // Pages are checked against the document's count when it is given.
  EXPECT_EQ(ReadRectInsertionRequest(R"({"1": []})", 2).count(1), 1u);
  // With a page count of 2, valid pages are 0 and 1, so key "2" is refused.
  EXPECT_THROW(ReadRectInsertionRequest(R"({"2": []})", 2), std::runtime_error);
}

// Every error names the page key, the task and the member that is wrong.
TEST(RectRequest, ErrorsNameTheTaskAndMember) {
  // Each message is matched as a substring of the thrown text, so a case may give only the
  // distinctive part.
  const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {"{", "JSON parse error: [json.exception.parse_error.101]"},
      {"5", "JSON parse error: the request must be an object keyed by page number, an array or null, not 5"},
      {R"("x")", R"(JSON parse error: the request must be an object keyed by page number, an array or null, not "x")"},
      {R"({"x": []})", R"(JSON parse error: page key "x" is not a page number)"},
      {R"({"99999999999": []})", R"(JSON parse error: page key "99999999999" is out of range)"},
      {R"({"0": [{"color": [0,0,0]}]})", R"(JSON parse error: page "0", task 0: "rect" must be a list of four numbers)"},
      {R"({"0": [{"rect": [1,2,3], "color": [0,0,0]}]})",
       R"(page "0", task 0: "rect" must be a list of four numbers, not [1,2,3])"},
      {R"({"0": [{"rect": [1,2,3,4,5], "color": [0,0,0]}]})",
       R"(page "0", task 0: "rect" must be a list of four numbers, not [1,2,3,4,5])"},
      // A page named twice: by two keys, or by one key given twice.
      {R"({"2": [], "02": [{"rect": [1,2,3,4], "color": [0,0,0]}]})", R"(page keys "02" and "2" both name page 2)"},
      {R"({"0": [], "0": []})", R"(JSON parse error: page key "0" is given twice)"},
      {R"({"0": [{"rect": [1,2,3,4], "color": [0,0,0], "pad": 1, "pad": 2}]})", R"(page "0", task 0: "pad" is given twice)"},
      {R"({"1": {"a": {"rect": [1,2,3,4], "color": [0,0,0]}, "a": 7}})", R"(page "1": member "a" is given twice)"},
      {R"({"0": [{"rect": [1,2,3,4]}]})", R"(page "0", task 0: "color" must be a list of three numbers)"},
      {R"({"0": [{"rect": [1,2,"3",4], "color": [0,0,0]}]})", R"("rect" must be a list of four numbers, not [1,2,"3",4])"},
      {R"({"0": [{"rect": {"a": 1}, "color": [0,0,0]}]})", R"("rect" must be a list of four numbers, not {"a":1})"},
      {R"({"0": [{"rect": [1,2,3,4], "color": 7}]})", R"("color" must be a list of three numbers, not 7)"},
      {R"({"0": [{"rect": [1,2,3,4], "color": [0,"x",0]}]})", R"("color" must be a list of three numbers, not [0,"x",0])"},
      {R"({"0": [{"rect": [1,2,3,4], "pad": null, "color": [0,0,0]}]})", R"("pad" must be a number, not null)"},
      {R"({"0": ["text"]})", R"(page "0", task 0: a task must be an object, not "text")"},
      {R"({"0": [{"rect": [1,2,3,4], "color": [0,0,0]}, null]})", R"(page "0", task 1: "rect" must be a list)"},
      {R"({"0": 3})", "a task must be an object, not 3"},
      {R"([[], [{"rect": [1,2,3,4]}]])", R"(page "1", task 0: "color")"},
      // Values float cannot hold, and a pad that takes the rectangle beyond it.
      {R"({"0": [{"rect": [1e39,0,1,1], "color": [0,0,0]}]})", R"("rect" holds 1e+39, beyond single precision)"},
      {R"({"0": [{"rect": [0,0,3e38,1], "pad": 3e38, "color": [0,0,0]}]})", "single-precision"},
      {R"({"0": [{"rect": [0,0,1,1], "color": [0,0,0]}], "1": [{"rect": [0,0,1e400,1]}]})", "number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    try {
      ReadRectInsertionRequest(c.request);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // Every error, whatever its cause, starts with the same prefix, including those caught after
      // parsing succeeds.
      EXPECT_EQ(what.rfind("JSON parse error: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

// Held to 0..255 when read, the same for rectangles and text.
TEST(RectRequest, ColourComponents) {
  // Each value is placed as the red component; the expected number shows how it is clamped and
  // truncated into 0..255.
  const struct {
    const char* value;
    std::uint32_t component;
  } cases[] = {
      {"255", 255},     {"300", 255},     {"-5", 0},       {"true", 1},          {"false", 0},
      {"127.9", 127},   {"-0.5", 0},      {"-1e30", 0},    {"1e30", 255},        {"3000000000", 255},
      {"4294967296", 255}, {"18446744073709551615", 255}, {"-2147483648", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // RequestColour reads the "color" member of a parsed object.
    const std::array<std::uint32_t, 3> colour =
        RequestColour(Json::parse(std::string(R"({"color": [)") + c.value + ", 0, 0]}"));
    EXPECT_EQ(colour[0], c.component);
    // ColourFraction maps a component to the 0..1 value written before rg, for example 255 to 1.0.
    EXPECT_FLOAT_EQ(ColourFraction(colour[0]), static_cast<float>(c.component) / 255.0f);
  }
}

// --- Number formatting ------------------------------------------------------------------

TEST(PdfFormat, AnyMagnitudeFitsAndThePointStays) {
  // The buffer is large enough that snprintf does not truncate the roughly 300-digit expansion of
  // -1e300.
  char whole[512];
  std::snprintf(whole, sizeof whole, "%.3f %.3f", 3.4e38, -1e300);
  // FormatPdfText must produce the same full-length text, not a truncated one.
  EXPECT_EQ(FormatPdfText("%.3f %.3f", 3.4e38, -1e300), whole);
  EXPECT_GT(std::string(whole).size(), 340u);
  // NaN becomes 0 and negative infinity becomes -FLT_MAX, so no "nan" or "inf" token reaches the
  // content stream.
  EXPECT_EQ(PdfWritableNumber(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(PdfWritableNumber(-std::numeric_limits<double>::infinity()), -static_cast<double>(FLT_MAX));

  // A host process that set a numeric locale with a decimal comma; made from
  // the system's locale sources when none is installed.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  // The locale query is saved first so it can be restored at the end, whichever expectations fail
  // in between.
  bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // The directory name carries the process id so concurrent runs do not share compiled locale
  // files.
  const std::filesystem::path made = std::filesystem::temp_directory_path() / ("tolvane-locale-" + std::to_string(getpid()));
  // Compiles the locale from its sources into the temporary directory and points LOCPATH at it so
  // setlocale can find it.
  if (!comma && std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
    std::filesystem::create_directories(made);
    const std::string command = "localedef -i de_DE -f UTF-8 " + (made / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0 && setenv("LOCPATH", made.c_str(), 1) == 0)
      comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  if (!comma) {
    std::filesystem::remove_all(made);
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  // The probe checks that the comma locale truly affects printf formatting.
  char local[32];
  std::snprintf(local, sizeof local, "%.1f", 0.5);
  EXPECT_STREQ(local, "0,5");  // the locale is in force
  // PDF numbers keep the point whatever the process's LC_NUMERIC is.
  EXPECT_EQ(FormatPdfText("%.3f rg", 0.5), "0.500 rg");
  EXPECT_EQ(tolvane::FormatCompactNumber(-1.5f), "-1.5");  // rewritten redaction content
  // Restoring the locale and LOCPATH, then removing the directory, keeps later tests in the C
  // numeric locale.
  std::setlocale(LC_NUMERIC, old.c_str());
  unsetenv("LOCPATH");
  std::filesystem::remove_all(made);
}

// --- The /Contents splice -------------------------------------------------------------------

TEST(ContentsSplice, EveryFormOfContents) {
  // Object 100 is the q stream, 101 the Q stream and 102 the rectangle stream, as the writer tests
  // show.
  const ContentsSplice s{100, 101, 102};
  const struct {
    std::string dict;
    std::string want;
  } cases[] = {
      {"<< /Type /Page /Contents 12 0 R >>", "<< /Type /Page /Contents [ 100 0 R 12 0 R 101 0 R 102 0 R ] >>"},
      {"<< /Type /Page /Contents [3 0 R 4 0 R] >>",
       "<< /Type /Page /Contents [ 100 0 R 3 0 R 4 0 R 101 0 R 102 0 R ] >>"},
      {"<< /Type /Page >>", "<< /Type /Page  /Contents 102 0 R >>"},
      {"<< /Type /Page /Contents\r\n\t 12 0 R>>", "<< /Type /Page /Contents\r\n\t [ 100 0 R 12 0 R 101 0 R 102 0 R ]>>"},
      // No value to splice into: the array is left alone, null is replaced.
      {"<< /Contents [3 0 R >>", "<< /Contents [3 0 R >>"},
      {"<< /Type /Page /Contents null >>", "<< /Type /Page /Contents 102 0 R >>"},
      // A reference to nothing the reader finds is not carried into the array.
      {"<< /Type /Page /Contents 13 0 R >>", "<< /Type /Page /Contents [ 100 0 R 101 0 R 102 0 R ] >>"},
      // Only the page's own entry counts.
      {"<< /AA << /Contents 9 0 R >> /Type /Page >>", "<< /AA << /Contents 9 0 R >> /Type /Page  /Contents 102 0 R >>"},
  };
  // The document holds object 12 but not 13, which lets the cases tell a reference that resolves
  // from one that does not.
  auto doc = open_text(pages_pdf({kPage}, {{12, stream_object("")}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    std::map<int, std::string> changed;
    // Direct /Contents values are rewritten inside the page dictionary itself, so no other object
    // is recorded as changed. A page without contents gets only the rectangle stream, with no q/Q
    // wrapping.
    EXPECT_EQ(SpliceContents(*doc, c.dict, s, changed), c.want);
    EXPECT_TRUE(changed.empty());
  }
}

TEST(ContentsSplice, ArrayObjectIsRewrittenOrCopiedWhenShared) {
  auto doc = open_text(pages_pdf({with_contents("30 0 R"), with_contents("30 0 R")},
                                 {{30, "[10 0 R 11 0 R]"}, {10, stream_object("")}, {11, stream_object("")}}));
  std::map<int, std::string> changed;
  // When /Contents refers to an array object, the page dictionary comes back unchanged and the
  // edited array is stored in changed under its object number.
  const std::string first = SpliceContents(*doc, with_contents("30 0 R"), {100, 101, 102}, changed);
  EXPECT_EQ(first, with_contents("30 0 R"));
  ASSERT_TRUE(changed.count(30));
  EXPECT_EQ(changed[30], "30 0 obj\n[ 100 0 R 10 0 R 11 0 R 101 0 R 102 0 R ]\nendobj\n");
  // A second splice starts from the array already held in changed rather than from the file. The
  // earlier array's body is nested inside the new brackets, which accounts for the doubled spaces.
  SpliceContents(*doc, with_contents("30 0 R"), {100, 101, 103}, changed);
  EXPECT_EQ(changed[30], "30 0 obj\n[ 100 0 R  100 0 R 10 0 R 11 0 R 101 0 R 102 0 R  101 0 R 103 0 R ]\nendobj\n");

  // An array that another page shows too is copied into the page, not edited.
  changed.clear();
  // Marks object 30 as shown by another page; the array's entries are then written inline into
  // this page, and object 30 is left untouched.
  const auto shared = [](int number) { return number == 30; };
  EXPECT_EQ(SpliceContents(*doc, with_contents("30 0 R"), {100, 101, 102}, changed, shared),
            with_contents("[ 100 0 R 10 0 R 11 0 R 101 0 R 102 0 R ]"));
  EXPECT_TRUE(changed.empty());
}

TEST(ContentsSplice, ObjectTexts) {
  // The given generation number is written as it stands.
  EXPECT_EQ(ObjectText(7, 2, "<< >>"), "7 2 obj\n<< >>\nendobj\n");
  // A generation above 65535, the PDF maximum, is written as 0.
  EXPECT_EQ(ObjectText(7, 70000, "x"), "7 0 obj\nx\nendobj\n");
  EXPECT_EQ(ObjectTextBody(ObjectText(7, 0, "<< /A 1 >>")), "<< /A 1 >>");
  EXPECT_EQ(ObjectTextBody("<< /A 1 >>"), "<< /A 1 >>");
  // The stream body is "\nq\n", hence /Length 3.
  EXPECT_EQ(GraphicsStateStream(5, 'q'), "5 0 obj\n<< /Length 3 >>\nstream\n\nq\n\nendstream\nendobj\n");
}

// --- The writer ------------------------------------------------------------------------------

TEST(RectInsertion, OneRectangleGivesTheExactStream) {
  // The final argument to pages_pdf is passed so that the new objects are numbered from 100, as
  // the expectations below require.
  const std::string pdf = pages_pdf({with_contents("12 0 R")}, {{12, stream_object("BT ET")}}, 99);
  auto doc = open_text(pdf);
  std::ostringstream report;
  // The output must begin with the original bytes: the update only appends.
  const std::string out = str(InsertRectsToMultiplePages(doc.get(), one_red_rect(0), nullptr, &report));
  ASSERT_EQ(out.substr(0, pdf.size()), pdf);
  // The top-down box 8 18 112 72 becomes re 8 720 104 54. The width is 112-8, the height is 72-18,
  // and the bottom of 720 is the page height less 72. The three lines total 21+32+2 = 55 bytes.
  EXPECT_EQ(update_object(out, pdf.size(), 102),
            "102 0 obj\n<< /Length 55 >>\nstream\n1.000 0.000 0.000 rg\n8.000 720.000 104.000 54.000 re\nf\n"
            "\nendstream\nendobj\n");
  EXPECT_EQ(update_object(out, pdf.size(), 100), GraphicsStateStream(100, 'q'));
  EXPECT_EQ(update_object(out, pdf.size(), 101), GraphicsStateStream(101, 'Q'));
  EXPECT_EQ(update_object(out, pdf.size(), 3),
            "3 0 obj\n" + with_contents("[ 100 0 R 12 0 R 101 0 R 102 0 R ]") + "\nendobj\n");
  const std::string text = report.str();
  // The report gives one timing per phase, each ending in "s", and ends with a newline.
  EXPECT_EQ(text.rfind("Rect Insert Profiling:\n  Streams Gen : ", 0), 0u) << text;
  EXPECT_NE(text.find("s\n  Dict Update : "), std::string::npos);
  EXPECT_NE(text.find("s\n  Save Increm : "), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(RectInsertion, PagesInOrderAndWithoutContents) {
  const std::string pdf = pages_pdf({with_contents("12 0 R"), kPage, kPage}, {{12, stream_object("")}}, 99);
  auto doc = open_text(pdf);
  RectTaskMap tasks = one_red_rect(1);
  // Page 0 is added after page 1 in the map, yet numbering follows page order: page 0 gets 100 to
  // 102, and page 1 gets 103.
  tasks[0] = one_red_rect(0)[0];
  tasks[2] = {};  // no rectangles: the page is left alone
  const std::string out = str(insert(*doc, tasks));
  EXPECT_NE(update_object(out, pdf.size(), 3).find("/Contents [ 100 0 R 12 0 R 101 0 R 102 0 R ]"), std::string::npos);
  // Page 1 had no /Contents, so it gets only its rectangle stream appended to its dictionary.
  EXPECT_EQ(update_object(out, pdf.size(), 4), "4 0 obj\n<< /Type /Page /Parent 2 0 R  /Contents 103 0 R >>\nendobj\n");
  // Page 2 had an empty task list, so its object is not rewritten and no object 104 is made.
  EXPECT_EQ(update_object(out, pdf.size(), 5), "");
  EXPECT_EQ(update_object(out, pdf.size(), 104), "");
}

TEST(RectInsertion, TwoPagesSharingOneContentsArrayEachGetTheirOwn) {
  const std::string pdf = pages_pdf({with_contents("30 0 R"), with_contents("30 0 R")},
                                    {{30, "[10 0 R]"}, {10, stream_object("")}}, 99);
  auto doc = open_text(pdf);
  RectTaskMap tasks = one_red_rect(0);
  tasks[1] = tasks[0];
  // Both pages share the q and Q streams 100 and 101, but each has its own rectangle stream, 102
  // and 103.
  const std::string out = str(insert(*doc, tasks));
  // The shared array stays as it was; each page shows its old content and
  // only its own rectangles.
  EXPECT_EQ(update_object(out, pdf.size(), 30), "");
  // The page's copy of the shared array, wrapped in q/Q, with its own rectangle stream last.
  EXPECT_EQ(update_object(out, pdf.size(), 3),
            "3 0 obj\n" + with_contents("[ 100 0 R 10 0 R 101 0 R 102 0 R ]") + "\nendobj\n");
  EXPECT_EQ(update_object(out, pdf.size(), 4),
            "4 0 obj\n" + with_contents("[ 100 0 R 10 0 R 101 0 R 103 0 R ]") + "\nendobj\n");
  auto again = open_text(out);
  // Reopening the output confirms that each page's combined content stream draws a filled
  // rectangle.
  for (int page : {0, 1}) EXPECT_NE(str(again->get_page_content(page)).find(" re\nf"), std::string::npos);
}

// A request without rectangles writes nothing; one whose every rectangle
// its pad empties is refused naming the first.
TEST(RectInsertion, NothingToDrawWritesNothing) {
  const std::string pdf = pages_pdf({kPage}, {}, 40);
  auto doc = open_text(pdf);
  // Both an empty map and a page with an empty list count as nothing to draw: no bytes, no error
  // and no report.
  for (const RectTaskMap& nothing : {RectTaskMap{}, RectTaskMap{{0, {}}}}) {
    std::ostringstream report;
    std::string error;
    EXPECT_TRUE(InsertRectsToMultiplePages(doc.get(), nothing, nullptr, &report, &error).empty());
    EXPECT_EQ(error, "");
    EXPECT_EQ(report.str(), "");
  }
  // Pad -6 takes [10,10,20,20] to [16,16,14,14], and pad -5 takes [30,10,40,20] to [35,15,35,15];
  // neither has area.
  const RectTaskMap emptied = ReadRectInsertionRequest(
      R"({"0": [{"rect": [10, 10, 20, 20], "pad": -6, "color": [0, 0, 0]},
                {"rect": [30, 10, 40, 20], "pad": -5, "color": [0, 0, 0]}]})");
  try {
    InsertRectsToMultiplePages(doc.get(), emptied, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const RequestError& e) {
    // Only the first emptied task is named, and the message shows its padded box.
    EXPECT_EQ(std::string(e.what()),
              R"(page "0", task 0 draws nothing: its "rect" grown by its "pad" is [16, 16, 14, 14], which has no area)");
  }
}

TEST(RectInsertion, PagesOutsideTheDocumentAndProgress) {
  const std::string pdf = pages_pdf({kPage});
  auto doc = open_text(pdf);
  RectTaskMap tasks = one_red_rect(0);
  // Pages -1 and 5 lie outside this one-page document, so only page 0 is drawn.
  tasks[-1] = tasks[0];
  tasks[5] = tasks[0];
  std::vector<std::pair<int, int>> calls;
  const std::string out =
      str(InsertRectsToMultiplePages(doc.get(), tasks, [&](int page, int total) { calls.emplace_back(page, total); },
                                     nullptr));
  // Progress is reported once, for page 0, with a total of 3: the size of the task map, including
  // the pages that are skipped.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 3}}));
  // The first and last rectangle fill after the original bytes are the same one, so exactly one
  // was written.
  EXPECT_EQ(out.find("re\nf", pdf.size()), out.rfind("re\nf"));  // one page drawn
  // A null document gives an empty result rather than an exception.
  EXPECT_TRUE(InsertRectsToMultiplePages(nullptr, tasks, nullptr, nullptr).empty());
}

TEST(RectInsertion, RotatedAndHugeRectangles) {
  // A page rotated by 90: the top-down point (x, y) is the user point (y, x).
  const std::string pdf = pages_pdf({"<< /Type /Page /Parent 2 0 R /Rotate 90 >>"});
  auto doc = open_text(pdf);
  // On a page rotated by 90, the box with x 10..30 and y 20..60 maps to user x 20..60 and y
  // 10..30, giving re 20 10 40 20.
  std::string out = str(insert(*doc, {{0, {TolInsertRectTask{10, 20, 30, 60, 0, 0, 255}}}}));
  EXPECT_NE(out.find("0.000 0.000 1.000 rg\n20.000 10.000 40.000 20.000 re\nf\n"), std::string::npos);

  // The largest floats: written whole, never cut or as "inf".
  const float big = std::numeric_limits<float>::max();
  out = str(insert(*doc, {{0, {TolInsertRectTask{-big, -big, big, big, 0, 0, 0}}}}));
  const std::size_t at = out.find(" re\nf\n", pdf.size());
  ASSERT_NE(at, std::string::npos);
  // Extracts the text of the line that ends in " re", which holds the four numbers.
  const std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
  EXPECT_EQ(line.find("inf"), std::string::npos) << line;
  // FLT_MAX has 39 integer digits, so each of the four numbers written in full makes the line
  // longer than 4*39 characters.
  EXPECT_GT(line.size(), 4 * 39u) << line;
}

TEST(RectInsertion, WriterFailureGivesNothing) {
  // An unparseable file gives empty output.
  auto doc = open_text("not a pdf");
  EXPECT_TRUE(insert(*doc, one_red_rect(0)).empty());
  // A document read through fallback pages has no page object to draw on:
  // nothing is written, and the reason is given.
  doc = open_text("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n" +
                  tolvane_test::stream_object("BT (x) Tj ET") + "\nendobj\ntrailer << /Root 1 0 R >>\n");
  // The catalog has no page tree, yet one page is counted from the lone content stream; that page
  // has no page object to edit.
  ASSERT_EQ(doc->count_pages(), 1u);
  std::string error;
  EXPECT_TRUE(InsertRectsToMultiplePages(doc.get(), one_red_rect(0), nullptr, nullptr, &error).empty());
  // This is the reason reported when no requested page can be updated.
  EXPECT_EQ(error, "no page of the request is a page object the update can draw on");
}

}  // namespace
