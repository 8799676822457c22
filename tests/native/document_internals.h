// White-box access to a document's private state, for the tests that set up
// or look at what no caller can.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "document/pdf_document.h"

namespace TolExtract {

struct TolPdfDocumentInternals {
  static const std::shared_ptr<const MappedFile>& file(const TolPdfDocument& doc) { return doc.file; }
  static const std::shared_ptr<const std::vector<std::uint8_t>>& own_bytes(const TolPdfDocument& doc) {
    return doc.own_bytes;
  }
  static bool object_cached(TolPdfDocument& doc, int id) {
    TolPdfDocument::ObjectShard& shard = doc.object_shard(id);
    std::lock_guard lock(shard.lock);
    return shard.objects.count(id) != 0;
  }
  static std::map<int, std::pair<int, int>>& objstm_index(TolPdfDocument& doc) { return doc.objstm_index; }
  static std::vector<int>& page_ids(TolPdfDocument& doc) { return doc.page_ids; }
  static bool& encrypted(TolPdfDocument& doc) { return doc.encrypted; }
};

}  // namespace TolExtract
