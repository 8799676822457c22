// What the document core offers the other subsystems: the open document and
// its object reader, the dictionary-text scanners, the stream filters and the
// inflater, page content and geometry, and the incremental update writers.
#pragma once

#include "document/inflate.h"
#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
