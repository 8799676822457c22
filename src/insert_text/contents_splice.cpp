/*
 * Links each page's new content stream into its /Contents so that the new drawing starts from the
 * page's initial graphics state. SpliceContents does this by wrapping the old entries between a
 * "q" stream and a "Q" stream, editing either the page dictionary text or the array object it
 * refers to. LinkPageContents numbers the objects, writes the streams into new_objects and the
 * rewritten objects into changed_objects, and calls SpliceContents for each page. Pages whose old
 * content leaves an object open instead draw it as a form XObject. changed_objects is read back
 * within one call, so a second edit of the same object builds on the first.
 */
#include "insert_text/contents_splice.h"

#include <optional>
#include <set>

#include "document/incremental_writer.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "insert_text/font_objects.h"
#include "document/pdf_format.h"
#include "interpreter/content_tokenizer.h"

namespace Tolvane {

namespace {

using TolExtract::skip_white_space;
constexpr std::size_t npos = std::string_view::npos;

std::string ref(int id) { return std::to_string(id) + " 0 R"; }

// q after the array's "[", Q and C before its first "]"; false without "]".
bool wrap_array(std::string& text, std::size_t open, const ContentsSplice& s) {
  // Only the first "]" is used. Q and C go in before q so that the offset `open` still points at
  // "[" when q is inserted.
  const std::size_t close = text.find(']', open);
  if (close == npos) return false;
  text.insert(close, " " + ref(s.restore_id) + " " + ref(s.content_id) + " ");
  text.insert(open + 1, " " + ref(s.save_id) + " ");
  return true;
}

}  // namespace

std::string ObjectText(int id, int generation, std::string_view body) {
  // Keeps a generation that no cross-reference entry could store out of the written header.
  if (generation < 0 || generation > 65535) generation = 0;
  std::string out = std::to_string(id) + " " + std::to_string(generation) + " obj\n";
  out += body;
  out += "\nendobj\n";
  return out;
}

std::string_view ObjectTextBody(std::string_view text) {
  int number = 0;
  int generation = 0;
  // 5 is the length of " obj\n". The body is returned only when the header parses and the text
  // ends with the exact tail.
  const std::size_t head = text.find(" obj\n");
  constexpr std::string_view tail = "\nendobj\n";
  if (head == npos || !TolExtract::tv_parse_obj_header(text, number, generation) || text.size() < tail.size() ||
      text.substr(text.size() - tail.size()) != tail || head + 5 > text.size() - tail.size())
    return text;
  return text.substr(head + 5, text.size() - tail.size() - head - 5);
}

std::string SpliceContents(TolExtract::TolPdfDocument& doc, std::string_view page_dict, const ContentsSplice& s,
                           std::map<int, std::string>& changed_objects, const std::function<bool(int)>& shared) {
  constexpr std::string_view key = "/Contents";
  std::string dict(page_dict);
  const std::size_t at = TolExtract::find_key(dict, key);
  if (at == npos) return TolExtract::insert_contents_entry(dict, ref(s.content_id));
  const std::size_t value = skip_white_space(dict, at + key.size());
  // A key with no value after it leaves the dictionary as it was.
  if (value >= dict.size()) return dict;

  if (dict[value] == '[') {
    wrap_array(dict, value, s);
    return dict;
  }

  int number = 0;
  int generation = 0;
  if (!TolExtract::tv_parse_obj_ref(std::string_view(dict).substr(value), number, generation))
    return TolExtract::set_contents_reference(dict, ref(s.content_id));
  // tv_parse_obj_ref succeeded, so an "R" follows, and ref_end is the offset just past it.
  const std::size_t ref_end = dict.find('R', value) + 1;

  std::string body;  // trimmed, so that edits of an edited text do not pile up blank lines
  int object_generation = 0;
  // An array this call already rewrote is edited again from its rewritten text, so that its
  // earlier additions are kept.
  if (const auto changed = changed_objects.find(number); changed != changed_objects.end()) {
    body = TolExtract::trim_whitespace(ObjectTextBody(changed->second));
    int header_number = 0;
    TolExtract::tv_parse_obj_header(changed->second, header_number, object_generation);
  } else {
    const TolExtract::TolPdfObject object = doc.read_obj(number);
    // Nothing the reader finds: the array names only what it draws.
    if (object.empty())
      return TolExtract::set_contents_reference(
          dict, "[ " + ref(s.save_id) + " " + ref(s.restore_id) + " " + ref(s.content_id) + " ]");
    body = TolExtract::trim_whitespace(object.body);
    object_generation = object.gen;
  }
  const std::size_t first = skip_white_space(body, 0);
  if (first < body.size() && body[first] == '[') {
    // Wraps a written copy and keeps only the text up to its first "]". That copy replaces the
    // page's reference, so the shared array object itself stays unchanged.
    if (shared && shared(number)) {
      std::string copy = body.substr(first);
      if (!wrap_array(copy, 0, s)) return dict;
      copy.resize(copy.find(']') + 1);
      dict.replace(value, ref_end - value, copy);
      return dict;
    }
    // If the array has no "]", nothing is recorded and the page text is returned unchanged.
    if (wrap_array(body, first, s)) changed_objects[number] = ObjectText(number, object_generation, body);
    return dict;
  }
  // With save 1, restore 2, content 3, "/Contents 5 0 R" becomes "/Contents [ 1 0 R 5 0 R 2 0 R 3
  // 0 R ]". The tail goes in first so that `value` stays valid.
  dict.insert(ref_end, " " + ref(s.restore_id) + " " + ref(s.content_id) + " ]");
  dict.insert(value, "[ " + ref(s.save_id) + " ");
  return dict;
}

bool IsDrawablePage(TolExtract::TolPdfDocument& doc, int page) {
  return page >= 0 && static_cast<std::size_t>(page) < doc.page_object_ids().size() &&
         !doc.read_obj(doc.page_object_id(static_cast<std::size_t>(page))).dict.empty();
}

std::string GraphicsStateStream(int id, char op) {
  // /Length 3 counts the line feed, the operator and the line feed after "stream\n". The extra
  // line feed ends the data before "endstream".
  return std::to_string(id) + " 0 obj\n<< /Length 3 >>\nstream\n\n" + std::string(1, op) + "\n\nendstream\nendobj\n";
}

std::string SetDictValue(std::string_view dict, std::string_view key, std::string_view value) {
  const std::size_t at = TolExtract::find_dict_entry(dict, key);
  std::string out(dict);
  if (at != npos) {
    // When the key is the last thing in the text and has no value, the code falls through and
    // appends a new entry.
    const std::size_t start = skip_white_space(dict, at + key.size());
    if (start < dict.size()) {
      const std::size_t end = TolExtract::pdf_value_end(dict, start);
      out.replace(at, end - at, std::string(key) + " " + std::string(value));
      return out;
    }
  }
  const std::size_t close = out.rfind(">>");
  if (close != npos) out.insert(close, " " + std::string(key) + " " + std::string(value) + " ");
  return out;
}

std::string PageResourcesValue(TolExtract::TolPdfDocument& doc, std::string_view page_dict) {
  std::string dict(page_dict);
  std::set<int> visited;
  // Walks up /Parent links until a page or ancestor has /Resources. The visited set and the depth
  // limit stop the walk on cycles and on overlong chains.
  for (int depth = 0; depth < TolExtract::limits::kMaxParentChain; ++depth) {
    const std::size_t at = TolExtract::find_dict_entry(dict, "/Resources");
    if (at != npos) {
      // 10 is the length of "/Resources".
      const std::size_t start = skip_white_space(dict, at + 10);
      std::string value;
      std::size_t end = npos;
      if (TolExtract::extract_dict_at(dict, start, value, &end)) return value;
      int id = 0;
      int generation = 0;
      if (start < dict.size() && TolExtract::tv_parse_obj_ref(std::string_view(dict).substr(start), id, generation))
        return std::to_string(id) + " " + std::to_string(generation) + " R";
    }
    const int parent = TolExtract::TolPdfDocument::parse_ref_id_after_key(dict, "/Parent");
    if (parent < 1 || !visited.insert(parent).second) break;
    dict = doc.read_obj(parent).dict;
  }
  return {};
}

namespace {

// The form that holds a page's old content, drawn at the page's own scale.
std::string content_form(TolExtract::TolPdfDocument& doc, int id, int page, std::string_view page_dict) {
  const std::vector<std::uint8_t> content = doc.get_page_content(page);
  const std::vector<std::uint8_t> packed = DeflateBytes(content);
  const TolExtract::Rect box = doc.get_page_geometry(page).media_box;
  // The bounding box is the page's media box, so the form clips to the area the page showed.
  std::string out = std::to_string(id) + " 0 obj\n<< /Type /XObject /Subtype /Form /BBox [" +
                    FormatPdfText("%.4f %.4f %.4f %.4f", PdfWritableNumber(box.x0), PdfWritableNumber(box.y0),
                                  PdfWritableNumber(box.x1), PdfWritableNumber(box.y1)) +
                    "]";
  if (const std::string resources = PageResourcesValue(doc, page_dict); !resources.empty())
    out += " /Resources " + resources;
  out += " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n";
  out.append(reinterpret_cast<const char*>(packed.data()), packed.size());
  out += "\nendstream\nendobj\n";
  return out;
}

}  // namespace

int LinkPageContents(TolExtract::TolPdfDocument& doc, int first_id, const std::map<int, std::string>& contents,
                     bool deflated, std::map<int, std::string>& changed_objects,
                     std::map<int, std::string>& new_objects, std::string_view page_fonts) {
  // Pages per /Contents reference, read from every page the first time a
  // page refers to an array object.
  std::optional<std::map<int, int>> users;
  const auto shared = [&](int number) {
    if (!users) {
      users.emplace();
      // Copying into a set drops repeated page ids, so a page listed twice counts once.
      for (const int page : std::set<int>(doc.page_object_ids().begin(), doc.page_object_ids().end())) {
        const std::string page_dict = doc.read_obj(page).dict;
        const std::size_t at = TolExtract::find_key(page_dict, "/Contents");
        int referred = 0;
        int generation = 0;
        if (at != npos &&
            TolExtract::tv_parse_obj_ref(std::string_view(page_dict).substr(skip_white_space(page_dict, at + 9)),
                                         referred, generation))
          ++(*users)[referred];
      }
    }
    const auto found = users->find(number);
    // Only an object referred to by more than one page counts as shared.
    return found != users->end() && found->second > 1;
  };
  // Pages whose old content ends inside an open object.
  std::set<int> unclean;
  // Done before any numbering, because the shared draw stream's number depends on whether any page
  // is unclean.
  for (const auto& [page, content] : contents) {
    if (page < 0 || static_cast<std::size_t>(page) >= doc.page_object_ids().size()) continue;
    const std::vector<std::uint8_t> old = doc.get_page_content(page);
    if (!TolExtract::content_ends_cleanly(old)) unclean.insert(page);
  }

  ContentsSplice splice{first_id, first_id + 1, first_id + 2};
  // Both streams are added even when no page is later drawn on.
  new_objects[splice.save_id] = GraphicsStateStream(splice.save_id, 'q');
  new_objects[splice.restore_id] = GraphicsStateStream(splice.restore_id, 'Q');
  // Numbers are reserved for every entry of contents, including pages later passed over. For
  // example, with first_id 10, two pages and one unclean page: save 10, restore 11, contents 12
  // and 13, draw stream 14, form 15, and the function returns 16.
  int next_id = first_id + 2 + static_cast<int>(contents.size());
  const int draw_form_id = unclean.empty() ? 0 : next_id++;
  for (const auto& [page, content] : contents) {
    if (page < 0 || static_cast<std::size_t>(page) >= doc.page_object_ids().size()) continue;
    const int id = doc.page_object_id(static_cast<std::size_t>(page));
    const TolExtract::TolPdfObject page_object = doc.read_obj(id);
    if (page_object.dict.empty()) continue;
    new_objects[splice.content_id] = std::to_string(splice.content_id) + " 0 obj\n<< " +
                                     (deflated ? "/Filter /FlateDecode " : "") + "/Length " +
                                     std::to_string(content.size()) + " >>\nstream\n" + content +
                                     "\nendstream\nendobj\n";
    const auto already = changed_objects.find(id);
    // Starts from this call's earlier rewrite of the page, when there is one.
    const std::string dict = already != changed_objects.end() ? std::string(ObjectTextBody(already->second))
                                                                : page_object.dict;
    if (unclean.count(page) != 0) {
      const int form_id = next_id++;
      // Built from the page's dictionary as read, so its resources are the ones the old content
      // was written for.
      new_objects[form_id] = content_form(doc, form_id, page, page_object.dict);
      std::string resources = "<< /XObject << /Fm0 " + ref(form_id) + " >>";
      if (!page_fonts.empty()) resources += " /Font << " + std::string(page_fonts) + ">>";
      resources += " >>";
      std::string edited = SetDictValue(dict, "/Resources", resources);
      // No q and Q entries are needed here, because the draw stream already encloses the form
      // between q and Q.
      edited = SetDictValue(edited, "/Contents", "[ " + ref(draw_form_id) + " " + ref(splice.content_id) + " ]");
      changed_objects[id] = ObjectText(id, page_object.gen, edited);
    } else {
      changed_objects[id] = ObjectText(id, page_object.gen, SpliceContents(doc, dict, splice, changed_objects, shared));
    }
    // Advances only for pages that were drawn on, so the streams take consecutive numbers from
    // first_id + 2.
    ++splice.content_id;
  }
  // /Length 12 counts "q /Fm0 Do Q" and its line feed.
  if (draw_form_id != 0)
    new_objects[draw_form_id] = std::to_string(draw_form_id) +
                                " 0 obj\n<< /Length 12 >>\nstream\nq /Fm0 Do Q\n\nendstream\nendobj\n";
  return next_id;
}

}  // namespace Tolvane
