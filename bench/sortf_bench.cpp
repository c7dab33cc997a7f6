// The in-memory record sort of sortf against std::sort with a memcmp comparator,
// on the same 13-byte index records. BM_RecordSortVsStdSort times both side by
// side in each iteration and reports the ratio as `speedup` (std::sort time over
// record sort time), after checking once that both give the same bytes.
//
// The records are shaped like an index of a large host: names of 1 to 8
// characters from letters and digits, blank-filled, a third of them repeated in
// other listings; 2,000 listings; offsets spread over 64 KiB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sortf/file_sort.h"
#include "sortf/record_sort.h"

namespace {

// Eight name bytes, a zero byte, two bytes of listing number and two of offset: 8 + 1 + 2 + 2 =
// 13. make_records writes this layout by fixed positions, so the two change together.
constexpr std::size_t kLen = 13;
using Record = std::array<unsigned char, kLen>;

std::vector<char> make_records(std::size_t count) {
  std::mt19937_64 gen(42);  // Fixed seed for reproducibility.
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> ch(0, 35);
  std::uniform_int_distribution<int> len(1, 8);
  std::uniform_int_distribution<int> ref(0, 1999);
  std::uniform_int_distribution<int> offset(0, 65535);
  std::vector<std::string> pool;
  std::vector<char> bytes(count * kLen);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name;
    // A repeat is drawn from the pool and not added again, so the pool holds one item per fresh
    // draw. The first record finds the pool empty and is a fresh draw.
    if (!pool.empty() && gen() % 3 == 0) {
      name = pool[gen() % pool.size()];
    } else {
      int n = len(gen);
      for (int k = 0; k < n; ++k) {
        name += kChars[ch(gen)];
      }
      // Blanks up to 8 keep the memcpy below inside the string, and sort a short name ahead of
      // longer ones that begin with it.
      name.resize(8, ' ');
      pool.push_back(name);
    }
    char* r = bytes.data() + i * kLen;
    std::memcpy(r, name.data(), 8);
    int rf = ref(gen);
    int off = offset(gen);
    // Both numbers go low byte first: listing 1999 (0x07CF) is stored as CF 07. Byte order is
    // therefore not numeric order: 256 (00 01) sorts before 1 (01 00).
    r[8] = 0;
    r[9] = static_cast<char>(rf & 0xFF);
    r[10] = static_cast<char>(rf >> 8);
    r[11] = static_cast<char>(off & 0xFF);
    r[12] = static_cast<char>(off >> 8);
  }
  return bytes;
}

// Builds the input for a count once and finds it again by its size in bytes. The reference holds
// until a call with a new count, when push_back may move the cached vectors.
const std::vector<char>& records(std::size_t count) {
  static std::vector<std::vector<char>> cache;
  for (const std::vector<char>& r : cache) {
    if (r.size() == count * kLen) {
      return r;
    }
  }
  cache.push_back(make_records(count));
  return cache.back();
}

void std_sort_memcmp(std::vector<Record>* recs) {
  // Records that compare equal are the same in all 13 bytes, so an unstable sort still gives one
  // possible result.
  std::sort(recs->begin(), recs->end(), [](const Record& a, const Record& b) {
    return std::memcmp(a.data(), b.data(), kLen) < 0;
  });
}

// The size must be a multiple of kLen: the division drops a remainder, but the memcpy would still
// copy it, past the end of recs.
std::vector<Record> as_records(const std::vector<char>& bytes) {
  std::vector<Record> recs(bytes.size() / kLen);
  std::memcpy(recs.data(), bytes.data(), bytes.size());
  return recs;
}

void BM_RecordSort(benchmark::State& state) {
  const std::vector<char>& input = records(static_cast<std::size_t>(state.range(0)));
  std::vector<char> data(input.size());
  std::vector<char> scratch(input.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so without a fresh copy each later iteration would time input
    // already sorted.
    data = input;
    state.ResumeTiming();
    tav::sort_records(data.data(), scratch.data(), input.size() / kLen, kLen);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSortMemcmp(benchmark::State& state) {
  const std::vector<char>& input = records(static_cast<std::size_t>(state.range(0)));
  std::vector<Record> recs;
  for (auto _ : state) {
    state.PauseTiming();
    recs = as_records(input);
    state.ResumeTiming();
    std_sort_memcmp(&recs);
    benchmark::DoNotOptimize(recs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RecordSortVsStdSort(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<char>& input = records(static_cast<std::size_t>(state.range(0)));
  std::vector<char> data = input;
  std::vector<char> scratch(input.size());
  std::vector<Record> recs = as_records(input);
  tav::sort_records(data.data(), scratch.data(), recs.size(), kLen);
  std_sort_memcmp(&recs);
  // Equal bytes are required before any timing; a mismatch ends the whole benchmark process.
  if (std::memcmp(data.data(), recs.data(), data.size()) != 0) {
    std::fprintf(stderr, "record sort and std::sort disagree\n");
    std::abort();
  }
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    data = input;
    recs = as_records(input);
    auto t0 = Clock::now();
    tav::sort_records(data.data(), scratch.data(), recs.size(), kLen);
    // One clock reading ends the first sort and starts the second, so the copies above count for
    // neither.
    auto t1 = Clock::now();
    std_sort_memcmp(&recs);
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    // The library sees only the record sort's time; std::sort's shows up in the counters alone.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    benchmark::DoNotOptimize(data.data());
    benchmark::DoNotOptimize(recs.data());
  }
  double n = static_cast<double>(state.iterations());
  state.counters["record_sort_ms"] = ours / n * 1e3;
  state.counters["std_sort_ms"] = theirs / n * 1e3;
  // A ratio of sums over all iterations: 6 s against 2 s gives 3, and above 1 the record sort is
  // faster.
  state.counters["speedup"] = theirs / ours;
}

BENCHMARK(BM_RecordSort)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortMemcmp)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);
// UseManualTime makes the library take the time set in the loop; otherwise it would report both
// sorts and the copies together.
BENCHMARK(BM_RecordSortVsStdSort)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
