// Bidirectional algorithm (UAX #9 rules X1-X9, W1-W7, N1-N2, I1-I2 without
// isolates) and the cutting of a text into fragments of one level and script.
#include "unicode/bidi.h"

#include <algorithm>
#include <memory>
#include <new>

#include "document/safety_limits.h"
#include "unicode/ucdn.h"

namespace TolExtract {

namespace {

// Working class of each Unicode bidirectional class, in ucdn numbering.
constexpr TvBidiClass kClassOfUnicodeClass[] = {
    kBidiL,    // L
    kBidiLRE,  // LRE
    kBidiLRO,  // LRO
    kBidiR,    // R
    kBidiAL,   // AL
    kBidiRLE,  // RLE
    kBidiRLO,  // RLO
    kBidiPDF,  // PDF
    kBidiEN,   // EN
    kBidiES,   // ES
    kBidiET,   // ET
    kBidiAN,   // AN
    kBidiCS,   // CS
    kBidiNSM,  // NSM
    kBidiBN,   // BN
    kBidiB,    // B
    kBidiON,   // S
    kBidiON,   // WS
    kBidiON,   // ON
    kBidiLRE,  // LRI
    kBidiRLE,  // RLI
    kBidiON,   // FSI
    kBidiON,   // PDI
};

// Step 2: S and WS become ON, isolates act as embeddings or neutrals.
TvBidiClass class_of(std::uint32_t code) {
  const int unicode_class = ucdn_get_bidi_class(code);
  return unicode_class >= 0 && unicode_class < static_cast<int>(std::size(kClassOfUnicodeClass))
             ? kClassOfUnicodeClass[unicode_class]
             : kBidiON;
}

constexpr std::uint32_t kTab = 0x09;
constexpr std::uint32_t kQuotationMark = 0x22;

// Strong class of a level's direction: L for even levels, R for odd ones.
std::uint8_t direction_of(int level) { return (level & 1) ? kBidiR : kBidiL; }

bool is_script_neutral(int script) {
  return script == UCDN_SCRIPT_COMMON || script == UCDN_SCRIPT_INHERITED || script == UCDN_SCRIPT_UNKNOWN;
}

// Step 3: 0 or 1 from the first strong letter of the text; 0 when none.
int detect_base_direction(const std::uint8_t* classes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (classes[i] == kBidiL) return 0;
    if (classes[i] == kBidiR || classes[i] == kBidiAL) return 1;
  }
  return 0;
}

// Step 5: when the text holds letters or European digits of both directions,
// the text between two U+0022 is embedded in the direction of its first
// strong character: the opening mark becomes LRE or RLE and the closing one
// PDF. An opening mark whose text has no strong character before the next
// mark (or before an explicit embedding) stays as it is, and so does its
// closing mark.
void embed_quotations(const std::uint32_t* text, std::uint8_t* classes, std::size_t length) {
  bool has_ltr = false;
  bool has_rtl = false;
  for (std::size_t i = 0; i < length; ++i) {
    has_ltr |= classes[i] == kBidiL || classes[i] == kBidiEN;
    has_rtl |= classes[i] == kBidiR || classes[i] == kBidiAL;
  }
  if (!has_ltr || !has_rtl) return;
  std::size_t open = 0;
  while (true) {
    while (open < length && text[open] != kQuotationMark) ++open;
    if (open >= length) return;
    bool embedded = false;
    std::size_t close = open + 1;
    for (; close < length && text[close] != kQuotationMark; ++close) {
      const std::uint8_t c = classes[close];
      if (c == kBidiL || c == kBidiEN || c == kBidiR || c == kBidiAL) {
        classes[open] = (c == kBidiL || c == kBidiEN) ? kBidiLRE : kBidiRLE;
        embedded = true;
        break;
      }
      if (c == kBidiLRE || c == kBidiRLE) break;
    }
    while (close < length && text[close] != kQuotationMark) ++close;
    if (close >= length) return;
    if (embedded) classes[close] = kBidiPDF;
    open = close + 1;
  }
}

// Step 11: each maximal run of one level, cut where the script changes.
// Common, Inherited and Unknown characters join the fragment they fall in.
void report_fragments(const std::uint32_t* text, const int* levels, std::size_t length,
                      tv_bidi_fragment_fn callback, void* arg) {
  std::size_t start = 0;
  while (start < length) {
    const int level = levels[start];
    std::size_t end = start;
    int script = UCDN_SCRIPT_COMMON;
    bool has_script = false;
    for (; end < length && levels[end] == level; ++end) {
      const int s = ucdn_get_script(text[end]);
      if (is_script_neutral(s)) continue;
      if (has_script && s != script) {
        callback(text + start, end - start, level, script, arg);
        start = end;
      }
      script = s;
      has_script = true;
    }
    callback(text + start, end - start, level, script, arg);
    start = end;
  }
}

}  // namespace

