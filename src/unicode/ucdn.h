// Unicode Character Database 16.0.0: per-code-point property queries over
// tables compiled into the module. Code points above U+10FFFF answer as
// unassigned ones. Read-only data: safe from any thread.
#pragma once

#include <cstdint>

// General categories (ucdn_get_general_category).
enum : int {
  UCDN_GENERAL_CATEGORY_CC = 0,
  UCDN_GENERAL_CATEGORY_CF = 1,
  UCDN_GENERAL_CATEGORY_CN = 2,
  UCDN_GENERAL_CATEGORY_CO = 3,
  UCDN_GENERAL_CATEGORY_CS = 4,
  UCDN_GENERAL_CATEGORY_LL = 5,
  UCDN_GENERAL_CATEGORY_LM = 6,
  UCDN_GENERAL_CATEGORY_LO = 7,
  UCDN_GENERAL_CATEGORY_LT = 8,
  UCDN_GENERAL_CATEGORY_LU = 9,
  UCDN_GENERAL_CATEGORY_MC = 10,
  UCDN_GENERAL_CATEGORY_ME = 11,
  UCDN_GENERAL_CATEGORY_MN = 12,
  UCDN_GENERAL_CATEGORY_ND = 13,
  UCDN_GENERAL_CATEGORY_NL = 14,
  UCDN_GENERAL_CATEGORY_NO = 15,
  UCDN_GENERAL_CATEGORY_PC = 16,
  UCDN_GENERAL_CATEGORY_PD = 17,
  UCDN_GENERAL_CATEGORY_PE = 18,
  UCDN_GENERAL_CATEGORY_PF = 19,
  UCDN_GENERAL_CATEGORY_PI = 20,
  UCDN_GENERAL_CATEGORY_PO = 21,
  UCDN_GENERAL_CATEGORY_PS = 22,
  UCDN_GENERAL_CATEGORY_SC = 23,
  UCDN_GENERAL_CATEGORY_SK = 24,
  UCDN_GENERAL_CATEGORY_SM = 25,
  UCDN_GENERAL_CATEGORY_SO = 26,
  UCDN_GENERAL_CATEGORY_ZL = 27,
  UCDN_GENERAL_CATEGORY_ZP = 28,
  UCDN_GENERAL_CATEGORY_ZS = 29,
};

// Bidirectional classes (ucdn_get_bidi_class).
enum : int {
  UCDN_BIDI_CLASS_L = 0,
  UCDN_BIDI_CLASS_LRE = 1,
  UCDN_BIDI_CLASS_LRO = 2,
  UCDN_BIDI_CLASS_R = 3,
  UCDN_BIDI_CLASS_AL = 4,
  UCDN_BIDI_CLASS_RLE = 5,
  UCDN_BIDI_CLASS_RLO = 6,
  UCDN_BIDI_CLASS_PDF = 7,
  UCDN_BIDI_CLASS_EN = 8,
  UCDN_BIDI_CLASS_ES = 9,
  UCDN_BIDI_CLASS_ET = 10,
  UCDN_BIDI_CLASS_AN = 11,
  UCDN_BIDI_CLASS_CS = 12,
  UCDN_BIDI_CLASS_NSM = 13,
  UCDN_BIDI_CLASS_BN = 14,
  UCDN_BIDI_CLASS_B = 15,
  UCDN_BIDI_CLASS_S = 16,
  UCDN_BIDI_CLASS_WS = 17,
  UCDN_BIDI_CLASS_ON = 18,
  UCDN_BIDI_CLASS_LRI = 19,
  UCDN_BIDI_CLASS_RLI = 20,
  UCDN_BIDI_CLASS_FSI = 21,
  UCDN_BIDI_CLASS_PDI = 22,
};

// East Asian widths (ucdn_get_east_asian_width).
enum : int {
  UCDN_EAST_ASIAN_F = 0,
  UCDN_EAST_ASIAN_H = 1,
  UCDN_EAST_ASIAN_W = 2,
  UCDN_EAST_ASIAN_NA = 3,
  UCDN_EAST_ASIAN_A = 4,
  UCDN_EAST_ASIAN_N = 5,
};

// The scripts other code depends on (ucdn_get_script); every other script of
// Unicode 16.0.0 has its own number up to 170, listed in
// generated/unicode_data.inc.
enum : int {
  UCDN_SCRIPT_COMMON = 0,
  UCDN_SCRIPT_LATIN = 1,
  UCDN_SCRIPT_GREEK = 2,
  UCDN_SCRIPT_CYRILLIC = 3,
  UCDN_SCRIPT_ARMENIAN = 4,
  UCDN_SCRIPT_HEBREW = 5,
  UCDN_SCRIPT_ARABIC = 6,
  UCDN_SCRIPT_DEVANAGARI = 9,
  UCDN_SCRIPT_THAI = 19,
  UCDN_SCRIPT_HANGUL = 24,
  UCDN_SCRIPT_HIRAGANA = 32,
  UCDN_SCRIPT_KATAKANA = 33,
  UCDN_SCRIPT_HAN = 35,
  UCDN_SCRIPT_INHERITED = 40,
  UCDN_SCRIPT_UNKNOWN = 102,
};

