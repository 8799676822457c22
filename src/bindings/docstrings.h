// Docstrings of the Python methods: the "what you get" column of the README's
// method tables, without the Markdown quoting (a test keeps them in step).
#pragma once

namespace tolvane_bindings::docstrings {

// Each constant is an inline constexpr char array, so every file that includes this header shares
// one definition. The doc delimiter of the raw literal lets the text hold double quotes,
// backslashes and parentheses as written, since the literal ends only at a closing parenthesis
// followed directly by doc and a quote.
inline constexpr const char kPageCountDoc[] =
    R"doc(the number of pages)doc";
// The parenthesis inside the text is plain text, and the second one is the start of the closing
// delimiter.
inline constexpr const char kIsEncryptedDoc[] =
    R"doc(whether the file is encrypted (nothing is decrypted))doc";
// The square brackets and the comma are plain characters here; the text is not parsed anywhere in
// this header.
inline constexpr const char kPageRectDoc[] =
    R"doc([0, 0, width, height] of the page as shown: crop box, rotation applied)doc";
// Adjacent raw literals are joined at compile time with no separator, so the space just before
// each closing delimiter is the only gap between pieces; for example "lower-case letter " followed
// by "joined" gives "letter joined", and without that space it would read "letterjoined".
inline constexpr const char kGetTextPlainDoc[] =
    R"doc(the page's text: lines joined by line breaks, a word broken by a hyphen before a lower-case letter )doc"
    R"doc(joined (other dashes keep their line break); with sort, blocks in reading order (top to bottom by )doc"
    R"doc(their bottom edge, then left to right))doc";
// One piece only, so there are no joins to keep spaced.
inline constexpr const char kExtractTextDoc[] =
    R"doc(the page's text in the order it was drawn, pictures counting as empty blocks)doc";
// The dict keys are quoted as Python shows them; in a raw literal those quotes need no escape. The
// text "boxes);" holds a parenthesis that does not end the literal, because no doc follows it.
inline constexpr const char kGetDictDoc[] =
    R"doc({"page_num", "width", "height", "blocks"}: blocks with lines, lines with spans of equally styled )doc"
    R"doc(text (font, size, colour, flags, boxes); coordinates in points from the top-left corner of the page )doc"
    R"doc(as shown)doc";
// The text ends with two parentheses: the first closes the parenthesised list in the text, and the
// second opens the closing delimiter.
inline constexpr const char kGetRawdictDoc[] =
    R"doc(the same with every character of a span ("c", "u", "origin", "bbox", ...))doc";
// "type 1" is quoted as the value a picture block carries, as this text states it; nothing here
// defines that value.
inline constexpr const char kGetBlocksDoc[] =
    R"doc(one {"bbox", "text", "block_no", "type"} per block (type 1 for a picture))doc";
// The second piece begins with an opening parenthesis right after the space that ends the first
// piece, so the joined text reads "removed (bytes".
inline constexpr const char kGetPageFontBasenamesDoc[] =
    R"doc({resource name: base font name} of the page's fonts, #xx escapes decoded, subset prefix removed )doc"
    R"doc((bytes that are not UTF-8 decoded with the surrogateescape handler, as below))doc";
// A parenthesis opened in the second piece closes only in the third, which is fine, since the
// pieces are one string once joined.
inline constexpr const char kGetImagesDoc[] =
    R"doc(one {"id", "width", "height", "bpc", "colorspace", "filter", "stream"} per image XObject of the )doc"
    R"doc(page's resources (drawn or not; images of forms as "Fm0_Im1"), stream holding the decoded bytes )doc"
    R"doc((JPEG data as it stands); an index that is not a page gives [])doc";
// The worked number is the float nearest 0.1 printed as a double: the float is
// 0.100000001490116119..., and its shortest double form is 0.10000000149011612. 595.0 is exact in
// single precision, so it stays 595.0.
inline constexpr const char kGetJsonDoc[] =
    R"doc(the page as get_dict (get_rawdict with include_chars) gives it, as one JSON text: members of every )doc"
    R"doc(object in byte order of their keys, coordinates as the doubles of their single-precision values )doc"
    R"doc((595.0, 0.10000000149011612); picture blocks carry "image" (a PNG data URI; a large picture that )doc"
    R"doc(deflate barely shrinks, such as a photograph, is stored in it uncompressed, so that it costs no )doc"
    R"doc(compression time and about three times the text), "ext", "width", )doc"
    R"doc("height" and, when known, "color_space" and "decode_array" instead of "lines")doc";
// "[]" is the two-character JSON text of an empty array, quoted as the value returned.
inline constexpr const char kGetImagesJsonDoc[] =
    R"doc(the picture blocks of get_json(page_index), as a JSON array in drawing order ("[]" for a page )doc"
    R"doc(without pictures))doc";
// In a raw literal, "\f" stays two characters, a backslash and an f, so the help text shows the
// escape as Python source would write it, not a form feed.
inline constexpr const char kGetAllTextDoc[] =
    R"doc(every page's get_text_plain(i), pages separated by "\f"; the pages are read on one thread per )doc"
    R"doc(processor, and a page that cannot be read raises RuntimeError("page N: ...") once all are done)doc";
// The text quotes a Python expression; its quotes, brackets and comma need no escaping here.
inline constexpr const char kGetAllDictsJsonDoc[] =
    R"doc("[" + ",".join(get_json(i, include_chars, sort) for every page) + "]", read on one thread per )doc"
    R"doc(processor)doc";
// Four pieces joined into one; each piece but the last ends with a space, so the sentences run on
// correctly.
inline constexpr const char kRenderPageDoc[] =
    R"doc(the page as RGBA pixels on white: {"width", "height", "channels", "stride", "samples"}; clip picks a )doc"
    R"doc(window in points from the top-left corner. PDFium loads the file once, at the first render_page or )doc"
    R"doc(get_drawings, and both show the file as it was then (a file changed in place before that first call )doc"
    R"doc(is read as it now stands))doc";
inline constexpr const char kGetDrawingsDoc[] =
    R"doc(the page's filled and stroked vector paths as dicts, those inside form XObjects too, in drawing )doc"
    R"doc(order (colours, line style, points with y measured down from the top of the page, the path's matrix )doc"
    R"doc(with the forms' matrices); like render_page, of the file as it was when PDFium first loaded it)doc";
// The longest text here, sixteen pieces. The JSON request example holds braces, quotes and colons
// verbatim. Any edit must keep the trailing space of each piece, or two words fuse at the join.
inline constexpr const char kInsertRectsToPagesJsonDoc[] =
    R"doc(the PDF with filled rectangles drawn over pages, as bytes (the original file with an update )doc"
    R"doc(appended); the request is {"0": [{"rect": [x0, y0, x1, y1], "pad": 2.0, "color": [255, 0, 0]}]}: )doc"
    R"doc(page index, rectangles in points from the top-left corner of the page as page_rect shows it, corners )doc"
    R"doc(in either order, grown by pad (a pad that takes more than half the width or height leaves nothing to )doc"
    R"doc(draw), colour components held to 0..255 (fractions cut toward zero). Page keys are plain )doc"
    R"doc(non-negative decimal numbers naming pages the document has, each page once ("2" and "02" name the )doc"
    R"doc(same page); no member may be given twice in one object, and arrays and objects nest at most 64 deep. )doc"
    R"doc(A request that cannot be read raises RuntimeError "JSON parse error: ..." naming the page key, the )doc"
    R"doc(task and the member that is wrong (page "0", task 0: "color" must be a list of three numbers; the )doc"
    R"doc(parser's own errors, invalid UTF-8 among them, after the place they were met). A request without )doc"
    R"doc(rectangles returns the input unchanged; one whose every rectangle its pad empties raises )doc"
    R"doc(RuntimeError naming the first (page "0", task 0 draws nothing: ...). Raises RuntimeError "Rectangle )doc"
    R"doc(insertion could not write its update: ..." with the reason when no update can be written (for )doc"
    R"doc(example when the file's object numbers leave no room for new objects). Each call that gets as far as )doc"
    R"doc(writing its update prints a timing report ("Rect Insert Profiling:" and one line per phase, in )doc"
    R"doc(seconds) on the process's standard output, not through sys.stdout: a program that writes a PDF to )doc"
    R"doc(standard output must not call it)doc";
