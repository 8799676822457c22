// Types of the form and image XObject maps that the document caches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/resource_types.h"

namespace TolExtract {

// An image XObject as the text extractor and the image list need it. A value
// type: copies share the byte buffers, which are never modified.
struct TolImageXObject {
  int object_number = 0;
  int width = 0;               // /Width
  int height = 0;              // /Height
  int bits_per_component = 8;  // /BitsPerComponent
  std::string color_space;     // a name without slash, or the colour-space array or object text
  std::string filter;          // a name without slash, or the filter array text
  std::vector<float> decode;   // /Decode
  std::shared_ptr<const std::vector<std::uint8_t>> data;   // decoded samples (raw when undecodable)
  std::shared_ptr<const std::vector<std::uint8_t>> smask;  // decoded /SMask samples, or null
  std::vector<std::uint8_t> lookup;                        // palette of an Indexed colour space
};

}  // namespace TolExtract
