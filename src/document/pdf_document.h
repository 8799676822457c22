// One open PDF: its bytes, cross-reference map, object cache, page list and
// the per-document caches that the font and resource readers fill.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/resource_types.h"
#include "document/shared_bytes.h"

namespace TolExtract {

// Read-only private mapping of one file. Movable, not copyable.
//
// The mapping is guarded: when the file is shortened on disk while mapped, a
// read of the lost pages would raise SIGBUS. A process-wide handler puts zero
// pages in their place instead and marks the mapping, so the read goes on and
// bytes_lost() tells the owner that its input is gone.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // Maps path; on failure address() is null and error() says why.
  static MappedFile map(const std::string& path);

  const std::uint8_t* address() const { return address_; }
  std::uint64_t length() const { return length_; }
  const std::string& error() const { return error_; }
  int descriptor() const { return descriptor_; }
  // True once a read hit pages that the file no longer has.
  bool bytes_lost() const;

 private:
  void release();

  const std::uint8_t* address_ = nullptr;
  std::uint64_t length_ = 0;
  std::string error_;
  int descriptor_ = -1;
  int guard_slot_ = -1;
};

// One object as text.
struct TolPdfObject {
  int id = 0;
  int gen = 0;
  std::string dict;  // "<<" .. matching ">>", or empty
  // Text between "obj" and "endobj"; for a stream object only the text before
  // the data (the dictionary and the "stream" keyword).
  std::string body;
  TolSharedBytes stream;  // raw, still encoded; shares the document's bytes
  bool has_stream = false;

  bool empty() const;
};

struct TolObjectStream {
  int first = 0;
  std::vector<std::pair<int, int>> members;  // (object number, offset) in header order
  std::vector<std::uint8_t> data;            // decoded
  std::vector<int> sorted_offsets;           // member offsets, ascending: where each member ends
};

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PageGeometry {
  Rect media_box{0, 0, 595, 842};
  Rect crop_box{0, 0, 595, 842};
  int rotate = 0;  // as written
};

class TolPdfDocument {
 public:
  // Null only when the path can be neither mapped nor read.
  static std::shared_ptr<TolPdfDocument> open(const std::string& path);
  // Never null.
  static std::shared_ptr<TolPdfDocument> open_from_memory(std::span<const std::uint8_t> bytes);