// The piece that reads "pages reach); a request " is short but still ends in a space, so the join
// with "without tasks" stays readable.
inline constexpr const char kInsertTextToPagesJsonDoc[] =
    R"doc(the PDF with text set into rectangles of pages, as bytes; the request is {"0": [{"text": "...", )doc"
    R"doc("rect": [x0, y0, x1, y1], "size": 12, "color": [0, 0, 0], "bold": false, "italic": false, )doc"
    R"doc("multiline": false, "font_family": ""}]} (rectangles as for insert_rects_to_pages_json; "text" is )doc"
    R"doc(required and not empty); fonts are the .ttf and .otf files of fonts_dir (a font collection under )doc"
    R"doc(such a name is read as its first face), chosen by family, style and the characters they have: among )doc"
    R"doc(the faces of a family and style, the one of normal width closest to the weight the style names (400, )doc"
    R"doc(bold 700), whatever order the folder lists them in, and a bold italic request without such a face )doc"
    R"doc(takes the family's bold, then italic, then regular face, made bold or italic by drawing; fonts are )doc"
    R"doc(embedded as OpenType CFF fonts as a subset of the glyphs the text draws, with a tag made from the )doc"
    R"doc(subset's data (a CID-keyed font with each glyph's CID its glyph id, so that every reader draws the )doc"
    R"doc(same glyphs), others whole, without a tag; text is set at size (a positive number) or smaller, so )doc"
    R"doc(that its widest line fits the rectangle's width and its lines' ink its height, multiline wrapping at )doc"
    R"doc(spaces (the space at a break is dropped); right-to-left text is shaped and right aligned; every )doc"
    R"doc(glyph reads back as the text it draws. Requests are read as for insert_rects_to_pages_json; a task )doc"
    R"doc(that cannot draw anything is refused with a RuntimeError naming it and saying why: no text, a text )doc"
    R"doc(with nothing to draw, a rectangle without area or lying off the page, a text set wholly off the )doc"
    R"doc(page, a size or a fitted size or squeeze that would be written as 0. The result is saved whole )doc"
    R"doc(through PDFium, or is the original file with an update appended when PDFium is not loaded, cannot )doc"
    R"doc(load or save it, or would lose what this module reads there (a page, a page's boxes, an object the )doc"
    R"doc(pages reach); a request )doc"
    R"doc(without tasks gives the input back unchanged, and "No fonts found in user dir ..." is raised when no )doc"
    R"doc(font is there. Each call that gets as far as writing its update prints a timing report ("Text Insert )doc"
    R"doc(Profiling:" and one line per phase, in seconds) on the process's standard output, not through )doc"
    R"doc(sys.stdout: a program that writes a PDF to standard output must not call it)doc";
