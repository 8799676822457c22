// The colour-space, function and XObject maps that the interpreter's caches,
// graphics state and form records hold, declared without their records.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace TolExtract {

// Colour-space map: resource name -> colour space. The records, defined in
// color_space_types.h, are shared and read-only, so that copying a map or a
// graphics state copies no function samples or tone curves.
struct TolColorSpaceDef;
struct PdfFunction;
using TolColorSpacePtr = std::shared_ptr<const TolColorSpaceDef>;
using TolColorSpaceMap = std::unordered_map<std::string, TolColorSpacePtr>;
using TolColorSpaceMapPtr = std::shared_ptr<const TolColorSpaceMap>;
using PdfFunctionPtr = std::shared_ptr<const PdfFunction>;

// Form and image XObject maps: resource name -> record, defined in
// xobject_types.h.
struct TolFormXObject;
struct TolImageXObject;
using TolFormXObjectMap = std::unordered_map<std::string, TolFormXObject>;
using TolFormXObjectMapPtr = std::shared_ptr<const TolFormXObjectMap>;
using TolImageXObjectMap = std::unordered_map<std::string, TolImageXObject>;
using TolImageXObjectMapPtr = std::shared_ptr<const TolImageXObjectMap>;

}  // namespace TolExtract
