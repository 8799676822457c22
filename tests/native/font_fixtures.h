// Fixtures for the font tests: one-page documents whose /Font dictionary names
// given objects, font files from the system and from resources/fonts/urw/, and
// advances read from FreeType directly.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "document/pdf_document.h"
#include "fonts/font_programs.h"
#include "pdf_builder.h"
#include "test_support.h"

namespace tolvane_test {

inline const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// A standard-font file as the build made it.
inline std::string urw_file(const std::string& name) { return std::string(TOLVANE_URW_DIR) + "/" + name; }

// One page whose resources name the fonts given (resource name -> object
// number); objects holds the fonts and whatever they reference (numbers from 10).
inline std::string font_pdf(const std::map<std::string, int>& fonts, const std::map<int, std::string>& objects) {
  PdfBuilder b;
  std::string font_dict;
  for (const auto& [name, id] : fonts) font_dict += "/" + name + " " + std::to_string(id) + " 0 R ";
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << " + font_dict +
               ">> >> >>");
  for (const auto& [id, body] : objects) b.add(id, body);
  return b.build();
}

inline std::shared_ptr<TolExtract::TolPdfDocument> font_document(const std::map<std::string, int>& fonts,
                                                                 const std::map<int, std::string>& objects) {
  return TolExtract::TolPdfDocument::open_from_memory(to_bytes(font_pdf(fonts, objects)));
}

// One page naming count fonts F0, F1, ... as objects 100, 101, ...; font(k)
// gives the dictionary of font k, objects what the fonts reference (numbers
// from 10 to 99, or from 100 + count up).
inline std::string many_fonts_pdf(int count, const std::function<std::string(int)>& font,
                                  std::map<int, std::string> objects) {
  std::map<std::string, int> names;
  for (int k = 0; k < count; ++k) {
    names["F" + std::to_string(k)] = 100 + k;
    objects[100 + k] = font(k);
  }
  return font_pdf(names, objects);
}

inline std::shared_ptr<TolExtract::TolPdfDocument> many_fonts_document(int count, const std::string& font,
                                                                       const std::map<int, std::string>& objects) {
  return TolExtract::TolPdfDocument::open_from_memory(
      to_bytes(many_fonts_pdf(count, [&](int) { return font; }, objects)));
}

// A document with one font object 10 under the name F1.
inline std::shared_ptr<TolExtract::TolPdfDocument> one_font_document(const std::string& font,
                                                                     std::map<int, std::string> more = {}) {
  more[10] = font;
  return font_document({{"F1", 10}}, more);
}

// Changes the process's working folder for one scope. The working folder is
// process-wide: use it only where no other thread of the test runs.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

// Points the module's folder of standard-font files elsewhere for one scope
// (empty: none); like the working folder, only where no other thread runs.
class ScopedStandardFontFolder {
 public:
  explicit ScopedStandardFontFolder(std::string folder) : old_(TolExtract::standard_font_folder()) {
    TolExtract::set_standard_font_folder(std::move(folder));
  }
  ~ScopedStandardFontFolder() { TolExtract::set_standard_font_folder(old_); }
  ScopedStandardFontFolder(const ScopedStandardFontFolder&) = delete;
  ScopedStandardFontFolder& operator=(const ScopedStandardFontFolder&) = delete;

 private:
  std::string old_;
};

// FreeType's own unscaled advance of glyphs of a font file.
class FreeTypeReference {
 public:
  explicit FreeTypeReference(const std::string& bytes) : bytes_(bytes) {
    FT_Init_FreeType(&library_);
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                           static_cast<FT_Long>(bytes_.size()), 0, &face_) != 0)
      face_ = nullptr;
    else
      FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
  }
  ~FreeTypeReference() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FreeTypeReference(const FreeTypeReference&) = delete;
  FreeTypeReference& operator=(const FreeTypeReference&) = delete;

  FT_Face face() const { return face_; }
  // Advance of a glyph / units per em.
  float advance(FT_UInt glyph) const {
    FT_Fixed value = 0;
    FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &value);
    return static_cast<float>(static_cast<double>(value) / face_->units_per_EM);
  }

 private:
  std::string bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace tolvane_test
