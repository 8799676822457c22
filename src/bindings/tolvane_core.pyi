"""Tolvane Python bridge (Pybind11)"""

from collections.abc import Mapping, Sequence
from typing import Any, overload

# Text arguments also take bytes (UTF-8).
_StrOrBytes = str | bytes


def measure_text_width(
    text: _StrOrBytes, font_path: _StrOrBytes, font_size: float, is_bold: bool = False, is_italic: bool = False
) -> float:
    """Measure the horizontal pixel width of a text string using HarfBuzz and FreeType."""


class Document:
    """A PDF opened from a path or from bytes (a bytearray is taken as a path)."""

    @overload
    def __init__(self, data: bytes, /) -> None: ...
    @overload
    def __init__(self, path: str | bytearray, /) -> None: ...

    def page_count(self) -> int:
        """the number of pages"""

    def is_encrypted(self) -> bool:
        """whether the file is encrypted (nothing is decrypted)"""

    def clear_page_cache(self) -> None:
        """Clear document cache to release memory after processing a page."""

    def page_rect(self, page_index: int = 0) -> list[float]:
        """[0, 0, width, height] of the page as shown: crop box, rotation applied"""

    def get_text_plain(self, page_index: int = 0, sort: bool = False) -> str:
        """the page's text: lines joined by line breaks, a word broken by a hyphen before a lower-case letter
        joined (other dashes keep their line break); with sort, blocks in reading order (top to bottom by
        their bottom edge, then left to right)
        """

    def get_dict(self, page_index: int = 0, sort: bool = False) -> dict[str, Any]:
        """{"page_num", "width", "height", "blocks"}: blocks with lines, lines with spans of equally styled text
        (font, size, colour, flags, boxes); coordinates in points from the top-left corner of the page as
        shown
        """

    def get_rawdict(self, page_index: int = 0, sort: bool = False) -> dict[str, Any]:
        """the same with every character of a span ("c", "u", "origin", "bbox", ...)"""

    def get_blocks(self, page_index: int = 0, sort: bool = False) -> list[dict[str, Any]]:
        """one {"bbox", "text", "block_no", "type"} per block (type 1 for a picture)"""

    def extract_text(self, page_index: int = 0) -> str:
        """the page's text in the order it was drawn, pictures counting as empty blocks"""

    def get_images(self, page_index: int = 0) -> list[dict[str, Any]]:
        """one {"id", "width", "height", "bpc", "colorspace", "filter", "stream"} per image XObject of the page's
        resources (drawn or not; images of forms as "Fm0_Im1"), stream holding the decoded bytes (JPEG data as
        it stands); an index that is not a page gives []
        """

    def get_all_text(self) -> str:
        """every page's get_text_plain(i), pages separated by "\\f"; the pages are read on one thread per
        processor, and a page that cannot be read raises RuntimeError("page N: ...") once all are done
        """

    def get_json(self, page_index: int = 0, include_chars: bool = False, sort: bool = False) -> str:
        """the page as get_dict (get_rawdict with include_chars) gives it, as one JSON text: members of every
        object in byte order of their keys, coordinates as the doubles of their single-precision values
        (595.0, 0.10000000149011612); picture blocks carry "image" (a PNG data URI; a large picture that
        deflate barely shrinks, such as a photograph, is stored in it uncompressed, so that it costs no
        compression time and about three times the text), "ext", "width", "height"
        and, when known, "color_space" and "decode_array" instead of "lines"
        """

    def get_images_json(self, page_index: int = 0) -> str:
        """the picture blocks of get_json(page_index), as a JSON array in drawing order ("[]" for a page without
        pictures)
        """

    def get_all_dicts_json(self, include_chars: bool = False, sort: bool = False) -> str:
        """"[" + ",".join(get_json(i, include_chars, sort) for every page) + "]", read on one thread per
        processor
        """

    def get_drawings(self, page_index: int = 0) -> list[dict[str, Any]]:
        """the page's filled and stroked vector paths as dicts, those inside form XObjects too, in drawing order
        (colours, line style, points with y measured down from the top of the page, the path's matrix with the
        forms' matrices); like render_page, of the file as it was when PDFium first loaded it
        """

    def redact_pages_bytes(
        self, page_rects_map: Mapping[int, Sequence[Sequence[float]]], min_overlap_ratio: float = 0.0
    ) -> bytes:
        """the PDF with the text under the rectangles removed, as bytes (the original file with an update
        appended); page_rects_map is {page_index: [[x0, y0, x1, y1], ...]} in points from the top-left corner of
        the page as page_rect shows it; a glyph goes when its box (as get_rawdict gives it), shrunk by a tenth
        on each side, meets a rectangle; the others stay exactly where they were (at the advances the fonts'
        /Widths give). Text inside forms, tiling patterns and soft-mask groups the page draws is redacted too:
        each placement of a form (each use of a soft mask, each pattern) that loses glyphs gets a rewritten copy
        of its own, the others keep the original; what paints with a tiling pattern that loses glyphs (a path,
        text, an image mask) paints with the original outside the rectangles and with the copy inside them only
        when every glyph the copy lost is shown whole outside the rectangles anyway, by a fill with that pattern
        in the same content whose path and clip are straight-edged; otherwise the copy paints everywhere, its
        cells outside the rectangles included, and the original is no longer drawn. Text that clips (Tr 4 to 7)
        and loses every glyph leaves an empty clip. The page's content is written back as one stream per entry
        of its /Contents (a stream listed twice is read twice); Flate content that merely lacks its final block
        is redacted like any other. Marked content that loses glyphs keeps its /MCID but loses /ActualText, /Alt
        and /E, in the content, in the /Properties it names (an object of its own, or written inline in the
        page's, the page tree's, a resources object's or a form's resources; earlier copies of what holds it
        are blanked too) and in the structure elements that point at it. The
        data of every content stream, form, pattern or group of any earlier revision that the new revision no
        longer draws is overwritten with blanks, every offset kept. Only page content is redacted: bookmarks,
        /Info, XMP metadata, annotations and form fields are not page content and keep whatever they say. Raises
        "page_index out of range" for a page the document does not have,
        "save_multiple_pages_content_incremental_to_bytes failed" when there is nothing to write (followed by ":
        " and the reason when the update cannot be written), and a RuntimeError naming the page or object when
        content it would rewrite cannot be decoded whole (nothing is written then); min_overlap_ratio, here and
        in redact_pages and redact_rects, is accepted and has no effect
        """

    def redact_pages(
        self, output_pdf: _StrOrBytes, page_rects_map: Mapping[int, Sequence[Sequence[float]]], min_overlap_ratio: float = 0.0
    ) -> dict[str, int]:
        """the same bytes written to output_pdf; returns {}; its failure is "save_multiple_pages_content_incremental
        failed", followed, when the file cannot be written, by ": ", the path in quotes, ": " and the system's
        reason
        """

    def redact_rects(
        self, output_pdf: _StrOrBytes, page_index: int, rects: Sequence[Sequence[float]], min_overlap_ratio: float = 0.0
    ) -> dict[str, int]:
        """one page redacted into output_pdf; returns {"scanned_objects": rectangles given,
        "removed_text_objects": text-showing operations that lost glyphs, "removed_annotations": 0}
        """

    def insert_text_to_pages_json(self, json_str: _StrOrBytes, fonts_dir: _StrOrBytes = "") -> bytes:
        """the PDF with text set into rectangles of pages, as bytes; the request is {"0": [{"text": "...",
        "rect": [x0, y0, x1, y1], "size": 12, "color": [0, 0, 0], "bold": false, "italic": false, "multiline":
        false, "font_family": ""}]} (rectangles as for insert_rects_to_pages_json; "text" is required and not
        empty); fonts are the .ttf and .otf files of fonts_dir (a font collection under such a name is read as
        its first face), chosen by family, style and the characters they have: among the faces of a family and
        style, the one of normal width closest to the weight the style names (400, bold 700), whatever order
        the folder lists them in, and a bold italic request without such a face takes the family's bold, then
        italic, then regular face, made bold or italic by drawing; fonts are embedded as OpenType CFF fonts as
        a subset of the glyphs the text draws, with a tag made from the subset's data (a CID-keyed font with
        each glyph's CID its glyph id, so that every reader draws the same glyphs), others whole, without a
        tag; text is set at size (a positive number) or smaller, so that its widest line fits the rectangle's
        width and its lines' ink its height, multiline wrapping at spaces (the space at a break is dropped);
        right-to-left text is shaped and right aligned; every glyph reads back as the text it draws. Requests
        are read as for insert_rects_to_pages_json; a task that cannot draw anything is refused with a
        RuntimeError naming it and saying why: no text, a text with nothing to draw, a rectangle without area
        or lying off the page, a text set wholly off the page, a size or a fitted size or squeeze that would
        be written as 0. The result is saved whole through PDFium, or is the original file with an update
        appended when PDFium is not loaded, cannot load or save it, or would lose what this module reads there
        (a page, a page's boxes, an object the pages reach); a request without tasks gives the input back
        unchanged, and "No fonts found in user dir ..." is raised when no font is there. Each call that gets
        as far as writing its update prints a timing report ("Text Insert Profiling:" and one line per phase,
        in seconds) on the process's standard output, not through sys.stdout: a program that writes a PDF to
        standard output must not call it
        """

    def insert_text_to_pages_fit_spacing_json(
        self, json_str: _StrOrBytes, fonts_dir: _StrOrBytes = ""
    ) -> bytes:
        """the same, a line too wide for its rectangle squeezed horizontally instead"""

    def insert_rects_to_pages_json(self, json_str: _StrOrBytes) -> bytes:
        """the PDF with filled rectangles drawn over pages, as bytes (the original file with an update
        appended); the request is {"0": [{"rect": [x0, y0, x1, y1], "pad": 2.0, "color": [255, 0, 0]}]}: page
        index, rectangles in points from the top-left corner of the page as page_rect shows it, corners in
        either order, grown by pad (a pad that takes more than half the width or height leaves nothing to
        draw), colour components held to 0..255 (fractions cut toward zero). Page keys are plain non-negative
        decimal numbers naming pages the document has, each page once ("2" and "02" name the same page); no
        member may be given twice in one object, and arrays and objects nest at most 64 deep. A request that
        cannot be read raises RuntimeError "JSON parse error: ..." naming the page key, the task and the
        member that is wrong (page "0", task 0: "color" must be a list of three numbers; the parser's own
        errors, invalid UTF-8 among them, after the place they were met). A request without rectangles returns
        the input unchanged; one whose every rectangle its pad empties raises RuntimeError naming the first
        (page "0", task 0 draws nothing: ...). Raises RuntimeError "Rectangle insertion could not write its
        update: ..." with the reason when no update can be written (for example when the file's object numbers
        leave no room for new objects). Each call that gets as far as writing its update prints a timing
        report ("Rect Insert Profiling:" and one line per phase, in seconds) on the process's standard output,
        not through sys.stdout: a program that writes a PDF to standard output must not call it
        """

    def get_page_font_basenames(self, page_index: int = 0) -> dict[str, str]:
        """{resource name: base font name} of the page's fonts, #xx escapes decoded, subset prefix removed (bytes
        that are not UTF-8 decoded with the surrogateescape handler, as below)
        """

    def render_page(
        self, page_index: int = 0, scale: float = 1.0, clip: Sequence[float] | None = None
    ) -> dict[str, Any]:
        """the page as RGBA pixels on white: {"width", "height", "channels", "stride", "samples"}; clip picks a
        window in points from the top-left corner. PDFium loads the file once, at the first render_page or
        get_drawings, and both show the file as it was then (a file changed in place before that first call is
        read as it now stands)
        """


