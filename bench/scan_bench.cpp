// The listing scan against its floor, side by side on one listing of 200,000
// entries (about 24 MB, in the page cache after the first pass):
//
//   BM_ReadRaw      the bytes read in 256 KiB blocks: what cat costs;
//   BM_ReadPieces   the shared text reader alone, pieces of 159 characters
//                   copied into a string (read_line);
//   BM_ReadPieceViews  the same pieces as views into the reader's buffer
//                   (read_piece), as the scan reads them;
//   BM_ScanListing  the whole scan: pieces, entry test, records to /dev/null.
//
// Compare the bytes_per_second: ScanListing / ReadRaw is the scan's cost over
// the floor, ReadPieceViews / ReadRaw the reader's share of it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "index/listing_scan.h"
#include "platform/dos_fs.h"
#include "platform/environment.h"
#include "support/progress.h"

namespace {

constexpr int kEntries = 200000;

// A file of this process alone (benchmarks may run side by side), removed at exit.
struct BenchFile {
  BenchFile() {
    std::random_device random;
    path = (std::filesystem::temp_directory_path() /
            ("tav_scan_bench_" + std::to_string(random()) + ".LST"))
               .string();
  }
  ~BenchFile() { std::filesystem::remove(path); }
  std::string path;
};

// One listing shaped like a real one: entries, half of them with indented
// continuation lines, and now and then a heading.
const std::string& listing_path() {
  static const BenchFile bench_file;
  static const std::string path = [] {
    const std::string file = bench_file.path;
    std::mt19937 rng(7);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string text = "=== Synthetic listing ===\r\n\r\n";
    char line[160];
    for (int e = 0; e < kEntries; ++e) {
      std::string name;
      for (int n = pick(3, 8); n > 0; --n) {
        name += static_cast<char>('A' + pick(0, 25));
      }
      std::snprintf(line, sizeof line, "%-12s %8d  %02d-%02d-%02d  %s\r\n", (name + ".ZIP").c_str(),
                    pick(100, 2000000), pick(1, 12), pick(1, 28), pick(85, 99),
                    "A description of the file that fills the line");
      text += line;
      for (int n = pick(0, 2); n > 0; --n) {
        text += std::string(31, ' ') + "| more of the description, continued here\r\n";
      }
      if (pick(0, 299) == 0) {
        text += "\r\nNEW FILES FOR THIS MONTH\r\n\r\n";
      }
    }
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }();
  return path;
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
  std::string_view piece;
  for (auto _ : state) {
    std::string err;
    std::optional<tav::TextReader> reader = fs.open_text(listing_path(), &err);
    std::uint64_t positions = 0;
    while (reader->read_piece(tav::kListingPieceChars, &piece)) {
      positions += reader->position() + piece.size();
    }
    benchmark::DoNotOptimize(positions);
  }
  state.SetBytesProcessed(state.iterations() * listing_bytes());
}
BENCHMARK(BM_ReadPieceViews)->Unit(benchmark::kMillisecond);

void BM_ScanListing(benchmark::State& state) {
  const tav::DosFs fs(tav::Environment(), "/");
  tav::NullProgress progress;
  std::string err;
  std::optional<tav::FileWriter> index = fs.create("/dev/null", tav::WriteMode::Binary, &err);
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

}  // namespace
