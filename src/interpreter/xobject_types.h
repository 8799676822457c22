// Types of the form and image XObject maps that the document caches.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace TolExtract {

struct TolFormXObject;
struct TolImageXObject;

using TolFormXObjectMap = std::unordered_map<std::string, TolFormXObject>;
using TolFormXObjectMapPtr = std::shared_ptr<const TolFormXObjectMap>;
using TolImageXObjectMap = std::unordered_map<std::string, TolImageXObject>;
using TolImageXObjectMapPtr = std::shared_ptr<const TolImageXObjectMap>;

}  // namespace TolExtract
