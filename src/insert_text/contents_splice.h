// Linking new content into a page: the page's old content is wrapped between
// a saving and a restoring stream and the new stream follows, so the new
// drawing starts from the page's initial graphics state.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document/incremental_writer.h"
#include "document/pdf_document.h"

namespace Tolvane {

// Object numbers of the saving stream ("q"), the restoring stream ("Q") and
// the page's new content stream.
struct ContentsSplice {
  int save_id = 0;
  int restore_id = 0;
  int content_id = 0;
};

// "N G obj\n" + body + "\nendobj\n"; a generation outside 0..65535, which no
// cross-reference entry can hold, is written as 0.
std::string ObjectText(int id, int generation, std::string_view body);

// The body of a text that ObjectText made; the whole text otherwise.
std::string_view ObjectTextBody(std::string_view text);

// The page dictionary text with its content linked as [q, old entries, Q, C]:
// - no /Contents: " /Contents C 0 R " before the last ">>" (C alone);
// - an array written in the page: q after its "[", Q and C before its "]";
// - a reference to an array object: that object is rewritten into
//   changed_objects (edited as already changed when it is there) and the
//   page text stays as it is; when shared(N) says another page shows the
//   same array, the page instead gets its own written copy of it, so that
//   no page shows another's additions;
// - a reference to anything else: the reference becomes [ q, N G R, Q, C ],
//   or [ q, Q, C ] when the reader finds nothing there;
// - a value that is neither (null, for one) is replaced by C.
// An array without "]" leaves everything as it was.
std::string SpliceContents(TolExtract::TolPdfDocument& doc, std::string_view page_dict, const ContentsSplice& splice,
                           std::map<int, std::string>& changed_objects,
                           const std::function<bool(int)>& shared = nullptr);

// A page an insertion can draw on: a page object of the page list whose
// dictionary the reader reads. An insertion with none refuses with
// kNoDrawablePageError.
using TolExtract::kNoDrawablePageError;
bool IsDrawablePage(TolExtract::TolPdfDocument& doc, int page);

// The saving or restoring stream object: its data is a line feed, the one
// operator and a line feed.
std::string GraphicsStateStream(int id, char op);

// The dictionary text with key's own value replaced by value, or with
// " key value " before its last ">>" when it has none.
std::string SetDictValue(std::string_view dict, std::string_view key, std::string_view value);

// The resources a page's content is drawn with, as they are written: the
// page's own or its nearest ancestor's /Resources value (a dictionary or a
// reference); empty when the page tree has none.
std::string PageResourcesValue(TolExtract::TolPdfDocument& doc, std::string_view page_dict);

// Adds the saving stream as object first_id and the restoring stream as
// first_id + 1, then each page's new content (page index -> stream data,
// deflated or not) as the next object, from first_id + 2 in ascending page
// index, linked into the page's /Contents. The page object is taken from
// changed_objects when the call already rewrote it; pages outside the page
// list or whose object cannot be read are passed over.
//
// A page whose old content does not end cleanly (inside a string, array,
// dictionary or inline image) would swallow what follows it. Its old
// content becomes a form XObject, drawn first by a stream that all such
// pages share; the page's /Contents is that stream and the new one, and its
// /Resources hold the form and page_fonts (font entries) only, as the form
// carries the old resources. These objects are numbered after the pages'
// new streams. Returns the next free object number.
int LinkPageContents(TolExtract::TolPdfDocument& doc, int first_id, const std::map<int, std::string>& contents,
                     bool deflated, std::map<int, std::string>& changed_objects,
                     std::map<int, std::string>& new_objects, std::string_view page_fonts = {});

}  // namespace Tolvane
