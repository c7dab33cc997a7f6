// What the progress window costs the listing scan: the scan of one generated
// listing of 200,000 entries reporting to NullProgress, against the same scan
// reporting to the progress window over a view that draws nothing, with the
// window's own draw timer. BM_ScanWithProgressWindow times both side by side in
// each iteration, in turn first, and reports `window_over_null`, the ratio of
// their times: the window must not make a run measurably slower (about 1.00).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dos/dos_fs.h"
#include "host/environment.h"
#include "index/listing_scan.h"
#include "screen/interval_timer.h"
#include "screen/progress_window.h"
#include "support/progress.h"
#include "synthetic_listing.h"

namespace {

constexpr int kEntries = 200000;

const std::string& listing_path() {
  static const tav::bench::TempListing file("tav_progress_bench",
                                            tav::bench::synthetic_listing(kEntries, /*seed=*/3,
                                                                          /*with_headings=*/false));
  return file.path;
}

// Takes every draw and shows nothing.
class BlankView : public tav::WindowView {
 public:
  void draw(const tav::TextWindow& window) override {
    benchmark::DoNotOptimize(&window);
    ++draws;
  }
  long draws = 0;
};

struct Scanner {
  tav::DosFs fs{tav::Environment(), "/"};
  std::string err;
  std::optional<tav::FileWriter> index = tav::bench::discarding_writer();

  // Seconds that one scan of the listing takes, reporting to `progress`.
  double scan(tav::Progress& progress, benchmark::State& state) {
    tav::ScanOutput out(*index, nullptr, progress);
    const auto start = std::chrono::steady_clock::now();
    progress.open();
    if (tav::scan_listing(fs, listing_path(), out, &err) != tav::ScanResult::Scanned) {
      state.SkipWithError(err.c_str());
    }
    progress.show_sorting();
    progress.close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_ScanWithProgressWindow(benchmark::State& state) {
  Scanner scanner;
  tav::NullProgress null_progress;
  BlankView view;
  tav::IntervalTimer timer(tav::ProgressWindow::kMinDrawInterval);
  tav::ProgressWindow window(view, timer);
  double null_seconds = 0;
  double window_seconds = 0;
  bool window_first = false;
  for (auto _ : state) {
    double with_window = 0;
    if (window_first) {
      with_window = scanner.scan(window, state);
      null_seconds += scanner.scan(null_progress, state);
    } else {
      null_seconds += scanner.scan(null_progress, state);
      with_window = scanner.scan(window, state);
    }
    window_first = !window_first;
    window_seconds += with_window;
    state.SetIterationTime(with_window);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["null_ms"] = null_seconds / n * 1e3;
  state.counters["window_ms"] = window_seconds / n * 1e3;
  state.counters["window_over_null"] = window_seconds / null_seconds;
  state.counters["draws"] = static_cast<double>(view.draws) / n;
}
BENCHMARK(BM_ScanWithProgressWindow)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
