// Hard limits applied while reading untrusted PDF bytes. Every reader takes its
// caps from here so that all of them can be reviewed in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TolExtract::limits {

// Largest output of one decoding step (inflate, LZW, RunLength, predictors).
// The inflater's buffer doubles from 4x the input while it is at most 128 MiB,
// so no step ever produces more than 256 MiB.
inline constexpr std::uint64_t kMaxDecodedStreamBytes = 256ull << 20;

// Bytes the token walks over objects' text (which pass strings, names and
// comments as units to find "stream", "endobj" and the next header) may cover
// per document: this many per input byte plus a floor. Objects are read once,
// so real files use a fraction of it; a string that never closes, met by one
// object after another, would otherwise make each walk run to the end of the
// file. Past the budget, objects are bounded by plain keyword searches.
inline constexpr std::size_t kObjectWalkBytesPerInputByte = 4;
inline constexpr std::size_t kObjectWalkFloorBytes = std::size_t{1} << 20;

// Depth of the page tree walk and of nested /Contents arrays.
inline constexpr int kMaxPageTreeDepth = 256;

// Pages listed from one page tree: more than any real document has. A tree
// whose nodes list shared subtrees again could otherwise list without end.
inline constexpr std::size_t kMaxPageCount = std::size_t{1} << 20;
// Resources whose font index the font layer keeps for the next getter, and
// the longest text matched by its bytes (longer ones match only the node
// they come from).
inline constexpr std::size_t kRecentFontResources = 8;
inline constexpr std::size_t kMaxRecentFontResourcesBytes = std::size_t{64} << 10;

// Page-tree nodes visited while listing pages, pages included: a subtree with
// no pages listed over and over must not keep the walk busy either.
inline constexpr std::uint64_t kMaxPageTreeVisits = std::uint64_t{8} << 20;

// Nesting depth of object streams whose decode parameters or length lead into
// another object stream.
inline constexpr int kMaxObjectStreamNesting = 8;

// Objects whose indirect /Length is being followed at once on one thread (a
// length object may itself be a stream with an indirect length).
inline constexpr int kMaxIndirectLengthDepth = 32;

// Bytes of one font file that text insertion or text measurement reads: far
// more than any real font (the largest CJK collections hold about 60 MB).
inline constexpr std::size_t kMaxFontFileBytes = std::size_t{512} << 20;

// Arrays and objects open at once in an insertion request: its own shape
// needs four (pages, tasks, a task, its "rect"), and no member the request
// reads goes deeper. A deeper request is refused as it is parsed, so no walk
// over the value, and no message quoting it, meets a deep one.
inline constexpr std::size_t kMaxRequestNesting = 64;

// Depth of /Parent walks for inherited page attributes and resources.
inline constexpr int kMaxParentChain = 1024;

// Nesting of arrays inside content streams; deeper arrays are skipped by
// counting brackets.
inline constexpr int kMaxContentArrayDepth = 256;

// Elements one content-stream operand may hold, its nested arrays and their
// elements included; the rest of the array is skipped by counting brackets.
// An element takes over a hundred bytes while two bytes of content can write
// one, so the count bounds the memory one operand costs (the longest TJ
// arrays of real content hold a few thousand elements).
inline constexpr std::size_t kMaxContentArrayElements = std::size_t{1} << 16;

// Operands the interpreter keeps before an operator. No operator takes more
// than a few dozen, and operators take the last ones, so the oldest are
// dropped first; the arrays among the kept operands hold at most
// kMaxContentArrayElements elements in all.
inline constexpr std::size_t kMaxContentOperands = 1024;
// Operand slots a run keeps between operators, with their storage, for the
// operands read next; a slot whose array held more elements, or whose string
// more bytes, gives its storage back.
inline constexpr std::size_t kKeptOperandSlots = 32;
inline constexpr std::size_t kKeptOperandElements = 256;
inline constexpr std::size_t kKeptOperandBytes = std::size_t{1} << 16;
// Width maps whose em scale a thread keeps (a few bytes each); past this the
// entries of maps no longer alive are dropped, and all of them when that
// frees less than half.
inline constexpr std::size_t kKnownFontEmScales = 4096;

// Graphics states one interpreter run keeps saved by q; further saves are only
// counted, so that their Q restores nothing. Real content nests a few dozen
// deep; a saved state takes a few hundred bytes.
inline constexpr std::size_t kMaxGraphicsStateSaves = 4096;