// Line-break classes (ucdn_get_linebreak_class).
enum : int {
  UCDN_LINEBREAK_CLASS_OP = 0,
  UCDN_LINEBREAK_CLASS_CL = 1,
  UCDN_LINEBREAK_CLASS_CP = 2,
  UCDN_LINEBREAK_CLASS_QU = 3,
  UCDN_LINEBREAK_CLASS_GL = 4,
  UCDN_LINEBREAK_CLASS_NS = 5,
  UCDN_LINEBREAK_CLASS_EX = 6,
  UCDN_LINEBREAK_CLASS_SY = 7,
  UCDN_LINEBREAK_CLASS_IS = 8,
  UCDN_LINEBREAK_CLASS_PR = 9,
  UCDN_LINEBREAK_CLASS_PO = 10,
  UCDN_LINEBREAK_CLASS_NU = 11,
  UCDN_LINEBREAK_CLASS_AL = 12,
  UCDN_LINEBREAK_CLASS_HL = 13,
  UCDN_LINEBREAK_CLASS_ID = 14,
  UCDN_LINEBREAK_CLASS_IN = 15,
  UCDN_LINEBREAK_CLASS_HY = 16,
  UCDN_LINEBREAK_CLASS_BA = 17,
  UCDN_LINEBREAK_CLASS_BB = 18,
  UCDN_LINEBREAK_CLASS_B2 = 19,
  UCDN_LINEBREAK_CLASS_ZW = 20,
  UCDN_LINEBREAK_CLASS_CM = 21,
  UCDN_LINEBREAK_CLASS_WJ = 22,
  UCDN_LINEBREAK_CLASS_H2 = 23,
  UCDN_LINEBREAK_CLASS_H3 = 24,
  UCDN_LINEBREAK_CLASS_JL = 25,
  UCDN_LINEBREAK_CLASS_JV = 26,
  UCDN_LINEBREAK_CLASS_JT = 27,
  UCDN_LINEBREAK_CLASS_RI = 28,
  UCDN_LINEBREAK_CLASS_EB = 29,
  UCDN_LINEBREAK_CLASS_EM = 30,
  UCDN_LINEBREAK_CLASS_ZWJ = 31,
  UCDN_LINEBREAK_CLASS_AI = 32,
  UCDN_LINEBREAK_CLASS_BK = 33,
  UCDN_LINEBREAK_CLASS_CB = 34,
  UCDN_LINEBREAK_CLASS_CJ = 35,
  UCDN_LINEBREAK_CLASS_CR = 36,
  UCDN_LINEBREAK_CLASS_LF = 37,
  UCDN_LINEBREAK_CLASS_NL = 38,
  UCDN_LINEBREAK_CLASS_SA = 39,
  UCDN_LINEBREAK_CLASS_SG = 40,
  UCDN_LINEBREAK_CLASS_SP = 41,
  UCDN_LINEBREAK_CLASS_XX = 42,
  UCDN_LINEBREAK_CLASS_AK = 43,
  UCDN_LINEBREAK_CLASS_AP = 44,
  UCDN_LINEBREAK_CLASS_AS = 45,
  UCDN_LINEBREAK_CLASS_VF = 46,
  UCDN_LINEBREAK_CLASS_VI = 47,
};

// Paired-bracket types (ucdn_paired_bracket_type).
enum : int {
  UCDN_BIDI_PAIRED_BRACKET_TYPE_OPEN = 0,
  UCDN_BIDI_PAIRED_BRACKET_TYPE_CLOSE = 1,
  UCDN_BIDI_PAIRED_BRACKET_TYPE_NONE = 2,
};

// Plain C-linkage functions, exported from the module under these names.
#define UCDN_EXPORT __attribute__((visibility("default")))

extern "C" {

// "16.0.0".
UCDN_EXPORT const char* ucdn_get_unicode_version(void);

UCDN_EXPORT int ucdn_get_general_category(std::uint32_t code);
UCDN_EXPORT int ucdn_get_combining_class(std::uint32_t code);
UCDN_EXPORT int ucdn_get_bidi_class(std::uint32_t code);
UCDN_EXPORT int ucdn_get_east_asian_width(std::uint32_t code);
UCDN_EXPORT int ucdn_get_script(std::uint32_t code);
UCDN_EXPORT int ucdn_get_linebreak_class(std::uint32_t code);
// The line-break class with AI, SG and XX as AL, SA as CM for marks (Mn, Mc)
// and AL otherwise, CJ as NS, CB as B2 and NL as BK.
UCDN_EXPORT int ucdn_get_resolved_linebreak_class(std::uint32_t code);

// The mirroring glyph, or code itself when it has none.
UCDN_EXPORT std::uint32_t ucdn_mirror(std::uint32_t code);
// 1 when ucdn_mirror gives another code point.
UCDN_EXPORT int ucdn_get_mirrored(std::uint32_t code);
// The paired bracket, or code itself when it is none.
UCDN_EXPORT std::uint32_t ucdn_paired_bracket(std::uint32_t code);
UCDN_EXPORT int ucdn_paired_bracket_type(std::uint32_t code);

// Canonical decomposition of one level: 1 with its one or two code points
// (*b = 0 for one); Hangul syllables by the Hangul algorithm. 0 when code has
// none, compatibility mappings included.
UCDN_EXPORT int ucdn_decompose(std::uint32_t code, std::uint32_t* a, std::uint32_t* b);
// The decomposition mapping of one level, canonical or compatibility, written
// to decomposed (room for 18); returns its length, 0 when code has none.
UCDN_EXPORT int ucdn_compat_decompose(std::uint32_t code, std::uint32_t* decomposed);
// 1 with the canonical composite of a and b (Hangul by the Hangul algorithm,
// composition exclusions left out); 0 when the pair does not compose.
UCDN_EXPORT int ucdn_compose(std::uint32_t* code, std::uint32_t a, std::uint32_t b);

}  // extern "C"

#undef UCDN_EXPORT
