// The bidirectional algorithm: resolves the embedding levels of a text by
// UAX #9 with explicit embeddings and overrides (no isolates, no bracket
// pairs) and hands the text back as fragments of one level and one script, in
// text order. Nothing is reordered here. Re-entrant: all state lives in the
// call.
//
// Where this differs from the current UAX #9: isolate initiators act as
// embeddings (LRI as LRE, RLI as RLE) and FSI and PDI as neutrals; segment
// separators and white space are neutrals; U+0009 takes the strong class of
// the base direction; when a text mixes left-to-right and right-to-left
// letters, a text between two U+0022 is embedded in the direction of its
// first strong letter; all paragraphs share one base level; trailing white
// space keeps its resolved level (no rule L1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace TolExtract {

// Opaque context accepted and not used; callers pass nullptr.
struct tv_context_s;

// Base direction: 0 left-to-right, 1 right-to-left, any larger value asks for
// detection from the first strong letter (0 or 1 is written back).
using tv_bidi_direction = int;
inline constexpr tv_bidi_direction kBidiLeftToRight = 0;
inline constexpr tv_bidi_direction kBidiRightToLeft = 1;
inline constexpr tv_bidi_direction kBidiDetect = 3;

// Receives one fragment: a pointer into the caller's text, its length, its
// embedding level, its script (ucdn_get_script numbering; 0 when the fragment
// holds only Common, Inherited and Unknown characters) and the caller's
// argument.
using tv_bidi_fragment_fn = void (*)(const std::uint32_t* fragment, std::size_t length, int level, int script,
                                     void* arg);

// Reports text as fragments through callback, covering it without overlap.
// No callback at all for an empty or null text, a null callback or when the
// working arrays cannot be allocated. flags is unused (pass 0).
void tv_bidi_fragment_text(tv_context_s* context, const std::uint32_t* text, std::size_t length,
                           tv_bidi_direction* base_direction, tv_bidi_fragment_fn callback, void* arg, int flags);

// --- Steps, each over one paragraph -------------------------------------------

// Working classes, one byte per code point.
enum TvBidiClass : std::uint8_t {
  kBidiON = 0,
  kBidiL = 1,
  kBidiR = 2,
  kBidiAN = 3,
  kBidiEN = 4,
  kBidiAL = 5,
  kBidiNSM = 6,
  kBidiCS = 7,
  kBidiES = 8,
  kBidiET = 9,
  kBidiBN = 10,
  kBidiS = 11,
  kBidiWS = 12,
  kBidiB = 13,
  kBidiRLO = 14,
  kBidiRLE = 15,
  kBidiLRO = 16,
  kBidiLRE = 17,
  kBidiPDF = 18,
};

// Length of the first paragraph: up to and including the first B, which
// becomes BN; the whole length when there is none.
std::size_t tv_bidi_resolve_paragraphs(std::uint8_t* classes, std::size_t length);

// Rules X1 to X9 without isolates, from level with the override class
// (kBidiL, kBidiR, or kBidiON for none): embedding, override and PDF
// characters become BN; every character gets its level. Returns the entries
// consumed: up to and including the PDF that closes the embedding opened at
// this nesting, or all of them.
std::size_t tv_bidi_resolve_explicit(int level, int override_class, std::uint8_t* classes, int* levels,
                                     std::size_t length, int nesting);

// Rules W1 to W7; leaves L, R, AN, EN, ON and BN. BN characters at level
// changes take the higher level and its direction.
void tv_bidi_resolve_weak(tv_context_s* context, int base_level, std::uint8_t* classes, int* levels,
                          std::size_t length);

// Rules N1 and N2; leaves L, R, AN, EN and BN.
void tv_bidi_resolve_neutrals(int base_level, std::uint8_t* classes, const int* levels, std::size_t length);

// Rules I1 and I2; BN characters keep their level.
void tv_bidi_resolve_implicit(const std::uint8_t* classes, int* levels, std::size_t length);

}  // namespace TolExtract
