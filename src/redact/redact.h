// What the redaction folder offers the others: the page matrix between a
// page's user space and top-down page coordinates.
#pragma once

#include "redact/page_matrix.h"
