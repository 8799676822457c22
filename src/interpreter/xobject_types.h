// Types of the form and image XObject maps that the document caches.
#pragma once

#include "document/resource_types.h"
