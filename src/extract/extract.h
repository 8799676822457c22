// What the extraction layer offers the layers above (it builds on the
// interpreter): the text extractor, a ContentSink that builds a page's blocks,
// lines and characters; page analysis, the one road from a document page to
// its finished text; duplicate-glyph removal; reading order and spans; the
// flat text outputs and the page JSON; and the worker pool that spreads the
// pages of extraction, redaction and insertion over threads.
#pragma once

#include "extract/text_extractor.h"
#include "extract/text_page.h"
#include "extract/page_analysis.h"
#include "extract/page_view.h"
#include "extract/text_outputs.h"
#include "extract/page_json.h"
#include "extract/page_workers.h"
#include "extract/all_pages.h"
