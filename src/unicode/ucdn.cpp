// Unicode property queries over the generated tables.
#include "unicode/ucdn.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// One row of properties, which many code points can share. The three-stage index in record_of
// picks the row, and each ucdn_get_* query returns one field unchanged, so the values follow the
// enums in ucdn.h.
struct UcdRecord {
  std::uint8_t category;
  std::uint8_t combining;
  std::uint8_t bidi_class;
  std::uint8_t east_asian_width;
  std::uint8_t script;
  std::uint8_t linebreak_class;
};

// ucdn_compose binary-searches this table, so it must stay sorted by first and then by second.
struct UcdComposition {
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t composite;
};

// Codes are 16-bit, so only code points below U+10000 can have a mirror here; find_entry needs the
// table sorted by code.
struct UcdMirror {
  std::uint16_t code;
  std::uint16_t mirror;
};

// Kept sorted by code for find_entry; type holds one of the UCDN_BIDI_PAIRED_BRACKET_TYPE_*
// values.
struct UcdBracket {
  std::uint16_t code;
  std::uint16_t pair;
  std::uint8_t type;
};

#include "unicode/generated/unicode_data.inc"

// Code points at or above this limit get entry 0 of each table.
constexpr std::uint32_t kCodePointLimit = 0x110000;

const UcdRecord& record_of(std::uint32_t code) {
  if (code >= kCodePointLimit) return kUcdRecords[0];
  // Each stage-1 entry covers 256 code points, split into 32 runs of 8. For U+0041, code >> 8 is
  // 0, the run slot is (0x41 >> 3) & 31 = 8, and the final slot is 0x41 & 7 = 1.
  const unsigned block = kPropertyStage1[code >> 8];
  const unsigned run = kPropertyStage2[(block << 5) + ((code >> 3) & 31)];
  return kUcdRecords[kPropertyStage3[(run << 3) + (code & 7)]];
}

// The header of the code point's decomposition mapping, followed by its UTF-16
// units; the header is 0 when there is none.
const std::uint16_t* decomposition_of(std::uint32_t code) {
  if (code >= kCodePointLimit) return &kDecompositionData[0];
  // The same three-stage scheme with 1024 code points a block and 64 runs of 16.
  const unsigned block = kDecompositionStage1[code >> 10];
  const unsigned run = kDecompositionStage2[(block << 6) + ((code >> 4) & 63)];
  return &kDecompositionData[kDecompositionStage3[(run << 4) + (code & 15)]];
}

// Decodes the mapping after header into out; returns its length in code points.
int decode_mapping(const std::uint16_t* header, std::uint32_t* out) {
  // The high byte of the header is the length in code points, which may be smaller than the number
  // of UTF-16 units that follow. out must have room for that length.
  const int length = header[0] >> 8;
  const std::uint16_t* unit = header + 1;
  for (int i = 0; i < length; ++i) {
    std::uint32_t value = *unit++;
    // A high surrogate takes the next unit as its low half: 0xD83D followed by 0xDE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (value >= 0xD800 && value < 0xDC00) value = 0x10000 + ((value - 0xD800) << 10) + (*unit++ - 0xDC00);
    out[i] = value;
  }
  return length;
}

// Hangul syllable arithmetic (Unicode 16.0 section 3.12).
constexpr std::uint32_t kSyllableBase = 0xAC00;
constexpr std::uint32_t kLeadingBase = 0x1100;
constexpr std::uint32_t kVowelBase = 0x1161;
constexpr std::uint32_t kTrailingBase = 0x11A7;
constexpr std::uint32_t kLeadingCount = 19;
constexpr std::uint32_t kVowelCount = 21;
constexpr std::uint32_t kTrailingCount = 28;
constexpr std::uint32_t kSyllablesPerLeading = kVowelCount * kTrailingCount;  // 588
constexpr std::uint32_t kSyllableCount = kLeadingCount * kSyllablesPerLeading;  // 11172

