// What content-stream interpretation offers the other subsystems.
#pragma once

#include <string>
#include <string_view>

#include "interpreter/content_tokenizer.h"
#include "interpreter/xobject_types.h"

namespace TolExtract {

// A copy with A-Z lowered; every other byte (0x80 and up included) unchanged.
std::string to_lower_ascii(std::string_view text);

}  // namespace TolExtract
