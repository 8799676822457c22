// What the text-extraction subsystem offers the others: the Unicode character
// data (ucdn_* queries) and the bidirectional algorithm (tv_bidi_*).
#pragma once

#include "extract/ucdn.h"
#include "extract/bidi.h"