// Codes covered by one /W or /W2 range.
inline constexpr std::int64_t kMaxWidthRangeCodes = 65536;

// One budget for a whole /W or /W2 array, across all its entries: codes stored
// (four times the CIDs a two-byte code can name) and tokens read. Reading
// stops when either is spent.
inline constexpr std::int64_t kMaxWidthArrayCodes = std::int64_t{1} << 18;
inline constexpr std::size_t kMaxWidthArrayElements = std::size_t{1} << 20;

// Glyph indices kept from one /CIDToGIDMap stream: one for each CID a
// two-byte code can name (0..65535); a longer table is cut there.
inline constexpr std::size_t kMaxCidToGidEntries = 65536;

// Entries read from one CMap block (ToUnicode entries, codespace pairs) when
// its count does not bound it; a counted ToUnicode block reads at most four
// times its count.
inline constexpr int kMaxCMapBlockEntries = 65536;

// Codes one ToUnicode CMap may map: four times the 16-bit code space. Also
// the runs one encoding CMap keeps, and the codes a map by CID turned to go
// by an encoding CMap's codes may hold.
inline constexpr std::size_t kMaxCMapCodes = std::size_t{1} << 18;

// Values the entries of one ToUnicode CMap may write in all, rewrites
// included, so that overlapping full ranges cannot keep the parser busy.
inline constexpr std::size_t kMaxCMapWrittenValues = std::size_t{1} << 22;

// Codespace ranges kept from one CMap; real CMaps declare a handful.
inline constexpr std::size_t kMaxCodespaceRanges = 4096;

// Entries of built-in CMaps that one document's fonts may copy into Unicode
// maps of their own (a ToUnicode stream that uses a built-in CMap and adds
// entries), about thirty copies of Identity-H; fonts beyond keep their own
// entries alone.
inline constexpr std::size_t kMaxCopiedBuiltinCMapEntries = std::size_t{1} << 21;

// Decoded font program bytes one document keeps, so that fonts sharing a
// program load it once; programs beyond are decoded for each use.
inline constexpr std::size_t kMaxCachedFontProgramBytes = std::size_t{256} << 20;

// Glyphs of one font program loaded to find where a mark's ink lies; further
// marks are placed by their origin.
inline constexpr std::size_t kMaxGlyphInkLoads = 256;
// Faces a thread keeps open over font programs whose glyphs it measures when
// they are first shown; each keeps its program's bytes.
inline constexpr std::size_t kThreadProgramFaces = 4;

// Font program bytes the process-wide cache of glyph tables keeps to compare
// programs with; once reached, tables of further programs are built for each
// call and not kept.
inline constexpr std::size_t kMaxFreetypeCacheProgramBytes = std::size_t{256} << 20;

// Deepest explicit embedding level of the bidirectional algorithm (UAX #9's
// max_depth); deeper embeddings are ignored. It also bounds the recursion of
// the explicit-levels step: one frame per open embedding.
inline constexpr int kMaxBidiEmbeddingLevel = 125;

// Colour components one colour space may take: the DeviceN limit of ISO
// 32000-1 (annex C); ICC profiles have 1 to 4. A space that claims more is
// not used, so no vector is ever sized from a file-given count.
inline constexpr int kMaxColorComponents = 32;

// Deepest nesting level at which a colour space or tint transform is still
// read (levels 0 to 10): names that refer to other entries, references,
// alternate and base spaces.
inline constexpr int kMaxColorSpaceDepth = 10;

// Glyphs of one marked-content sequence with replacement text kept until the
// sequence ends, to match the text against all of them; beyond, those kept
// are matched at once and the rest of the text waits for the next glyphs.
inline constexpr std::size_t kMaxPendingGlyphs = 4096;

// Functions one stitching function (type 3) joins; real ones join a few.
inline constexpr std::size_t kMaxStitchedFunctions = 256;

// PostScript calculator functions (type 4): items one program may hold,
// nesting of its { } blocks, and the depth of its operand stack (100, as in
// ISO 32000-1, annex C). Jumps go only forward, so the item count is also
// the budget of operations one evaluation runs.
inline constexpr std::size_t kMaxCalculatorOps = std::size_t{1} << 16;
inline constexpr int kMaxCalculatorNesting = 100;
inline constexpr std::size_t kMaxCalculatorStack = 100;

// Pixels of a JPEG image decoded for an image block (an A4 page scanned at
// 800 dpi); its header is checked before anything is decoded.
inline constexpr std::uint64_t kMaxImageBlockPixels = std::uint64_t{1} << 26;

