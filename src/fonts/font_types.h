// The per-font tables and page font maps; declared with the document's caches.
#pragma once

#include "document/resource_types.h"
