// One open PDF: its bytes, cross-reference map, object cache and page list,
// and the slots where the layers above keep their per-document caches.
#pragma once

#include <array>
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

  // Maps path; on failure address() is null and error() says why. A regular
  // file that cannot be mapped keeps its descriptor open for reading; a path
  // that names no readable regular file has none, and error() gives the
  // system's reason ("No such file or directory", "Is a directory").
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

// A page's boxes with their corners in order (x0 <= x1, y0 <= y1), the crop
// box within the media box, and /Rotate as written.
struct PageGeometry {
  Rect media_box{0, 0, 595, 842};
  Rect crop_box{0, 0, 595, 842};
  int rotate = 0;  // as written
};

class TolPdfDocument {
 public:
  // Null only when the path can be neither mapped nor read; error, when not
  // null, then says why.
  static std::shared_ptr<TolPdfDocument> open(const std::string& path, std::string* error = nullptr);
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
  static std::vector<int> parse_int_array_after_key(std::string_view text, std::string_view key);

  // --- Objects ------------------------------------------------------------------
  TolPdfObject read_obj(int id);
  TolPdfObject read_obj_from_offset(int id, std::uint64_t offset);
  // Every "N G obj" header of the file, earlier revisions' copies included,
  // as (number, offset of the header) in file order; each object is passed
  // over whole, so headers inside stream data do not count. Scans the file.
  std::vector<std::pair<int, std::uint64_t>> object_definitions();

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
  // The page's content streams decoded and joined, each as often as
  // /Contents lists it; whole, when given, is set false when some stream
  // could not be decoded whole (its raw bytes, or what decoding gave, stand
  // in for it) or the repeats passed the page's work budget. part_ends,
  // when given, receives where each listed stream's part of the result ends.
  std::vector<std::uint8_t> get_page_content(int index, bool* whole = nullptr,
                                             std::vector<std::size_t>* part_ends = nullptr);
  // Object numbers of the streams that get_page_content joins, in order,
  // repeats included.
  std::vector<int> get_page_content_stream_ids(int index);
  PageGeometry get_page_geometry(int index);
  // The page's resources dictionary text, its own or the nearest ancestor's
  // (a referenced dictionary or one written inline); empty when none.
  std::string get_page_resources(int index);
  // The same text as the document keeps it: pages that inherit one node's
  // resources get the same pointer. Null when none.
  std::shared_ptr<const std::string> get_page_resources_shared(int index);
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
  // The catalog's object number: the one the cross-reference data gave, else
  // the /Root of the last trailer, else the first /Root of the file; the
  // answer is kept.
  int catalog_id();

  // --- What the document read ------------------------------------------------------
  // Object number of the page at index, or 0 for an index that is not a page.
  int page_object_id(std::size_t index) const {
    return index < page_ids.size() ? page_ids[index] : 0;
  }
  // Object numbers of the pages, in page order.
  const std::vector<int>& page_object_ids() const { return page_ids; }
  // Object numbers of the content streams that stand in for pages when the
  // file has no page tree.
  const std::vector<int>& fallback_page_object_ids() const { return fallback_page_ids; }
  // Object number of the catalog, or 0 or below when none was found.
  int root_id() const { return root; }
  // The trailer or cross-reference stream dictionary names /Encrypt.
  bool is_encrypted() const { return encrypted; }
  // Object number -> byte offset of every object that has a place of its own.
  const std::map<int, std::uint64_t>& xref_entries() const { return xref_map; }
  // Every object number the cross-reference data lists, in the map or as a
  // member of an object stream, ascending.
  std::vector<int> object_numbers();
  // Numbers of the objects that reading every page meets: each page of the
  // page list (fallback pages included), the objects named in roots_text,
  // and every object that what is reached names, a page's parents and what
  // they give it included; only objects that read. texts stands in for
  // objects an update replaces (a stream's dictionary alone). A /Length
  // value is not followed: it names a number, which a writer may write in
  // its place.
  std::unordered_set<int> objects_reached(std::string_view roots_text = {},
                                          const std::unordered_map<int, std::string>& texts = {});
  // A classic table calls the object free while an older section places it
  // at an offset, where it is read all the same. (The free entries that a
  // hybrid file's table gives the members of its object streams do not
  // count.)
  bool freed_by_newer_table(int number) const {
    return listed_free_.count(number) != 0 && xref_map.count(number) != 0;
  }

