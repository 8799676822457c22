// What the insertion layer offers the bindings (it builds on extraction and
// everything below; redaction is a peer it does not use): rectangle
// insertion, text insertion with its font pool, font resolution, text layout,
// embedded font objects and page workers, text width measurement, and the
// helpers the insertion writers share (request reading, the /Contents splice).
#pragma once

#include "insert_text/contents_splice.h"
#include "insert_text/font_objects.h"
#include "insert_text/font_pool.h"
#include "insert_text/font_resolution.h"
#include "insert_text/page_font_resources.h"
#include "insert_text/page_requests.h"
#include "insert_text/page_text_worker.h"
#include "insert_text/rect_insertion.h"
#include "insert_text/text_layout.h"
#include "insert_text/text_insertion.h"
#include "insert_text/text_task.h"
#include "insert_text/text_width.h"

namespace Tolvane {

// The refusal of every editing call on an encrypted document: an update would
// have to be encrypted with a key that is never known here.
inline constexpr char kEncryptedDocumentError[] = "Cannot edit an encrypted PDF";

}  // namespace Tolvane
