// Lookups by tavfind in an index of ten million records, side by side with a
// scan of the name list xh.txt (what grep does with the same names).
//
// The synthetic host: listing 0 is a small listing that the filler records point
// into; listing 1 holds the entries that the lookups find (UTILS15.ZIP, in two
// forms, and UTIL00.ZIP to UTIL49.ZIP). The filler names are six letters from a
// counter, spread over the whole alphabet except U, so that the entries looked
// up sit amid them; exact and prefix lookups never resolve a filler record.
//
// rchar_per_lookup is what the process read (from /proc/self/io): a lookup
// reads a few kilobytes of the 130 MB index, the scan reads all of xh.txt.
//
// With TAVFIND_BENCH_HOST set, the host is made in that directory and kept (for
// bench/run_find.sh); otherwise in a temporary directory, removed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "find/tavfind.h"
#include "index/index_record.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFillerRecords = 10'000'000;

std::uint64_t read_bytes_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

void append_record(std::string* out, std::string_view name, std::uint32_t ref,
                   std::uint64_t position) {
  const tav::RecordBytes bytes = tav::encode_record(tav::make_record(name, ref, position));
  out->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The filler name of counter i: a first letter (A..T, V..Z), five more letters.
std::string filler_name(std::uint64_t i) {
  std::uint64_t v = i * 29;  // spreads 10 M names over 25 * 26^5
  char name[6];
  for (int k = 5; k >= 1; --k) {
    name[k] = static_cast<char>('A' + v % 26);
    v /= 26;
  }
  name[0] = static_cast<char>(v < 20 ? 'A' + v : 'A' + v + 1);  // no U
  return std::string(name, 6);
}

class BenchHost {
 public:
  BenchHost() {
    const char* keep = std::getenv("TAVFIND_BENCH_HOST");
    keep_ = keep != nullptr && *keep != '\0';
    root_ = keep_ ? fs::path(keep)
                  : fs::temp_directory_path() /
                        ("tavfind-bench." + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "c" / "BBS");
    fs::create_directories(root_ / "c" / "LISTS");
    write("c/BBS/tavxh.dat", dos_line(dir_line("C:\\LISTS\\FILL.LST", "D:\\FILL\\")) +
                                 dos_line(dir_line("C:\\LISTS\\DIR1.LST", "D:\\FILES\\UTILS\\")));
    write("c/LISTS/FILL.LST", "FILL.ZIP   1  01-01-94  Filler\r\n");

    // Listing 1 and its records, which sort together among the fillers' U gap.
    std::string listing = "                    Utilities\r\n";
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    auto add = [&](const std::string& file_name, const std::string& base) {
      entries.emplace_back(base, listing.size());
      listing += file_name + std::string(14 - file_name.size(), ' ') + "30012  03-03-94  Entry\r\n";
    };
    add("UTILS15.ZIP", "UTILS15");
    add("UTILS15.ARJ", "UTILS15");
    for (int i = 0; i < 50; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "UTIL%02d.ZIP", i);
      add(name, std::string(name, 6));
    }
    write("c/LISTS/DIR1.LST", listing);
    std::string real;
    for (const auto& [base, position] : entries) {
      append_record(&real, base, 1, position);
    }
    sort_records(&real);

    std::ofstream index(root_ / "c" / "BBS" / "xh.xdb", std::ios::binary);
    std::ofstream names(root_ / "c" / "BBS" / "xh.txt", std::ios::binary);
    std::string chunk;
    std::string name_chunk;
    bool real_written = false;
    for (std::uint64_t i = 0; i < kFillerRecords; ++i) {
      const std::string name = filler_name(i);
      if (!real_written && name[0] > 'U') {
        chunk += real;
        for (const auto& [base, position] : entries) {
          name_chunk += base + "\r\n";
        }
        real_written = true;
      }
      append_record(&chunk, name, 0, 0);
      name_chunk += name + "\r\n";
      if (chunk.size() > (1 << 20)) {
        index << chunk;
        names << name_chunk;
        chunk.clear();
        name_chunk.clear();
      }
    }
    index << chunk;
    names << name_chunk;
  }

  ~BenchHost() {
    if (!keep_) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }

  tav::Environment env() const {
    tav::Environment env;
    env.set("TAVDRIVE_C", (root_ / "c").string());
    env.set("TAVDIR", "C:\\BBS");
    return env;
  }
  std::string host_cwd() const { return (root_ / "c" / "BBS").string(); }
  fs::path name_list() const { return root_ / "c" / "BBS" / "xh.txt"; }

 private:
  static std::string dir_line(const std::string& listing, const std::string& files) {
    std::string line = listing;
    line.resize(29, ' ');
    line += files;
    line.resize(58, ' ');
    return line + "Listing";
  }
  static std::string dos_line(const std::string& text) { return text + "\r\n"; }

  static void sort_records(std::string* records) {
    std::vector<std::string> all;
    for (std::size_t at = 0; at < records->size(); at += tav::kRecordSize) {
      all.push_back(records->substr(at, tav::kRecordSize));
    }
    std::sort(all.begin(), all.end());
    records->clear();
    for (const std::string& record : all) {
      *records += record;
    }
  }

  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }

  fs::path root_;
  bool keep_ = false;
};

const BenchHost& host() {
  static const BenchHost instance;
  return instance;
}

void run_find(benchmark::State& state, const std::vector<std::string>& args,
              std::size_t expected_lines) {
  const tav::Environment env = host().env();
  const tav::DosFs fs(env, host().host_cwd());
  std::uint64_t read_before = read_bytes_so_far();
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    const tav::FindExit code = tav::run_tavfind(args, env, fs, out, err);
    const std::string text = out.str();
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (code != tav::FindExit::Found || lines != expected_lines || !err.str().empty()) {
      state.SkipWithError(("unexpected answer: " + err.str()).c_str());
      break;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["rchar_per_lookup"] =
      benchmark::Counter(static_cast<double>(read_bytes_so_far() - read_before) /
                         static_cast<double>(state.iterations()));
}

void BM_TavfindExact(benchmark::State& state) { run_find(state, {"UTILS15.ZIP"}, 1); }
void BM_TavfindPrefix(benchmark::State& state) { run_find(state, {"UTIL*"}, 52); }

// What grep -x does with the name list: every line of xh.txt compared.
void scan_name_list(benchmark::State& state, const std::vector<std::string>& wanted, bool prefix) {
  std::uint64_t read_before = read_bytes_so_far();
  for (auto _ : state) {
    std::FILE* file = std::fopen(host().name_list().c_str(), "rb");
    std::vector<char> buffer(1 << 16);
    std::string carry;
    std::size_t found = 0;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      carry.append(buffer.data(), got);
      std::size_t start = 0;
      for (std::size_t end; (end = carry.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(carry.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
          line.remove_suffix(1);
        }
        for (const std::string& name : wanted) {
          if (prefix ? line.substr(0, name.size()) == name : line == name) {
            ++found;
          }
        }
      }
      carry.erase(0, start);
    }
    std::fclose(file);
    benchmark::DoNotOptimize(found);
  }
  state.counters["rchar_per_lookup"] =
      benchmark::Counter(static_cast<double>(read_bytes_so_far() - read_before) /
                         static_cast<double>(state.iterations()));
}

void BM_NameListScanExact(benchmark::State& state) { scan_name_list(state, {"UTILS15"}, false); }
void BM_NameListScanPrefix(benchmark::State& state) { scan_name_list(state, {"UTIL"}, true); }

BENCHMARK(BM_TavfindExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameListScanExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavfindPrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameListScanPrefix)->Unit(benchmark::kMicrosecond);

}  // namespace
