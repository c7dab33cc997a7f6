// The listing scan against its floor, side by side on one listing of 200,000
// entries (about 24 MB, in the page cache after the first pass):
//
//   BM_ReadRaw      the bytes read in 256 KiB blocks: what cat costs;
//   BM_ReadPieces   the shared text reader alone, pieces of 159 characters
//                   copied into a string (read_line);
//   BM_ReadPieceViews  the same pieces as views into the reader's buffer
//                   (for_each_piece), as the scan reads them;
//   BM_ScanListing  the whole scan: pieces, entry test, records to /dev/null;
//   BM_ScanListingChunks  the same scan into chunks, as a thread of the run
//                   scans, each full chunk taken and handed back at once;
//   BM_FileEntryTest  the entry test alone, on the listing's lines held in
//                   memory, as the scan hands them over.
//
// Compare the bytes_per_second: ScanListing / ReadRaw is the scan's cost over
// the floor, ReadPieceViews / ReadRaw the reader's share of it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"
#include "dos/text_pieces.h"
#include "host/environment.h"
#include "index/file_entry.h"
#include "index/listing_scan.h"
#include "support/progress.h"
#include "synthetic_listing.h"

namespace {

constexpr int kEntries = 200000;

// One listing shaped like a real one: entries, half of them with indented
// continuation lines, and now and then a heading.
const std::string& listing_path() {
  static const tav::bench::TempListing file("tav_scan_bench",
                                            tav::bench::synthetic_listing(kEntries, /*seed=*/7,
                                                                          /*with_headings=*/true));
  return file.path;
}

std::int64_t listing_bytes() {
  return static_cast<std::int64_t>(std::filesystem::file_size(listing_path()));
}

void BM_ReadRaw(benchmark::State& state) {
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    std::FILE* file = std::fopen(listing_path().c_str(), "rb");
    std::size_t bytes = 0;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file)) {
      bytes += got;
      benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * listing_bytes());
}
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

void BM_ReadPieces(benchmark::State& state) {
  const tav::DosFs fs(tav::Environment(), "/");
  std::string line;
  for (auto _ : state) {
    std::string err;
    std::optional<tav::TextReader> reader = fs.open_text(listing_path(), &err);
    std::uint64_t positions = 0;
    while (reader->read_line(tav::kListingPieceChars, &line)) {
      positions += reader->position();
    }
    benchmark::DoNotOptimize(positions);
  }
  state.SetBytesProcessed(state.iterations() * listing_bytes());
}
BENCHMARK(BM_ReadPieces)->Unit(benchmark::kMillisecond);

void BM_ReadPieceViews(benchmark::State& state) {
  const tav::DosFs fs(tav::Environment(), "/");
  for (auto _ : state) {
    std::string err;
    std::optional<tav::TextReader> reader = fs.open_text(listing_path(), &err);
    std::uint64_t positions = 0;
    reader->for_each_piece(tav::kListingPieceChars, [&](std::string_view piece, std::uint64_t at) {
      positions += at + piece.size();
      return true;
    });
    benchmark::DoNotOptimize(positions);
  }
  state.SetBytesProcessed(state.iterations() * listing_bytes());
}
BENCHMARK(BM_ReadPieceViews)->Unit(benchmark::kMillisecond);

void BM_ScanListing(benchmark::State& state) {
  const tav::DosFs fs(tav::Environment(), "/");
  tav::NullProgress progress;
  std::string err;
  std::optional<tav::FileWriter> index = tav::bench::discarding_writer();
  tav::ScanOutput out(*index, nullptr, progress);
  for (auto _ : state) {
    if (tav::scan_listing(fs, listing_path(), out, &err) != tav::ScanResult::Scanned) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
  state.counters["entries"] = static_cast<double>(out.found_count) / state.iterations();
  state.SetBytesProcessed(state.iterations() * listing_bytes());
}
BENCHMARK(BM_ScanListing)->Unit(benchmark::kMillisecond);

// Takes each full chunk and hands it back cleared, as a writer with room would.
class ChunksBack : public tav::ChunkReceiver {
 public:
  tav::ScanChunk* hand_on(tav::ScanChunk* full) override {
    entries += full->entries;
    full->clear();
    return full;
  }
  bool stopped() override { return false; }
  std::uint64_t entries = 0;
};

void BM_ScanListingChunks(benchmark::State& state) {
  const tav::DosFs fs(tav::Environment(), "/");
  tav::ScanChunk chunk;
  ChunksBack receiver;
  for (auto _ : state) {
    std::string err;
    std::optional<tav::TextReader> reader = fs.open_text(listing_path(), &err);
    tav::ScanChunk* at = &chunk;
    if (tav::scan_listing_chunks(*reader, 1, /*with_names=*/false, receiver, &at, &err) !=
        tav::ScanResult::Scanned) {
      state.SkipWithError(err.c_str());
      break;
    }
    receiver.entries += chunk.entries;
    chunk.clear();
  }
  state.counters["entries"] = static_cast<double>(receiver.entries) / state.iterations();
  state.SetBytesProcessed(state.iterations() * listing_bytes());
}
BENCHMARK(BM_ScanListingChunks)->Unit(benchmark::kMillisecond);

void BM_FileEntryTest(benchmark::State& state) {
  const tav::DosFs fs(tav::Environment(), "/");
  std::string err;
  std::optional<tav::TextReader> reader = fs.open_text(listing_path(), &err);
  std::string text;
  std::vector<std::size_t> starts;
  reader->for_each_piece(tav::kListingPieceChars, [&](std::string_view piece, std::uint64_t) {
    starts.push_back(text.size());
    text.append(piece.substr(0, tav::kJudgedChars));
    return true;
  });
  starts.push_back(text.size());
  for (auto _ : state) {
    int entries = 0;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      const std::string_view line(text.data() + starts[k], starts[k + 1] - starts[k]);
      entries += tav::is_file_entry(line, 0);
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(starts.size() - 1));
}
BENCHMARK(BM_FileEntryTest)->Unit(benchmark::kMillisecond);

}  // namespace
