// The document layer, the lowest of the library: it knows nothing of the
// layers above. It offers the open document (TolPdfDocument) and its object
// reader, page list, page content and geometry, the objects the pages
// reach, and the slots where the layers above keep their per-document
// caches; the dictionary-text scanners and the byte classes of PDF syntax;
// the stream filters and the inflater;
// the page transform between user space and the page as shown; the limits
// every reader of untrusted bytes obeys; the locale-independent number
// formatter; and the incremental update writers.
#pragma once

#include "document/incremental_writer.h"
#include "document/inflate.h"
#include "document/page_transform.h"
#include "document/pdf_chars.h"
#include "document/pdf_document.h"
#include "document/pdf_format.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