// "the same" refers to the text of kInsertTextToPagesJsonDoc; this string reads correctly only
// where that one is shown alongside it.
inline constexpr const char kInsertTextToPagesFitSpacingJsonDoc[] =
    R"doc(the same, a line too wide for its rectangle squeezed horizontally instead)doc";
// The last piece begins with "; min_overlap_ratio" and no leading space, because the piece before
// it ends with a closing parenthesis, giving "(nothing is written then); min_overlap_ratio".
inline constexpr const char kRedactPagesBytesDoc[] =
    R"doc(the PDF with the text under the rectangles removed, as bytes (the original file with an update )doc"
    R"doc(appended); page_rects_map is {page_index: [[x0, y0, x1, y1], ...]} in points from the top-left )doc"
    R"doc(corner of the page as page_rect shows it; a glyph goes when its box (as get_rawdict gives it), )doc"
    R"doc(shrunk by a tenth on each side, meets a rectangle; the others stay exactly where they were (at the )doc"
    R"doc(advances the fonts' /Widths give). Text inside forms, tiling patterns and soft-mask groups the page )doc"
    R"doc(draws is redacted too: each placement of a form (each use of a soft mask, each pattern) that loses )doc"
    R"doc(glyphs gets a rewritten copy of its own, the others keep the original; what paints with a tiling )doc"
    R"doc(pattern that loses glyphs (a path, text, an image mask) paints with the original outside the )doc"
    R"doc(rectangles and with the copy inside them only when every glyph the copy lost is shown whole outside )doc"
    R"doc(the rectangles anyway, by a fill with that pattern in the same content whose path and clip are )doc"
    R"doc(straight-edged; otherwise the copy paints everywhere, its cells outside the rectangles included, )doc"
    R"doc(and the original is no longer drawn. Text that clips (Tr 4 to 7) and loses every glyph leaves an )doc"
    R"doc(empty clip. The page's content is written back as one stream per entry of its /Contents (a stream )doc"
    R"doc(listed twice is read twice); Flate content that merely lacks its final block is redacted like any )doc"
    R"doc(other. Marked content that loses glyphs keeps its /MCID but loses /ActualText, /Alt and /E, in the )doc"
    R"doc(content, in the /Properties it names (an object of its own, or written inline in the page's, the )doc"
    R"doc(page tree's, a resources object's or a form's resources; earlier copies of what holds it are )doc"
    R"doc(blanked too) and in the structure elements that point at it. The data of )doc"
    R"doc(every content stream, form, pattern or group of any earlier revision that the new revision no )doc"
    R"doc(longer draws is overwritten with blanks, every offset kept. Only page content is redacted: )doc"
    R"doc(bookmarks, /Info, XMP metadata, annotations and form fields are not page content and keep whatever )doc"
    R"doc(they say. Raises "page_index out of range" for a page the document does not have, )doc"
    R"doc("save_multiple_pages_content_incremental_to_bytes failed" when there is nothing to write (followed )doc"
    R"doc(by ": " and the reason when the update cannot be written), and a RuntimeError naming the page or )doc"
    R"doc(object when content it would rewrite cannot be decoded whole (nothing is written then))doc"
    R"doc(; min_overlap_ratio, here and in redact_pages and redact_rects, is accepted and has no effect)doc";
