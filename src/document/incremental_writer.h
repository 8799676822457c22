// Text helpers of the incremental update writers (the writers themselves are
// members of TolPdfDocument).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace TolExtract {

// Why an edit writes nothing when none of its pages is a page object whose
// dictionary reads (a document read through fallback pages, for one).
inline constexpr char kNoDrawablePageError[] = "no page of the request is a page object the update can draw on";

// Why no update is written to an encrypted document: it would have to be
// encrypted with the document's key, which is never known here.
inline constexpr char kEncryptedUpdateRefusal[] = "the document is encrypted";

// Offset after the last "startxref" that holds a non-negative decimal number;
// earlier occurrences are tried when a later one does not. -1 when none does.
std::int64_t find_startxref_value(std::string_view text);

// Erases the dictionary's own entry for key (a whole name directly inside the
// outer "<<" .. ">>") together with its value. No such entry: no change.
void remove_dict_key(std::string& dict, std::string_view key);

// The dictionary with the value of its own /Contents entry replaced by
// reference; a dictionary without one gets the entry added.
std::string set_contents_reference(std::string_view dict, std::string_view reference);

// Inserts " /Contents " + reference + " " before the last ">>"; a text
// without ">>" is returned unchanged.
std::string insert_contents_entry(std::string_view dict, std::string_view reference);

}  // namespace TolExtract