std::size_t tv_bidi_resolve_paragraphs(std::uint8_t* classes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (classes[i] == kBidiB) {
      classes[i] = kBidiBN;
      return i + 1;
    }
  }
  return length;
}

std::size_t tv_bidi_resolve_explicit(int level, int override_class, std::uint8_t* classes, int* levels,
                                     std::size_t length, int nesting) {
  // Embeddings opened beyond this nesting went over the deepest level; a PDF
  // cancels those before it closes this call's embedding.
  const int open_nesting = nesting;
  std::size_t i = 0;
  for (; i < length; ++i) {
    const std::uint8_t c = classes[i];
    switch (c) {
      case kBidiRLO:
      case kBidiRLE:
      case kBidiLRO:
      case kBidiLRE: {
        // After an embedding that overflowed, every further one is counted
        // too until a PDF cancels it (X2 to X5: only with no overflow).
        const bool overflowed = nesting > open_nesting;
        ++nesting;
        const bool rtl = c == kBidiRLO || c == kBidiRLE;
        const int next = rtl ? (level + 1) | 1 : (level + 2) & ~1;
        classes[i] = kBidiBN;
        if (!overflowed && next <= limits::kMaxBidiEmbeddingLevel) {
          levels[i] = next;
          const int inner_override = c == kBidiRLO ? kBidiR : c == kBidiLRO ? kBidiL : kBidiON;
          // Skips to the closing PDF (or the end); the loop steps past it.
          i += tv_bidi_resolve_explicit(next, inner_override, classes + i + 1, levels + i + 1, length - i - 1,
                                        nesting);
          --nesting;
        } else {
          levels[i] = level;
        }
        break;
      }
      case kBidiPDF:
        classes[i] = kBidiBN;
        levels[i] = level;
        if (nesting > open_nesting) {
          --nesting;
        } else if (nesting > 0) {
          return i + 1;
        }
        break;
      default:
        levels[i] = level;
        if (override_class != kBidiON && c != kBidiBN) classes[i] = static_cast<std::uint8_t>(override_class);
        break;
    }
  }
  return i;
}

void tv_bidi_resolve_weak(tv_context_s* /*context*/, int base_level, std::uint8_t* classes, int* levels,
                          std::size_t length) {
  const std::uint8_t sor = direction_of(base_level);
  int run_level = base_level;
  std::uint8_t last_strong = sor;  // L, R or AL (W2, W7)
  std::uint8_t prev_w1 = sor;      // previous class after W1 (for NSM)
  std::uint8_t prev_w3 = sor;      // previous class after W3 (the left side of W4)
  bool prev_en = false;            // previous character is EN after W5 (W5)

  // A deferred run: terminators waiting for a European number (W5), or one
  // separator after a number waiting for a number of that type (W4). BN
  // characters inside it are resolved with it.
  enum { kNone, kTerminators, kSeparator } pending = kNone;
  std::size_t pending_start = 0;
  std::uint8_t separator_number = kBidiEN;
  auto resolve_pending = [&](std::size_t end, std::uint8_t cls) {
    std::fill(classes + pending_start, classes + end, cls);
    pending = kNone;
  };
  auto european_number = [&] { return last_strong == kBidiL ? kBidiL : kBidiEN; };  // W7

  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t c = classes[i];
    if (c == kBidiBN) {
      levels[i] = run_level;
      if (i + 1 == length && run_level != base_level) {
        // The end of an embedding that the paragraph does not close acts as eor.
        c = classes[i] = direction_of(run_level);
      } else if (i + 1 < length && classes[i + 1] != kBidiBN && levels[i + 1] != run_level) {
        // The last BN before a level change stands for sor/eor of the runs.
        const int higher = std::max(run_level, levels[i + 1]);
        levels[i] = higher;
        c = classes[i] = direction_of(higher);
        run_level = levels[i + 1];
      } else {
        continue;
      }
    } else {
      run_level = levels[i];
    }

    if (c == kBidiNSM) c = prev_w1;  // W1
    prev_w1 = c;
    if (c == kBidiEN && last_strong == kBidiAL) c = kBidiAN;  // W2
    if (c == kBidiL || c == kBidiR || c == kBidiAL) last_strong = c;
    if (c == kBidiAL) c = kBidiR;  // W3

    if (pending == kTerminators) {
      if (c == kBidiET) {
        prev_w3 = c;
        continue;
      }
      resolve_pending(i, c == kBidiEN ? european_number() : kBidiON);  // W5, W6
    } else if (pending == kSeparator) {
      // W4, W6.
      const std::uint8_t number = separator_number == kBidiEN ? european_number() : kBidiAN;
      resolve_pending(i, c == separator_number ? number : std::uint8_t{kBidiON});
    }

    switch (c) {
      case kBidiEN:
        classes[i] = european_number();
        prev_en = true;
        break;
      case kBidiET:
        if (prev_en) {
          classes[i] = european_number();  // W5 after a European number
        } else {
          pending = kTerminators;
          pending_start = i;
        }
        break;
      case kBidiES:
      case kBidiCS:
        if (prev_w3 == kBidiEN || (c == kBidiCS && prev_w3 == kBidiAN)) {
          pending = kSeparator;
          pending_start = i;
          separator_number = prev_w3;
        } else {
          classes[i] = kBidiON;  // W6
        }
        prev_en = false;
        break;
      case kBidiL:
      case kBidiR:
      case kBidiAN:
        classes[i] = c;
        prev_en = false;
        break;
      default:
        classes[i] = kBidiON;
        prev_en = false;
        break;
    }
    prev_w3 = c;
  }
  // eor is strong: whatever still waits is neutral.
  if (pending != kNone) resolve_pending(length, kBidiON);
}