template <typename Entry>
const Entry* find_entry(const Entry* begin, const Entry* end, std::uint32_t code) {
  // Finds the first entry whose code is not below code; this is a hit only when that code is
  // equal.
  const Entry* it = std::lower_bound(begin, end, code, [](const Entry& e, std::uint32_t c) { return e.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

}  // namespace

extern "C" {

const char* ucdn_get_unicode_version(void) { return kUnicodeVersion; }

int ucdn_get_general_category(std::uint32_t code) { return record_of(code).category; }
int ucdn_get_combining_class(std::uint32_t code) { return record_of(code).combining; }
int ucdn_get_bidi_class(std::uint32_t code) { return record_of(code).bidi_class; }
int ucdn_get_east_asian_width(std::uint32_t code) { return record_of(code).east_asian_width; }
int ucdn_get_script(std::uint32_t code) { return record_of(code).script; }
int ucdn_get_linebreak_class(std::uint32_t code) { return record_of(code).linebreak_class; }

int ucdn_get_resolved_linebreak_class(std::uint32_t code) {
  const UcdRecord& record = record_of(code);
  switch (record.linebreak_class) {
    case UCDN_LINEBREAK_CLASS_AI:
    case UCDN_LINEBREAK_CLASS_SG:
    case UCDN_LINEBREAK_CLASS_XX:
      return UCDN_LINEBREAK_CLASS_AL;
    case UCDN_LINEBREAK_CLASS_SA:
      // For SA characters the answer depends on the general category: marks become CM and
      // everything else becomes AL.
      return record.category == UCDN_GENERAL_CATEGORY_MN || record.category == UCDN_GENERAL_CATEGORY_MC
                 ? UCDN_LINEBREAK_CLASS_CM
                 : UCDN_LINEBREAK_CLASS_AL;
    case UCDN_LINEBREAK_CLASS_CJ:
      return UCDN_LINEBREAK_CLASS_NS;
    case UCDN_LINEBREAK_CLASS_CB:
      return UCDN_LINEBREAK_CLASS_B2;
    case UCDN_LINEBREAK_CLASS_NL:
      return UCDN_LINEBREAK_CLASS_BK;
    default:
      return record.linebreak_class;
  }
}

std::uint32_t ucdn_mirror(std::uint32_t code) {
  const UcdMirror* entry = find_entry(std::begin(kMirrors), std::end(kMirrors), code);
  return entry ? entry->mirror : code;
}

int ucdn_get_mirrored(std::uint32_t code) { return ucdn_mirror(code) != code ? 1 : 0; }

std::uint32_t ucdn_paired_bracket(std::uint32_t code) {
  const UcdBracket* entry = find_entry(std::begin(kBrackets), std::end(kBrackets), code);
  return entry ? entry->pair : code;
}

int ucdn_paired_bracket_type(std::uint32_t code) {
  const UcdBracket* entry = find_entry(std::begin(kBrackets), std::end(kBrackets), code);
  return entry ? int{entry->type} : int{UCDN_BIDI_PAIRED_BRACKET_TYPE_NONE};
}

int ucdn_decompose(std::uint32_t code, std::uint32_t* a, std::uint32_t* b) {
  if (code >= kSyllableBase && code < kSyllableBase + kSyllableCount) {
    const std::uint32_t index = code - kSyllableBase;
    // A nonzero trailing index means an LVT syllable, which splits into its LV syllable and a
    // trailing jamo. For U+AC01, index 1 gives a = U+AC00 and b = U+11A8. U+AC00 splits into
    // U+1100 and U+1161.
    if (index % kTrailingCount != 0) {
      *a = code - index % kTrailingCount;
      *b = kTrailingBase + index % kTrailingCount;
    } else {
      *a = kLeadingBase + index / kSyllablesPerLeading;
      *b = kVowelBase + index % kSyllablesPerLeading / kTrailingCount;
    }
    return 1;
  }
  const std::uint16_t* header = decomposition_of(code);
  const int length = header[0] >> 8;
  // Canonical mappings have one or two code points.
  if ((header[0] & 0xFF) != 0 || length < 1 || length > 2) return 0;
  std::uint32_t parts[2] = {0, 0};
  decode_mapping(header, parts);
  *a = parts[0];
  *b = parts[1];
  return 1;
}

int ucdn_compat_decompose(std::uint32_t code, std::uint32_t* decomposed) {
  // Copies the whole mapping whatever its kind; decomposed must hold its length.
  return decode_mapping(decomposition_of(code), decomposed);
}

int ucdn_compose(std::uint32_t* code, std::uint32_t a, std::uint32_t b) {
  // For an L and a V jamo: U+1101 with U+1162 gives U+AC00 + (1 × 21 + 1) × 28 = U+AC68.
  if (a >= kLeadingBase && a < kLeadingBase + kLeadingCount && b >= kVowelBase && b < kVowelBase + kVowelCount) {
    *code = kSyllableBase + ((a - kLeadingBase) * kVowelCount + (b - kVowelBase)) * kTrailingCount;
    return 1;
  }
  // Only an LV syllable, whose trailing index is 0, takes a trailing jamo. U+11A7 itself is left
  // out, so U+AC00 with U+11A8 gives U+AC01.
  if (a >= kSyllableBase && a < kSyllableBase + kSyllableCount && (a - kSyllableBase) % kTrailingCount == 0 &&
      b > kTrailingBase && b < kTrailingBase + kTrailingCount) {
    *code = a + (b - kTrailingBase);
    return 1;
  }
  const UcdComposition* end = std::end(kCompositions);
  // Searches on the pair (first, second) by passing a as the value and capturing b, which matches
  // the table's sort order.
  const UcdComposition* it = std::lower_bound(std::begin(kCompositions), end, a, [b](const UcdComposition& e,
                                                                                   std::uint32_t first) {
    return e.first < first || (e.first == first && e.second < b);
  });
  if (it == end || it->first != a || it->second != b) return 0;
  *code = it->composite;
  return 1;
}

}  // extern "C"