  // State that a layer above keeps for this document (its caches, under a
  // lock of its own), one object per type: default-constructed on the
  // type's first use and kept as long as the document. A state's
  // constructor must not ask for another state.
  template <class State>
  State& layer_state() {
    for (const StateSlot* slot = states_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next.get())
      if (slot->key == &state_key<State>) return *static_cast<State*>(slot->state.get());
    return *static_cast<State*>(
        add_state(&state_key<State>, []() -> std::shared_ptr<void> { return std::make_shared<State>(); }));
  }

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
  // its header, where reading it finds it: the map's, or the header scan's
  // where the map's is wrong, and, when some offset of the map is wrong,
  // the scan's for the objects that a table calls free.
  std::map<int, std::uint64_t> object_offsets();

 private:
  friend struct TolPdfDocumentInternals;  // white-box tests

  // The input: a mapping of the file, or an owned copy. Shared, so that stream
  // views into it stay valid after the document is gone.
  std::shared_ptr<const MappedFile> file;
  std::shared_ptr<const std::vector<std::uint8_t>> own_bytes;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;

  std::map<int, std::uint64_t> xref_map;
  // Numbers that a classic table lists as free and no entry places.
  std::set<int> listed_free_;
  int root = 0;
  std::vector<int> page_ids;
  std::vector<int> fallback_page_ids;
  std::map<int, TolObjectStream> object_streams;
  std::map<int, std::pair<int, int>> objstm_index;
  // Objects read, shared (a lookup copies one outside the lock), numbers
  // that no location yields and the inherited attributes of page-tree nodes,
  // in shards by object number, so that workers reading different objects
  // seldom meet on one lock. A shard's lock is held only around its lookups
  // and inserts, and no other lock is taken while it is held.
  struct NodeAttributes;
  struct ObjectShard {
    std::mutex lock;
    std::unordered_map<int, std::shared_ptr<const TolPdfObject>> objects;
    std::unordered_set<int> absent;
    std::unordered_map<int, std::shared_ptr<const NodeAttributes>> nodes;
  };
  static constexpr std::size_t kObjectShards = 16;
  std::array<ObjectShard, kObjectShards> object_shards_;
  ObjectShard& object_shard(int id) { return object_shards_[static_cast<std::uint32_t>(id) % kObjectShards]; }
  void keep_shared(int id, std::shared_ptr<const TolPdfObject> obj);
  // Forgets every object read, every number found absent and, with nodes,
  // every node's attributes.
  void forget_cached_objects(bool nodes);
  bool encrypted = false;

  // Guards object_streams and objstm_index; never held while reading or
  // decoding. A layer's lock is taken before it.
  std::recursive_mutex objstm_lock;

  // The layers' states, newest first; a slot never changes once published
  // in states_. Added under state_lock_, read without it.
  template <class State>
  static constexpr char state_key = 0;  // its address names State
  struct StateSlot {
    const void* key = nullptr;
    std::shared_ptr<void> state;
    std::unique_ptr<const StateSlot> next;
  };
  std::mutex state_lock_;
  std::unique_ptr<const StateSlot> state_slots_;
  std::atomic<const StateSlot*> states_{nullptr};
  // The state under key, made by make when there is none yet.
  void* add_state(const void* key, std::shared_ptr<void> (*make)());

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
  // A classic table calls the object free; an entry that places it wins.
  void record_free(int number);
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
  TolPdfObject read_structure_obj(int id, bool keep = true);
  // read_obj, keeping what it read in the object cache only when keep is set.
  TolPdfObject read_object(int id, bool keep);
  // Puts an object read without keeping into the cache, unless one is there.
  void keep_object(const TolPdfObject& obj);
  void number_inline_kids(int node, std::string_view node_dict);
  // Counts bytes against the budget of the token walks over objects' text.
  void spend_object_walk(std::size_t bytes);
  // The object from its location; definitive is false when a read in
  // progress on this thread kept it from being found.
  TolPdfObject locate_object(int id, bool& definitive);
  TolPdfObject read_at_verified_offset(int id, std::uint64_t offset);
  // An object that a table calls free, where the header scan finds it, when
  // the map's offsets are not all right; nothing otherwise.
  TolPdfObject read_unlisted(int id);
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
  // Object streams that cannot be decoded or list no members, under objstm_lock.
  std::set<int> failed_object_streams_;
};

}  // namespace TolExtract