void tv_bidi_resolve_neutrals(int base_level, std::uint8_t* classes, const int* levels, std::size_t length) {
  std::uint8_t before = direction_of(base_level);  // sor
  int level = base_level;                           // level of the last non-BN character
  bool pending = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = classes[i];
    if (c == kBidiBN) continue;  // inside a neutral run it is resolved with it
    if (c == kBidiON) {
      if (!pending) {
        pending = true;
        start = i;
      }
      level = levels[i];
      continue;
    }
    // Numbers act as R (N1).
    const std::uint8_t after = c == kBidiL ? kBidiL : kBidiR;
    if (pending) {
      std::fill(classes + start, classes + i, before == after ? after : direction_of(level));  // N1, N2
      pending = false;
    }
    before = after;
    level = levels[i];
  }
  // eor is the direction of the last level, so both sides agree or N2 gives it.
  if (pending) std::fill(classes + start, classes + length, direction_of(level));
}

void tv_bidi_resolve_implicit(const std::uint8_t* classes, int* levels, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = classes[i];
    if ((levels[i] & 1) == 0) {
      if (c == kBidiR) {
        levels[i] += 1;
      } else if (c == kBidiAN || c == kBidiEN) {
        levels[i] += 2;
      }
    } else if (c == kBidiL || c == kBidiEN || c == kBidiAN) {
      levels[i] += 1;
    }
  }
}

void tv_bidi_fragment_text(tv_context_s* context, const std::uint32_t* text, std::size_t length,
                           tv_bidi_direction* base_direction, tv_bidi_fragment_fn callback, void* arg,
                           int /*flags*/) {
  if (length == 0 || text == nullptr || callback == nullptr) return;
  if (length > SIZE_MAX / sizeof(int)) return;
  const std::unique_ptr<int[]> levels(new (std::nothrow) int[length]);
  const std::unique_ptr<std::uint8_t[]> classes(new (std::nothrow) std::uint8_t[length]);
  if (!levels || !classes) return;

  for (std::size_t i = 0; i < length; ++i) classes[i] = class_of(text[i]);

  int base = 0;
  if (base_direction != nullptr && (*base_direction == kBidiLeftToRight || *base_direction == kBidiRightToLeft)) {
    base = *base_direction;
  } else {
    base = detect_base_direction(classes.get(), length);
    if (base_direction != nullptr) *base_direction = base;
  }

  for (std::size_t i = 0; i < length; ++i)
    if (text[i] == kTab) classes[i] = base ? kBidiR : kBidiL;
  embed_quotations(text, classes.get(), length);

  for (std::size_t start = 0; start < length;) {
    std::uint8_t* cls = classes.get() + start;
    int* lev = levels.get() + start;
    const std::size_t n = tv_bidi_resolve_paragraphs(cls, length - start);
    tv_bidi_resolve_explicit(base, kBidiON, cls, lev, n, 0);
    tv_bidi_resolve_weak(context, base, cls, lev, n);
    tv_bidi_resolve_neutrals(base, cls, lev, n);
    tv_bidi_resolve_implicit(cls, lev, n);
    start += n;
  }
  report_fragments(text, levels.get(), length, callback, arg);
}

}  // namespace TolExtract