class PdfiumEditorDoc:
    """A whole document edited through PDFium: empty, or loaded from bytes or a path."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, data: bytes, /) -> None: ...
    @overload
    def __init__(self, path: str | bytearray, /) -> None: ...

    def close(self) -> None:
        """frees the document; further calls raise "Invalid document"
        """

    def import_pages(self, source: PdfiumEditorDoc, page_range: _StrOrBytes, /) -> None:
        """puts pages of another editor document ("" for all, or ranges such as "1-3,5") before the first page
        """

    def save(self) -> bytes:
        """the whole document as a new PDF, as bytes or into a file; a file is replaced only once the new one is
        complete, and keeps its permissions; a file that cannot be written raises "Cannot open file for writing" or
        "Cannot write file", followed by ": ", the path in quotes, ": " and the system's reason
        """

    def save_to_file(self, path: _StrOrBytes, /) -> None:
        """the whole document as a new PDF, as bytes or into a file; a file is replaced only once the new one is
        complete, and keeps its permissions; a file that cannot be written raises "Cannot open file for writing" or
        "Cannot write file", followed by ": ", the path in quotes, ": " and the system's reason
        """

    def clean_contents(self, page_index: int, /) -> None:
        """empties a page, keeping its size: the page then paints and clips nothing, so that what is inserted
        afterwards shows whole. Content that PDFium does not take off the page (a stream holding a clip, or half of
        a text object cut at the stream's end) is replaced by an empty content stream of the page's own; an
        encrypted document cannot be rewritten so, and raises "Cannot empty page N: ..." unchanged; a page the
        document does not have, or one PDFium cannot load, raises "Failed to load page: " and why, as
        insert_image_rgba does
        """

    def insert_image_rgba(
        self, page_index: int, width: int, height: int, rgba: bytes, rect: Sequence[float], /
    ) -> None:
        """places a width x height RGBA picture (rgba: 4 bytes a pixel) over rect, [x0, y0, x1, y1] in the page's
        user space, y up: the space its media box is given in, so a media or crop box that does not start at 0, 0
        moves the picture on the page as shown, and a rotated page turns it; a page the document does not have, or
        one PDFium cannot load, raises "Failed to load page: " and why
        """

    def show_pdf_page(
        self, page_index: int, source: PdfiumEditorDoc, source_page_index: int, rect: Sequence[float], flag: bool, /
    ) -> None:
        """accepted, does nothing yet"""