// "the same bytes" refers to kRedactPagesBytesDoc. The pieces starting with "," and "reason"
// attach straight to what comes before, so the failure message reads as one sentence.
inline constexpr const char kRedactPagesDoc[] =
    R"doc(the same bytes written to output_pdf; returns {}; its failure is )doc"
    R"doc("save_multiple_pages_content_incremental failed")doc"
    R"doc(, followed, when the file cannot be written, by ": ", the path in quotes, ": " and the system's )doc"
    R"doc(reason)doc";
// The braces and quoted keys describe the returned dict as the text states it.
inline constexpr const char kRedactRectsDoc[] =
    R"doc(one page redacted into output_pdf; returns {"scanned_objects": rectangles given, )doc"
    R"doc("removed_text_objects": text-showing operations that lost glyphs, "removed_annotations": 0})doc";
// The quoted "" stands for an empty Python string argument.
inline constexpr const char kImportPagesDoc[] =
    R"doc(puts pages of another editor document ("" for all, or ranges such as "1-3,5") before the first page)doc";
// The pieces starting with "; " join directly after "unchanged" with no space before the
// semicolon.
inline constexpr const char kCleanContentsDoc[] =
    R"doc(empties a page, keeping its size: the page then paints and clips nothing, so that what is inserted )doc"
    R"doc(afterwards shows whole. Content that PDFium does not take off the page (a stream holding a clip, or )doc"
    R"doc(half of a text object cut at the stream's end) is replaced by an empty content stream of the page's )doc"
    R"doc(own; an encrypted document cannot be rewritten so, and raises "Cannot empty page N: ..." unchanged)doc"
    R"doc(; a page the document does not have, or one PDFium cannot load, raises "Failed to load page: " and )doc"
    R"doc(why, as insert_image_rgba does)doc";
// As in kCleanContentsDoc, the error sentence is appended with a leading "; ", and its wording
// matches that text.
inline constexpr const char kInsertImageRgbaDoc[] =
    R"doc(places a width x height RGBA picture (rgba: 4 bytes a pixel) over rect, [x0, y0, x1, y1] in the )doc"
    R"doc(page's user space, y up: the space its media box is given in, so a media or crop box that does not )doc"
    R"doc(start at 0, 0 moves the picture on the page as shown, and a rotated page turns it)doc"
    R"doc(; a page the document does not have, or one PDFium cannot load, raises "Failed to load page: " and )doc"
    R"doc(why)doc";
// Word for word the same as kSaveToFileDoc; editing one and not the other makes the two methods'
// help text differ.
inline constexpr const char kSaveDoc[] =
    R"doc(the whole document as a new PDF, as bytes or into a file; a file is replaced only once the new one )doc"
    R"doc(is complete, and keeps its permissions)doc"
    R"doc(; a file that cannot be written raises "Cannot open file for writing" or "Cannot write file", )doc"
    R"doc(followed by ": ", the path in quotes, ": " and the system's reason)doc";
// Identical to kSaveDoc.
inline constexpr const char kSaveToFileDoc[] =
    R"doc(the whole document as a new PDF, as bytes or into a file; a file is replaced only once the new one )doc"
    R"doc(is complete, and keeps its permissions)doc"
    R"doc(; a file that cannot be written raises "Cannot open file for writing" or "Cannot write file", )doc"
    R"doc(followed by ": ", the path in quotes, ": " and the system's reason)doc";
// The quoted message is what this text says further calls raise.
inline constexpr const char kCloseDoc[] =
    R"doc(frees the document; further calls raise "Invalid document")doc";
// Single piece, a plain sentence.
inline constexpr const char kShowPdfPageDoc[] =
    R"doc(accepted, does nothing yet)doc";

}  // namespace tolvane_bindings::docstrings
