// What the Unicode layer offers the layers above: per-code-point character
// data (ucdn_* queries: categories, bidi classes, decompositions, mirroring,
// scripts) over tables generated from the Unicode Character Database, and the
// bidirectional algorithm (tv_bidi_*) that resolves embedding levels. Pure
// functions over read-only data; nothing here knows of documents or pages.
#pragma once

#include "unicode/bidi.h"
#include "unicode/ucdn.h"
