// Inflates every FlateDecode stream of the PDFs in a folder with the own
// inflater and with zlib, in the same run, and prints the throughput of each
// (megabytes of inflated output per second, best of several passes) and their
// ratio (own / zlib: above 1 means the own inflater is faster).
//
//   inflate_bench CORPUS_DIR [PASSES]
//
// Streams are read through the core library; encrypted documents are left out,
// and so are streams that zlib cannot inflate whole. Both inflaters write into
// a vector that starts at four times the input and grows as needed.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/inflate.h"
#include "document/pdf_document.h"
#include "document/stream_filters.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

bool zlib_inflate(const Bytes& in, Bytes& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  out.resize(std::max<std::size_t>(in.size() * 4, 1024));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int r;
  for (;;) {
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    r = inflate(&zs, Z_FINISH);
    if (r != Z_BUF_ERROR || zs.avail_out != 0) break;
    out.resize(out.size() * 2);
  }
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return r == Z_STREAM_END;
}

std::vector<Bytes> corpus_flate_streams(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<Bytes> streams;
  for (const auto& path : files) {
    const auto doc = TolExtract::TolPdfDocument::open(path.string());
    if (!doc || doc->is_encrypted()) continue;
    for (const auto& [id, offset] : doc->xref_entries()) {
      (void)offset;
      TolExtract::TolPdfObject obj = doc->read_obj(id);
      if (!obj.has_stream) continue;
      const auto steps = TolExtract::read_filter_chain(obj.dict, doc.get());
      if (steps.empty() || steps[0].name != "FlateDecode") continue;
      Bytes check;
      if (zlib_inflate(obj.stream, check)) streams.push_back(std::move(obj.stream));
    }
  }
  return streams;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [PASSES]\n", argv[0]);
    return 2;
  }
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::vector<Bytes> streams = corpus_flate_streams(argv[1]);
  if (streams.empty()) {
    std::fprintf(stderr, "no FlateDecode streams under %s\n", argv[1]);
    return 1;
  }

  std::size_t in_bytes = 0, out_bytes = 0, disagree = 0;
  for (const Bytes& s : streams) {
    Bytes own, ref;
    zlib_inflate(s, ref);
    if (!TolExtract::TolInflate::inflate(s, own) || own != ref) ++disagree;
    in_bytes += s.size();
    out_bytes += ref.size();
  }

  using Clock = std::chrono::steady_clock;
  double best_own = 1e300, best_zlib = 1e300;
  std::size_t sink = 0;  // keeps the results observable
  for (int p = 0; p < passes; ++p) {
    Bytes out;
    auto start = Clock::now();
    for (const Bytes& s : streams) {
      TolExtract::TolInflate::inflate(s, out);
      sink += out.size();
    }
    best_own = std::min(best_own, std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    for (const Bytes& s : streams) {
      zlib_inflate(s, out);
      sink += out.size();
    }
    best_zlib = std::min(best_zlib, std::chrono::duration<double>(Clock::now() - start).count());
  }

  const double own_mbs = static_cast<double>(out_bytes) / best_own / 1e6;
  const double zlib_mbs = static_cast<double>(out_bytes) / best_zlib / 1e6;
  std::printf("inflate: %zu FlateDecode streams, %.1f MB compressed, %.1f MB inflated, best of %d passes\n",
              streams.size(), static_cast<double>(in_bytes) / 1e6, static_cast<double>(out_bytes) / 1e6, passes);
  std::printf("  own inflater %8.1f MB/s\n", own_mbs);
  std::printf("  zlib %-7s %8.1f MB/s\n", zlibVersion(), zlib_mbs);
  std::printf("  ratio own/zlib %.2f%s\n", own_mbs / zlib_mbs,
              disagree ? "  (WARNING: outputs differ on some streams)" : "");
  if (disagree) std::printf("  %zu streams inflate differently\n", disagree);
  return sink == 0 ? 1 : 0;
}
