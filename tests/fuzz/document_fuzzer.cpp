// libFuzzer entry: any bytes are opened as a PDF from memory and walked.

#include <cstddef>
#include <cstdint>

#include "document_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane_walk::walk_bytes({data, size});
  return 0;
}