// Scans read from one progressive JPEG: each is a pass over the whole image,
// and real files have about ten.
inline constexpr int kMaxJpegScans = 1000;

// Bytes of one pixel row handed to the PNG encoder: it sums up to 128 per
// byte of a row in an int when it picks the row filter.
inline constexpr std::uint64_t kMaxPngRowBytes = std::uint64_t{1} << 24;

// Filtered bytes of one PNG image: the encoder sizes its buffers in int.
inline constexpr std::uint64_t kMaxPngImageBytes = std::uint64_t{1} << 30;

// Output inflated to find where the Flate data of one inline image ends.
// Inline images are meant to be small (ISO 32000-1, 8.9.7, suggests 4 KB);
// data that inflates to more is ended by its "EI" keyword alone.
inline constexpr std::uint64_t kMaxInlineImageInflatedBytes = std::uint64_t{1} << 24;

// Work of one page run, its form runs included: content bytes run and codes
// shown. Each budget is its base plus kPageWorkPerByte for every byte of the
// distinct content streams the run reads (the page's own, and each form's at
// its first run), so every stream runs at least once whatever it holds; a
// form drawn over and over runs while the bytes last, and codes past the
// glyph budget are passed over. Real pages spend a few percent of either.
// A page's /Contents that lists a stream again adds it again while the
// joined content stays within the bytes budget of its distinct streams.
// A run costs at least kPageWorkPerRunBytes, its setup, times its depth of
// forms (the page and the forms it draws count 1, theirs 2, and so on): a
// page that draws a small form 100,000 times runs every one, while a form
// that draws itself twice, 32 levels deep, stops after some 5,000 runs
// instead of 2^32.
inline constexpr std::uint64_t kPageWorkBaseBytes = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kPageWorkBaseGlyphs = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kPageWorkPerByte = 4;
inline constexpr std::uint64_t kPageWorkPerRunBytes = 256;

// Levels of form XObjects collected below a page, for the form and the image
// maps: the interpreter runs forms down to depth 32, so 33 levels hold every
// form it can run; deeper forms are left out.
inline constexpr int kMaxXObjectNesting = 33;

// XObjects of one resources dictionary read to guess the work of the pages
// that use it, before pages are handed to workers; the rest are counted.
inline constexpr std::size_t kMaxXObjectsWeighed = 64;

// Font and colour-space map entries that the form records of one document may
// hold in all: this many plus one per input byte. Each record carries its own
// copy of the colour-space maps of the resources that name it, and of their
// fonts when its own resources name fonts too, so the cost is forms times
// entries, and a few kilobytes of resources can name thousands of each; real
// files use a few percent of the budget. An entry takes about 200 bytes.
// Forms past the budget are left out.
inline constexpr std::size_t kFormRecordMapEntries = std::size_t{1} << 20;

// Bytes of the image records that the image maps of one document may list
// under the names of forms: this many plus 16 per input byte. A form is listed
// under every name that reaches it, so a form that names the next one twice,
// 33 levels deep, would list its images 2^33 times; real files list a few
// images inside forms a few times. A record takes about 200 bytes and its
// name. Records past the budget are left out.
inline constexpr std::size_t kImageMapFormBytes = std::size_t{1} << 25;

// Content that the copies of forms, patterns and groups made for one redacted
// page may hold in all: this many bytes plus this many per input byte. A form
// drawn at many places gets a copy for each place that loses glyphs, and
// real pages make a few; a page past the budget is not redacted.
inline constexpr std::uint64_t kRedactionCopyBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kRedactionCopyBytesPerInputByte = 8;

// What redaction follows to tell whether a glyph a tiling pattern's cell
// loses is also shown whole outside the zones (past any of these the answer
// is no, and the pattern's copy is painted everywhere): glyphs listed per
// pattern, points of one path and paths of one clip followed, copies of a
// glyph tried per painted path, and edge and zone tests per page.
inline constexpr std::size_t kMaxListedPatternGlyphs = 4096;
inline constexpr std::size_t kMaxFollowedPathPoints = 4096;
inline constexpr std::size_t kMaxFollowedClipPaths = 64;
inline constexpr int kPatternCopiesTriedPerAxis = 8;
inline constexpr std::uint64_t kPatternShownChecks = std::uint64_t{1} << 24;

}  // namespace TolExtract::limits
