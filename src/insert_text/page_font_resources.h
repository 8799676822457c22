// Where the fonts of a text insertion call go on each page: into the font
// dictionary that the page's text is shown with, whether the page holds it,
// inherits it from the page tree, or refers to it as an indirect resources
// or font dictionary. Shared dictionaries are found and rewritten once per
// call, and the font names they hold are collected so that the call's own
// names do not repeat them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/pdf_document.h"

namespace Tolvane {

// The call's font entries written into a dictionary text: the bytes
// [at, at + erase) give way to before + entries + after.
struct FontEntryEdit {
  std::size_t at = 0;
  std::size_t erase = 0;
  std::string before;
  std::string after;

  std::string Apply(std::string_view text, std::string_view entries) const;
};

// Resources written as a copy, in place of a stream object that holds them
// (stream objects are never rewritten as dictionaries): the copy's text
// before and after where the entries go.
struct ResourcesCopy {
  std::string before;
  std::string after;
};

// One per call; used on one thread.
class PageFontResources {
 public:
  explicit PageFontResources(TolExtract::TolPdfDocument& doc) : doc_(doc) {}

  // Where the fonts go for the page object page_id with dictionary text
  // page_dict: the edit of that text when the page's own dictionary takes
  // them (its own resources, or new resources of its own when the page tree
  // has none or has ones that cannot take them: a missing object, a font
  // entry that is a number); none when a shared object takes them.
  std::optional<FontEntryEdit> Locate(int page_id, std::string_view page_dict);

  // True when a font dictionary that Locate found has the key /name.
  bool HasFontName(std::string_view name) const { return font_names_.count(std::string(name)) != 0; }

  // Every shared object that takes the entries, rewritten with them.
  void WriteShared(std::string_view entries, std::map<int, std::string>& changed_objects) const;

 private:
  // Targets: a shared object's number, or one of these. kCopy: the
  // resources are a stream object's dictionary, which the page takes a copy
  // of (copies_ holds it, under the stream's number).
  static constexpr int kNoResources = -1;
  static constexpr int kUnusable = -2;
  static constexpr int kCopy = -3;
  struct Resolved {
    int target = kNoResources;
    int copy_of = 0;
  };

  struct SharedTarget {
    int generation = 0;
    std::string dict;
    FontEntryEdit edit;
  };

  int target_in_dictionary(int id, int generation, const std::string& dict, std::size_t open, std::size_t end);
  int target_for_font_object(int id);
  int target_for_resources_object(int id);
  // The edit of a /Font value that refers to the object font_id, which
  // cannot take the entries: a new font dictionary in its place, a copy of
  // that object's when it is a stream.
  FontEntryEdit replaced_font(FontEntryEdit edit, int font_id) const;
  std::optional<FontEntryEdit> copied_resources_edit(std::string_view page_dict, int stream_id) const;
  void collect_font_names(std::string_view font_dict);

  TolExtract::TolPdfDocument& doc_;
  std::map<int, SharedTarget> shared_;
  // Page-tree nodes and resources objects already resolved.
  std::unordered_map<int, Resolved> node_targets_;
  std::unordered_map<int, int> resources_targets_;
  std::unordered_map<int, ResourcesCopy> copies_;
  // Font dictionaries that are stream objects: their dictionary text.
  std::unordered_map<int, std::string> font_streams_;
  std::set<std::string> font_names_;
};

}  // namespace Tolvane