  TolPdfDocument() = default;
  TolPdfDocument(const TolPdfDocument&) = delete;
  TolPdfDocument& operator=(const TolPdfDocument&) = delete;

  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
  }
  // True when the mapped file was shortened on disk and a read found its lost
  // bytes (they read as zeros): results computed since may be wrong.
  bool input_lost() const { return file && file->bytes_lost(); }

  // --- Dictionary-text helpers that read objects -----------------------------
  static int parse_ref_id_after_key(std::string_view text, std::string_view key);
  std::vector<int> parse_ref_array_after_key(std::string_view text, std::string_view key);

  // --- Cross-reference data ---------------------------------------------------
  void parse_xref();
  void build_objstm_index();
  static std::vector<int> parse_int_array_after_key(std::string_view text, std::string_view key);

  // --- Objects ------------------------------------------------------------------
  TolPdfObject read_obj(int id);
  TolPdfObject read_obj_from_offset(int id, std::uint64_t offset);
  // Every "N G obj" header of the file, earlier revisions' copies included,
  // as (number, offset of the header) in file order; each object is passed
  // over whole, so headers inside stream data do not count. Scans the file.
  std::vector<std::pair<int, std::uint64_t>> object_definitions();
  TolPdfObject read_obj_from_objstm(int id);
  void load_objstm(int stream_id);

  static bool has_flate_filter(std::string_view dict);

  // --- Pages ----------------------------------------------------------------------
  void find_pages();
  void collect_page_nodes(int id);
  // The pages the header scan finds, for a file whose page tree gives none.
  void find_pages_by_scan();
  static bool is_page_object(std::string_view dict);
  void build_fallback_pages_from_streams();
  static bool looks_like_text_content_stream(std::span<const std::uint8_t> bytes);
  std::size_t count_pages() const;
  // The page's content streams decoded and joined; whole, when given, is set
  // false when some stream could not be decoded whole (its raw bytes, or
  // what decoding gave, stand in for it).
  std::vector<std::uint8_t> get_page_content(int index, bool* whole = nullptr);
  // Object numbers of the streams that get_page_content joins, in order.
  std::vector<int> get_page_content_stream_ids(int index);
  PageGeometry get_page_geometry(int index);
  // The page's resources dictionary text, its own or the nearest ancestor's
  // (a referenced dictionary or one written inline); empty when none.
  std::string get_page_resources(int index);
  void clear_page_cache();

  // --- Incremental updates ------------------------------------------------------
  // A call whose arguments cannot be written as given (a text that does not
  // define its object, one number twice, a replaced stream that is not a
  // stream or is a page of the same call) writes nothing and, when error is
  // not null, says why.
  std::vector<std::uint8_t> save_incremental_update(const std::map<int, std::string>& changed_objects,
                                                    const std::map<int, std::string>& new_objects,
                                                    std::string* error = nullptr);
  std::vector<std::uint8_t> save_multiple_pages_content_incremental_to_bytes(
      const std::map<int, std::vector<std::uint8_t>>& page_contents,
      const std::map<int, std::vector<std::uint8_t>>& replaced_streams, std::string* error = nullptr);
  bool save_multiple_pages_content_incremental(
      const std::map<int, std::vector<std::uint8_t>>& page_contents, const std::string& output_path,
      const std::map<int, std::vector<std::uint8_t>>& replaced_streams, std::string* error = nullptr);
  bool save_page_content_incremental(int page_index, const std::vector<std::uint8_t>& content,
                                     const std::string& output_path);
  // The highest object number in use: first_unused_object_number() less one,
  // at most INT_MAX.
  int get_max_obj_id();
  // The first object number above every number the file uses or used: every
  // /Size of every section read, every cross-reference stream, every object
  // the tables or the header scan find, the pages and the catalog.
  std::int64_t first_unused_object_number();
  // The first of count new object numbers for an update; none (and error
  // says why) when the update's /Size would not fit in 31 bits.
  std::optional<int> new_object_numbers(std::int64_t count, std::string* error = nullptr);

  // --- Fonts ------------------------------------------------------------------------
  PageFontUnicodeMap get_page_font_unicode_map(int page_index);
  PageFontWidthMap get_page_font_width_map(int page_index);
  PageFontCodeBytesMap get_page_font_code_bytes_map(int page_index);
  PageFontCodeSpaceMap get_page_font_codespace_map(int page_index);
  PageFontMatrixMap get_page_font_matrix_map(int page_index);
  PageFontVerticalMetricsMap get_page_font_vertical_metrics_map(int page_index);
  PageFontW2Map get_page_font_w2_map(int page_index);
  PageFontNameToId get_page_font_name_to_id(int page_index);

  bool resolve_type0_descendant_font(const TolPdfObject& font, TolPdfObject& out);
  bool resolve_font_descriptor_dict(const TolPdfObject& font, std::string& out);
  static bool is_type0_font_dict(std::string_view dict_text);
  // /CIDToGIDMap of a Type0 font's first descendant.
  CidToGidMap load_cid_to_gid_map(const TolPdfObject& font);

  // --- Unicode from font programs -------------------------------------------------
  // Raw bytes of the font's /FontFile2, /FontFile3 or /FontFile stream (of the
  // descendant for a Type0 font); empty when there is none.
  std::vector<std::uint8_t> get_embedded_font_stream(int font_id);
  // Fills the codes of unicode that have no value, or U+FFFD first, from the
  // font program's charmaps and glyph names; glyph_names are the /Differences
  // names by code.
  void fill_missing_unicode_from_freetype(const TolPdfObject& font, TolUnicodeMap& unicode,
                                          const std::map<int, std::string>& glyph_names);
  // The cached Unicode map of a font, or null.
  TolUnicodeMapPtr get_font_unicode_map_by_id(int font_id);
  // Applies the symbolic-font codes again to a cached Unicode map and caches
  // the result in its place; false when no map is cached.
  bool patch_font_unicode_map_lazily(int font_id);

  // --- Colour spaces ---------------------------------------------------------------
  // Resource name -> colour space of the page's /ColorSpace resources; empty
  // for a page without them or an index that is not in the page list.
  TolColorSpaceMap get_page_color_space_map(int page_index);

  // --- Form and image XObjects -----------------------------------------------------
  // The page's forms and images by resource name, shared and read-only (the
  // content interpreter defines the records); never null, empty for an index
  // that is not in the page list.
  TolFormXObjectMapPtr get_page_form_xobject_map(int page_index);
  TolImageXObjectMapPtr get_page_image_xobject_map(int page_index);

  // --- Members ------------------------------------------------------------------------
  // The input: a mapping of the file, or an owned copy. Shared, so that stream
  // views into it stay valid after the document is gone.
  std::shared_ptr<const MappedFile> file;
  std::shared_ptr<const std::vector<std::uint8_t>> own_bytes;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;

  std::map<int, std::uint64_t> xref_map;
  int root = 0;
  std::vector<int> page_ids;
  std::vector<int> fallback_page_ids;
  std::map<int, TolObjectStream> object_streams;
  std::map<int, std::pair<int, int>> objstm_index;
  std::map<int, TolPdfObject> object_cache;
  bool encrypted = false;

  std::unordered_map<int, TolUnicodeMapPtr> font_unicode_cache;
  std::unordered_map<int, TolWidthMapPtr> font_width_cache;
  std::unordered_map<int, int> font_code_bytes_cache;
  std::unordered_map<int, TolCodeSpaceListPtr> font_codespace_cache;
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

  std::unordered_map<int, std::shared_ptr<const std::vector<std::uint8_t>>> xobject_stream_cache;
  // Streams of that cache that could not be decoded whole.
  std::unordered_set<int> xobject_streams_not_whole;
  std::unordered_map<int, TolFormXObjectMapPtr> form_map_by_page;
  std::unordered_map<std::string, TolFormXObjectMapPtr> form_map_by_resources;
  std::unordered_map<int, TolImageXObjectMapPtr> image_map_by_page;
  std::unordered_map<std::string, TolImageXObjectMapPtr> image_map_by_resources;
  // Font and colour-space map entries that the document's form records hold.
  std::size_t form_record_map_entries = 0;
  // Bytes of the image records that image maps list under form names.
  std::size_t image_map_form_bytes = 0;
  // Parsed /ColorSpace dictionaries by their text; colour spaces given as
  // objects by (object number, nesting depth at which they were read; -1 for
  // ICC profile streams, which read the same at any depth), only those that
  // name no other entry of their dictionary; tint transforms given as objects
  // by (object number, inputs, outputs).
  std::unordered_map<std::string, TolColorSpaceMapPtr> color_space_map_by_dict;
  std::map<std::pair<int, int>, TolColorSpacePtr> color_space_by_object;
  std::map<std::tuple<int, int, int>, PdfFunctionPtr> tint_function_by_object;

  // Guards object_cache and every font, colour-space and XObject cache; held
  // for the whole of each per-page getter. Order: object_lock before
  // objstm_lock.
  std::recursive_mutex object_lock;
  // Guards object_streams and objstm_index; never held while reading or decoding.
  std::recursive_mutex objstm_lock;

 // --- How the cross-reference data was read ------------------------------------------
  // Where the file's offsets count from: 0, or where "%PDF-" begins when
  // bytes come before it.
  std::uint64_t offset_base() const { return offset_base_; }
  // True when the cross-reference data gave no usable entry and the map was
  // rebuilt by scanning the file for object headers.
  bool xref_rebuilt() const { return xref_rebuilt_; }
  // The trailer dictionary that the header scan found (the last trailer or
  // cross-reference stream dictionary of the file); empty unless rebuilt.
  const std::string& rebuilt_trailer() const { return rebuilt_trailer_; }
  // True when every offset of the map leads to the header of its object.
  bool xref_offsets_valid();
  // The offset, as the file writes it, of the cross-reference section read
  // as the newest: where an update's /Prev points. -1 when the map was
  // rebuilt.
  std::int64_t newest_section() const { return newest_section_; }
  // Kids written as dictionaries inside /Kids read as objects of their own,
  // numbered above every object of the file; the object that held them
  // reads with references in their place. Holder -> the kids' numbers, in
  // order. An update that writes a holder or one of its kids writes all of
  // them.
  const std::map<int, std::vector<int>>& inline_kids() const { return inline_kids_; }
  // Every object that has a place of its own in the file, with the offset of
  // its header: the map's, or the header scan's where the map's is wrong.
  std::map<int, std::uint64_t> object_offsets();

 private:
  // One object parsed at an offset: header tells whether "N G obj" parsed
  // there, end is where the object's text ends.
  struct ParsedObject {
    TolPdfObject obj;
    bool header = false;
    std::size_t end = 0;
  };
  struct HeaderScan;

  void finish_open();
  // Reads the section at start and every section it chains to; offsets in
  // the file count from base. False when an offset leads to no section.
  bool read_xref_chain(std::uint64_t start, std::uint64_t base);
  // Reads one section without scanning at or past limit; returns its
  // /XRefStm and /Prev offsets, in that order, sets scanned_end, and sets
  // usable when a section with its trailer was there.
  std::vector<std::int64_t> parse_xref_section(std::uint64_t offset, std::uint64_t base, std::size_t limit,
                                               std::size_t& scanned_end, bool& usable);
  void read_xref_stream_entries(const TolPdfObject& xref_stream, std::uint64_t base);
  // Object numbers up to highest have been used by some revision.
  void note_numbers_in_use(std::int64_t highest);
  // An entry of the newest section that lists the object wins, whichever
  // table it is in.
  void record_offset(int number, std::uint64_t offset);
  void record_member(int number, int stream_id, int index);
  struct NodeAttributes;
  std::shared_ptr<const NodeAttributes> node_attributes(int id);
  HeaderScan scan_object_headers();
  // True while this thread scans the file for object headers.
  bool scanning_headers() const;
  void rebuild_from_headers();
  void forget_objects_read();
  // The map again from the header scan, for tables that parse but lack what
  // the page tree needs.
  void rebuild_lying_tables();
  // The object number of the last object of the file that is a catalog with
  // /Pages, or -1.
  int find_catalog();
  // The header scan's offsets, made on first use when an offset of the map
  // turns out wrong.
  const std::map<int, std::uint64_t>& scanned_offsets();

  ParsedObject parse_object_at(int id, std::uint64_t offset, std::size_t limit);
  TolPdfObject read_structure_obj(int id);
  void number_inline_kids(int node, std::string_view node_dict);
  // Counts bytes against the budget of the token walks over objects' text.
  void spend_object_walk(std::size_t bytes);
  // The object from its location; definitive is false when a read in
  // progress on this thread kept it from being found.
  TolPdfObject locate_object(int id, bool& definitive);
  TolPdfObject read_at_verified_offset(int id, std::uint64_t offset);
  TolPdfObject read_member(int id, bool& definitive);
  // Loads the object stream; false when it cannot be loaded now but might be
  // later (it is being loaded on this thread).
  bool load_object_stream(int stream_id);
  std::size_t stream_data_end(int id, std::string_view dict, std::size_t start, std::size_t limit);
  // The storage that data points into.
  std::shared_ptr<const void> storage() const;
  std::vector<int> collect_content_stream_ids(const std::vector<int>& refs);

  // Bytes the token walks over objects' text may still cover; past it,
  // objects are bounded by plain keyword searches.
  std::atomic<std::size_t> object_walk_budget_{0};
  // The offset (as the file writes it) of the section read as the newest,
  // which an update chains to; -1 when the map did not come from sections.
  std::int64_t newest_section_ = -1;
  // The highest object number that the sections read name: every /Size less
  // one, and every cross-reference stream's own number.
  std::int64_t numbers_in_sections_ = 0;
  std::uint64_t header_offset_ = 0;
  std::uint64_t offset_base_ = 0;
  bool xref_rebuilt_ = false;
  std::string rebuilt_trailer_;
  std::once_flag scan_once_;
  std::map<int, std::uint64_t> scanned_offsets_;
  bool scan_saw_encryption_ = false;
  // The tables lack an object of the page tree that the file holds.
  bool structure_missing_ = false;
  std::map<int, std::vector<int>> inline_kids_;
  std::int64_t first_inline_number_ = 0;
  std::int64_t next_inline_number_ = 0;
  std::once_flag offsets_checked_once_;
  bool offsets_valid_ = true;
  // Inherited page attributes by page-tree node, under object_lock.
  std::unordered_map<int, std::shared_ptr<const NodeAttributes>> node_attributes_;
  // Objects that no location yields, under object_lock.
  std::unordered_set<int> absent_objects_;
  // Object streams that cannot be decoded or list no members, under objstm_lock.
  std::set<int> failed_object_streams_;
};

// Font name without a leading "/" and without a subset prefix "ABCDEF+".
std::string strip_subset_prefix(std::string_view name);
// Descriptor dictionary text of a font dictionary, direct or referenced.
bool resolve_font_descriptor(TolPdfDocument& doc, std::string_view dict_text, std::string& out);

}  // namespace TolExtract
