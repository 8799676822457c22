// What the redaction folder offers the others: the page matrix between a
// page's user space and top-down page coordinates; the content lexer and
// writer; the rewriter of content streams; redaction of pages on worker
// threads and the update it writes.
#pragma once

#include "redact/content_lexer.h"
#include "redact/content_rewriter.h"
#include "document/page_transform.h"
#include "redact/redact_page.h"
#include "redact/redaction_writer.h"
