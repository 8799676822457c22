// The font layer's state for one document: every per-font table the page
// getters compute, by font object number, under a lock of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "fonts/font_types.h"

namespace TolExtract {

// What a descendant CIDFont gives the Type0 fonts that name it, read once per
// descendant however many fonts share it: /DW (key -1) and /W as one width
// map, /W2, and the finished maps of fonts that take everything from the
// descendant, by their encoding name.
struct TolCidWidths {
  TolWidthMapPtr widths;
  TolW2MapPtr w2;  // null when /W2 gives no entry
  struct Finished {
    TolWidthMapPtr widths;
    TolW2MapPtr w2;  // null when none
  };
  std::map<std::string, Finished> finished;
};

// The fonts a resources dictionary names; defined by the font readers.
struct TolFontIndex;
struct TolPageFontValues;

// A code-to-CID CMap read from an encoding CMap stream; defined by the font
// readers.
struct CidCMap;
using TolCidCMap = CidCMap;

// A font program, embedded or a standard font's file, loaded and measured
// once; defined by the font readers.
struct TolFontProgram;

// The document's font programs by stream object number, with the bytes they
// keep in all (a program that no longer fits is decoded for each use).
// Programs are decoded without the caches' lock: a program being decoded has
// an entry in loading, which callers that want the same program wait on.
struct TolFontProgramCache {
  std::unordered_map<int, std::shared_ptr<TolFontProgram>> programs;
  std::size_t kept_bytes = 0;
  struct Loading {
    std::once_flag done;
    std::shared_ptr<TolFontProgram> program;  // set once done
  };
  std::unordered_map<int, std::shared_ptr<Loading>> loading;
};

// One font's page-map values, read once: runs that meet a font another run
// is reading wait for it, while runs on other fonts go on.
struct TolPageFontSlot {
  std::once_flag done;
  // Set by the run that reads the font first; the others wait, or read
  // other fonts meanwhile.
  std::atomic<bool> taken{false};
  std::atomic<bool> ready{false};
  std::shared_ptr<const TolPageFontValues> values;  // set once done
};

struct FontCaches {
  // Held while a cache below is looked up or filled; a font's values are
  // computed without it (the page getters and the form font loader hold it
  // for one font at a time). The interpreter layer's lock comes before it,
  // values_lock and the document's object lock after it.
  std::recursive_mutex lock;

  std::unordered_map<int, TolUnicodeMapPtr> font_unicode_cache;
  std::unordered_map<int, TolWidthMapPtr> font_width_cache;
  std::unordered_map<int, int> font_code_bytes_cache;
  std::unordered_map<int, TolCodeSpaceListPtr> font_codespace_cache;
  // Fonts that have no codespace ranges (not Type0).
  std::unordered_set<int> fonts_without_codespace;
  std::unordered_map<int, TolFontMatrix> font_matrix_cache;
  std::unordered_map<int, TolFontVerticalMetrics> font_vertical_metrics_cache;
  std::unordered_map<int, TolW2MapPtr> font_w2_cache;
  // Descendant CIDFont object number -> what it gives its Type0 fonts; font
  // program stream object number -> the program, decoded once.
  std::unordered_map<int, std::shared_ptr<TolCidWidths>> cid_widths_cache;
  TolFontProgramCache font_program_cache;
  // Encoding CMap stream object number -> the CMap read from it (null when it
  // maps no code to a CID).
  std::unordered_map<int, std::shared_ptr<const TolCidCMap>> encoding_cmap_cache;
  // Font dictionaries written inline in a /Font dictionary, by their text:
  // the number below -1 that stands for each, and the dictionaries as objects
  // (number -2 at index 0, -3 at index 1, ...).
  std::unordered_map<std::string, int> inline_font_ids;
  std::vector<TolPdfObject> inline_fonts;
  // Entries of built-in CMaps copied into fonts' own Unicode maps so far.
  std::size_t builtin_cmap_entries_copied = 0;
  // Every page-map value of a font, by font number, for runs that read
  // their page's fonts as the content names them. Read and published under
  // values_lock alone, so that a run finds a font another has read while a
  // third font is being read under lock; computed under lock.
  std::mutex values_lock;
  std::unordered_map<int, std::shared_ptr<const TolPageFontValues>> page_font_values;
  // Fonts being read for page_font_values, under values_lock.
  std::unordered_map<int, std::shared_ptr<TolPageFontSlot>> page_font_slots;
  // The fonts of the resources last asked for, newest last: every getter of a
  // page, and pages that share their resources, ask again. Under index_lock
  // alone.
  std::mutex index_lock;
  std::vector<std::pair<std::shared_ptr<const std::string>, std::shared_ptr<const TolFontIndex>>>
      recent_font_indexes;
};

inline FontCaches& font_caches(TolPdfDocument& doc) { return doc.layer_state<FontCaches>(); }

// The value cache holds for id, else make()'s, which is computed without the
// caches' lock and stored unless another thread stored one meanwhile (then
// that one is given, so every caller sees one value).
template <class Map, class Make>
typename Map::mapped_type cached_or_made(FontCaches& caches, Map& cache, int id, Make&& make) {
  {
    std::lock_guard hold(caches.lock);
    if (const auto it = cache.find(id); it != cache.end()) return it->second;
  }
  typename Map::mapped_type value = make();
  std::lock_guard hold(caches.lock);
  return cache.emplace(id, std::move(value)).first->second;
}

}  // namespace TolExtract
