// What the text-extraction subsystem offers the others: the Unicode character
// data (ucdn_* queries).
#pragma once

#include "extract/ucdn.h"
