// The image maps of the corpus against pdfimages -list (size, depth and
// colour-space family of every image XObject a page draws) and against the
// stream data qpdf filters (samples and soft masks); every page's form and
// image maps are cached and shared. Skipped when the corpus or the tools are
// absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "document/pdf_document.h"
#include "interpreter/interpreter.h"
#include "test_support.h"

using namespace TolExtract;
using namespace tolvane_test;

namespace {

// One row of pdfimages -list for an image XObject (inline images left out).
struct ListedImage {
  int page = 0;  // from 1
  std::string type;  // image, stencil, smask, mask
  int width = 0, height = 0;
  std::string color;  // gray, rgb, cmyk, lab, icc, index, sep, devn or -
  int bits = 0;
  int object = 0;
};

std::optional<std::vector<ListedImage>> pdfimages_list(const std::filesystem::path& file) {
  const auto out = command_output("pdfimages -list " + shell_quote(file.string()) + " 2>/dev/null");
  if (!out || out->find("page") == std::string::npos) return std::nullopt;
  std::vector<ListedImage> rows;
  std::istringstream lines(*out);
  std::string line;
  for (int header = 0; header < 2 && std::getline(lines, line);) ++header;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    ListedImage row;
    std::string num, comp, enc, interp, object;
    if (!(in >> row.page >> num >> row.type >> row.width >> row.height >> row.color >> comp >> row.bits >> enc >>
          interp >> object))
      continue;
    if (object == "[inline]") continue;
    row.object = std::stoi(object);
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// The streams of objects as qpdf gives them at its "specialized" decode
// level, the filters this reader decodes too (a stream with a DCT, JPX,
// CCITT or JBIG2 filter stays raw, as here): one qpdf run per file.
std::map<int, std::vector<std::uint8_t>> qpdf_streams(const std::filesystem::path& file, const std::set<int>& objects) {
  std::string command = "qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=specialized";
  for (int object : objects) command += " --json-object=" + std::to_string(object);
  const auto out = command_output(command + " " + shell_quote(file.string()) + " 2>/dev/null");
  std::map<int, std::vector<std::uint8_t>> streams;
  const nlohmann::json json = nlohmann::json::parse(out.value_or(""), nullptr, false);
  if (!json.is_object() || !json.contains("qpdf") || json["qpdf"].size() < 2) return streams;
  for (const auto& [key, value] : json["qpdf"][1].items())
    if (key.starts_with("obj:") && value.contains("stream") && value["stream"].contains("data"))
      streams[std::stoi(key.substr(4))] = base64_decode(value["stream"]["data"].get<std::string>());
  return streams;
}

// The pdfimages name of the colour-space family an image's colour-space text
// names; "-" for none.
std::string color_family(const std::string& text) {
  std::string name = text;
  if (text.starts_with('[')) {
    const std::vector<std::string> elements = split_array_elements(text);
    name = elements.empty() ? "" : value_as_name(elements[0]);
  }
  static const std::map<std::string, std::string> families = {
      {"DeviceGray", "gray"}, {"G", "gray"},       {"CalGray", "gray"},    {"DeviceRGB", "rgb"},
      {"RGB", "rgb"},         {"CalRGB", "rgb"},   {"DeviceCMYK", "cmyk"}, {"CMYK", "cmyk"},
      {"Lab", "lab"},         {"ICCBased", "icc"}, {"Indexed", "index"},   {"I", "index"},
      {"Separation", "sep"},  {"DeviceN", "devn"},
  };
  const auto it = families.find(name);
  return it == families.end() ? "-" : it->second;
}

// Images the page maps do not hold, by file and object.
struct Known {
  const char* file;
  int object;
  const char* reason;
};
const Known kKnown[] = {
    {"SF424_page2.pdf", 46, "drawn by a widget's appearance stream, not by the page"},
};

const Known* known(const std::string& file, int object) {
  for (const Known& k : kKnown)
    if (file == k.file && object == k.object) return &k;
  return nullptr;
}

TEST(XObjectCorpus, ImageMapsAgreeWithPdfimagesAndQpdf) {
  const std::vector<std::filesystem::path> files = corpus_pdfs();
  ASSERT_FALSE(files.empty()) << "no corpus at " << TOLVANE_CORPUS_DIR;
  if (!pdfimages_list(files.front()) || !command_output("qpdf --version 2>/dev/null"))
    FAIL() << "pdfimages or qpdf is not installed (tools/setup.sh installs it)";

  int rows = 0, agreed = 0, excused = 0, data_checked = 0, data_agreed = 0, encrypted = 0;
  for (const auto& path : files) {
    const std::string file = path.filename().string();
    const auto doc = TolPdfDocument::open(path.string());
    ASSERT_NE(doc, nullptr) << file;
    const int pages = static_cast<int>(doc->count_pages());
    for (int page = 0; page < pages; ++page) {
      const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, page);
      const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, page);
      EXPECT_EQ(get_page_image_xobject_map(*doc, page), images) << file << " page " << page;
      EXPECT_EQ(get_page_form_xobject_map(*doc, page), forms) << file << " page " << page;
    }

    const auto listed = pdfimages_list(path);
    if (!listed) continue;
    std::map<int, std::shared_ptr<const std::vector<std::uint8_t>>> ours;  // stream object -> our bytes
    for (const ListedImage& row : *listed) {
      if (row.page < 1 || row.page > pages) continue;
      ++rows;
      const TolImageXObject* image = nullptr;
      for (const auto& [name, candidate] : *get_page_image_xobject_map(*doc, row.page - 1))
        if (candidate.object_number == row.object) image = &candidate;
      if (image == nullptr) {
        if (known(file, row.object))
          ++excused;
        else
          ADD_FAILURE() << file << " page " << row.page << ": image " << row.object << " not in the map";
        continue;
      }
      // pdfimages lists a soft mask under the number of its image.
      if (row.type == "smask") {
        ++agreed;
        ours[TolPdfDocument::parse_ref_id_after_key(doc->read_obj(row.object).dict, "/SMask")] = image->smask.get();
        continue;
      }
      if (image->width == row.width && image->height == row.height && image->bits_per_component == row.bits &&
          color_family(image->color_space) == row.color)
        ++agreed;
      else
        ADD_FAILURE() << file << " image " << row.object << ": " << image->width << "x" << image->height << " "
                      << image->bits_per_component << " bits " << image->color_space << ", listed " << row.width
                      << "x" << row.height << " " << row.bits << " bits " << row.color;
      ours[row.object] = image->data.get();
    }
    if (ours.empty()) continue;
    if (doc->is_encrypted()) {
      encrypted += static_cast<int>(ours.size());  // nothing is decrypted, while qpdf decrypts
      continue;
    }
    std::set<int> objects;
    for (const auto& [object, bytes] : ours) objects.insert(object);
    const auto theirs = qpdf_streams(path, objects);
    for (const auto& [object, bytes] : ours) {
      ++data_checked;
      const auto it = theirs.find(object);
      if (bytes && it != theirs.end() && *bytes == it->second)
        ++data_agreed;
      else
        ADD_FAILURE() << file << " stream " << object << ": " << (bytes ? bytes->size() : 0) << " bytes, qpdf gives "
                      << (it != theirs.end() ? it->second.size() : 0);
    }
  }
  std::printf("pdfimages rows: %d, %d agree, %d known; streams: %d of %d agree with qpdf, %d encrypted\n", rows,
              agreed, excused, data_agreed, data_checked, encrypted);
}

}  // namespace
