// What the text-extraction subsystem offers the others: the text extractor with its page records, duplicate-glyph removal, the page
// view with reading order and spans, the flat text outputs, the page JSON,
// and whole-document outputs made on worker threads.
#pragma once

#include "extract/text_extractor.h"
#include "extract/text_page.h"
#include "extract/page_analysis.h"
#include "extract/page_view.h"
#include "extract/text_outputs.h"
#include "extract/page_json.h"
#include "extract/page_workers.h"
#include "extract/all_pages.h"
