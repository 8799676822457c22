// What the text-extraction subsystem offers the others: the Unicode character
// data (ucdn_* queries), the bidirectional algorithm (tv_bidi_*), and the
// text extractor with its page records.
#pragma once

#include "extract/ucdn.h"
#include "extract/bidi.h"
#include "extract/text_extractor.h"
#include "extract/text_page.h"
