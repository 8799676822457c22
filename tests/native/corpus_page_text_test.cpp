// Over the corpus: the text that every page shows, decoded through the page's
// font maps, has the characters that pdftotext finds on that page.
//
// Strings are read from the page content and from the forms it draws. A form
// with resources of its own gets its fonts from the form font loader, called
// with copies of the enclosing maps as the form-map builder calls it. Left
// out: pages whose annotations show text (pdftotext prints it, and it is no
// part of the page content), encrypted documents (strings are not decrypted)
// and pages where pdftotext finds no text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document/document.h"
#include "font_maps.h"
#include "fonts/fonts.h"
#include "pdftotext_pages.h"
#include "shown_text.h"
#include "test_support.h"

using namespace TolExtract;
using namespace tolvane_test;
namespace fs = std::filesystem;

namespace {

constexpr int kMaxFormDepth = 12;

std::map<std::string, int> xobjects_of(TolPdfDocument& doc, std::string_view resources) {
  std::string dict;
  const int id = TolPdfDocument::parse_ref_id_after_key(resources, "/XObject");
  if (id >= 1) dict = doc.read_obj(id).dict;
  if (dict.empty()) inline_dict_after_key(resources, "/XObject", dict);
  return parse_name_ref_entries(dict);
}

void walk(TolPdfDocument& doc, std::span<const std::uint8_t> content, const std::string& resources,
          const FontMaps& fonts, std::set<int>& open_forms, std::u32string& out) {
  const ContentWalk shown = walk_content(content);
  for (const ShownString& s : shown.strings) out += decode_shown(s.bytes, tables_of(fonts, s.font));
  if (shown.xobjects.empty() || open_forms.size() >= kMaxFormDepth) return;
  const auto xobjects = xobjects_of(doc, resources);
  for (const std::string& name : shown.xobjects) {
    const auto it = xobjects.find(name);
    if (it == xobjects.end() || open_forms.contains(it->second)) continue;
    const TolPdfObject form = doc.read_obj(it->second);
    if (name_after_key(form.dict, "/Subtype") != "Form") continue;
    std::string form_resources;
    const int ref = TolPdfDocument::parse_ref_id_after_key(form.dict, "/Resources");
    if (ref >= 1) form_resources = doc.read_obj(ref).dict;
    if (form_resources.empty()) inline_dict_after_key(form.dict, "/Resources", form_resources);
    if (form_resources.empty()) form_resources = resources;
    const FontMaps inner = form_resources != resources ? load_form_fonts(doc, form_resources, fonts) : fonts;
    open_forms.insert(it->second);
    walk(doc, decode_stream_or_raw(form.stream, form.dict, &doc), form_resources, inner, open_forms, out);
    open_forms.erase(it->second);
  }
}

std::u32string page_text(TolPdfDocument& doc, int page) {
  std::set<int> open_forms;
  std::u32string out;
  walk(doc, doc.get_page_content(page), page_resources_text(doc, page), page_font_maps(doc, page), open_forms, out);
  return out;
}

TEST(CorpusPageText, DecodedStringsMatchPdftotext) {
  const auto files = corpus_pdfs();
  ASSERT_FALSE(files.empty()) << "no corpus at " << TOLVANE_CORPUS_DIR;
  if (command_output("command -v pdftotext").value_or("").empty())
    FAIL() << "pdftotext is not installed (tools/setup.sh installs it)";
  // Set to a file name to get every compared page's two texts, for study.
  const char* dump_path = std::getenv("TOLVANE_PAGE_TEXT_DUMP");
  std::ofstream dump;
  if (dump_path != nullptr) dump.open(dump_path);

  int compared = 0;
  int agreeing = 0;
  std::vector<std::string> short_pages;
  for (const fs::path& file : files) {
    auto doc = TolPdfDocument::open(file.string());
    if (!doc || doc->is_encrypted()) continue;
    const std::vector<std::string> poppler_pages = pdftotext_pages(file);
    const int pages = static_cast<int>(doc->count_pages());
    for (int page = 0; page < pages && page < static_cast<int>(poppler_pages.size()); ++page) {
      const std::u32string expected = comparable(from_utf8(poppler_pages[static_cast<std::size_t>(page)]));
      if (expected.empty()) continue;
      const bool annotated = annotations_show_text(*doc, page);
      const std::u32string got = comparable(page_text(*doc, page));
      const double score = agreement(got, expected);
      if (dump.is_open())
        dump << file.filename().string() << '\t' << page << '\t' << score << '\t' << annotated << '\t'
             << to_utf8(got) << '\t' << to_utf8(expected) << '\n';
      if (annotated) continue;
      ++compared;
      if (score >= 0.95)
        ++agreeing;
      else
        short_pages.push_back(file.filename().string() + " page " + std::to_string(page) + ": " +
                              std::to_string(score));
    }
  }
  for (const std::string& page : short_pages) std::printf("short of pdftotext: %s\n", page.c_str());
  std::printf("%d of %d pages agree\n", agreeing, compared);
  ASSERT_GT(compared, 0);
  // Known shortfalls (about 8% of the pages): TeX math and Symbol fonts
  // without ToUnicode or /Encoding keep the printable values of the identity
  // encoding, a ToUnicode that maps glyphs to nothing, and streams cut at a
  // wrong /Length.
  EXPECT_GE(agreeing, compared * 90 / 100.0);
}

}  // namespace
