// What the redaction layer offers the bindings (it builds on extraction and
// everything below; insertion is a peer it does not use): the content lexer
// and writer; the rewriter of content streams; redaction of pages on the
// worker pool and the update it writes.
#pragma once

#include "redact/content_lexer.h"
#include "redact/content_rewriter.h"
#include "redact/redact_page.h"
#include "redact/redaction_writer.h"
