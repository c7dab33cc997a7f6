#include "index/index_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "host/cpus.h"
#include "index/index_record.h"
#include "index/listing_scan.h"
#include "index/parallel_scan.h"
#include "index/sorted_check.h"
#include "support/dir_list_file.h"
#include "support/home_files.h"
#include "support/strings.h"

namespace tav {
namespace {

// The files of one run, all in the home directory. The records and the names are
// written under temporary names and take their places only when the run
// succeeds, so xh.xdb and xh.txt are each the old file or the new one.
struct RunPaths {
  explicit RunPaths(std::string_view home_dir)
      : list(home_file(home_dir, kDirListFile)),
        staged_list(home_file(home_dir, kNewDirListFile)),
        index(home_file(home_dir, kIndexFile)),
        unsorted(home_file(home_dir, kUnsortedFile)),
        sorted(home_file(home_dir, kSortedFile)),
        names(home_file(home_dir, kNameListFile)),
        unfinished_names(home_file(home_dir, kNewNameListFile)),
        old_index(home_file(home_dir, kOldIndexFile)),
        old_names(home_file(home_dir, kOldNameListFile)) {}
  std::string list;
  std::string staged_list;
  std::string index;
  std::string unsorted;
  std::string sorted;
  std::string names;
  std::string unfinished_names;
  std::string old_index;
  std::string old_names;
};

// Temporary files that are removed when the run ends, unless they have been
// renamed into place by then.
class TemporaryFiles {
 public:
  explicit TemporaryFiles(const DosFs& fs) : fs_(fs) {}
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles() {
    for (const std::string& path : paths_) {
      fs_.remove(path);  // a file never made is no error here
    }
  }
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void forget(std::string_view path) { std::erase(paths_, path); }

 private:
  const DosFs& fs_;
  std::vector<std::string> paths_;
};

// Puts finished files in the places of old ones, in order, so that they change
// together. Each old file first gets a second name (a hard link); should a later
// one fail to take its place, those before it are put back from there, and
// where a file system has no such links, taken away, so that no new file is
// left beside an old one that it does not belong with.
class PlaceTogether {
 public:
  PlaceTogether(const DosFs& fs, TemporaryFiles& temporaries)
      : fs_(fs), temporaries_(temporaries) {}

  // `from` takes the place of `to`; `backup` is the old file's second name, or
  // empty for the last file, which nothing follows.
  void add(std::string from, std::string to, std::string backup) {
    moves_.push_back(Move{std::move(from), std::move(to), std::move(backup), false, false});
  }

  // false: *err says which failed, and that the files before it are back.
  bool commit(std::string* err, std::vector<std::string>* notes) {
    // A file that another program holds so that it cannot be replaced (the
    // board reading the index, on Windows) fails the run before anything is
    // changed: its second name could not even be removed again.
    for (const Move& move : moves_) {
      if (!fs_.wait_until_replaceable(move.to, err)) {
        return false;
      }
    }
    for (Move& move : moves_) {
      move.had_old = fs_.is_plain_file(move.to);
      if (!move.backup.empty()) {
        fs_.remove(move.backup);
        move.kept = move.had_old && fs_.link(move.to, move.backup);
        // Without a second name (no old file, or no hard links here) an empty
        // file stands at its name: while it is there, a reader knows that the
        // files are changing together, as it does by the second name.
        if (move.kept || fs_.create_new(move.backup, WriteMode::Binary, nullptr)) {
          temporaries_.add(move.backup);
        }
      }
    }
    for (std::size_t i = 0; i < moves_.size(); ++i) {
      Move& move = moves_[i];
      if (fs_.is_link(move.to)) {
        notes->push_back(DosFs::replaced_link_note(move.to));
      }
      if (!fs_.rename(move.from, move.to, err)) {
        if (i > 0) {
          put_back(i);
          *err += "; the files put in place before it were put back";
        }
        return false;
      }
      temporaries_.forget(move.from);
    }
    // All in place: the second names go at once, so that a run killed from here
    // on leaves nothing behind.
    for (const Move& move : moves_) {
      if (!move.backup.empty() && fs_.remove(move.backup)) {
        temporaries_.forget(move.backup);
      }
    }
    return true;
  }

 private:
  struct Move {
    std::string from;
    std::string to;
    std::string backup;
    bool had_old;
    bool kept;
  };

  // Undoes the first `count` moves, the latest first.
  void put_back(std::size_t count) {
    while (count-- > 0) {
      const Move& move = moves_[count];
      if (!(move.kept && fs_.rename(move.backup, move.to))) {
        fs_.remove(move.to);
      }
    }
  }

  const DosFs& fs_;
  TemporaryFiles& temporaries_;
  std::vector<Move> moves_;
};

// Closes the progress window on every way out once it has opened.
class ProgressWindow {
 public:
  explicit ProgressWindow(Progress& progress) : progress_(progress) { progress_.open(); }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  ~ProgressWindow() { progress_.close(); }

 private:
  Progress& progress_;
};

// The listings a run scans on its own thread before it asks whether more
// threads would pay, when the context leaves that to the run.
constexpr std::uint64_t kThreadedScanBytes = 1024 * 1024;
// What is left to scan below which the rest stays on this thread: threads that
// start for a few megabytes cost more than they give (a host of 100,000 entries
// ran some 5% slower with them).
constexpr std::uint64_t kThreadedRestBytes = 16 * 1024 * 1024;

// Whether the rest of the scan is worth threads: the bytes scanned so far, for
// the share of the list that has been read, tell the listings' bytes to come.
// A list of no known size (a pipe) gives no estimate, and threads then.
bool rest_is_worth_threads(std::uint64_t scanned, std::uint64_t list_read,
                           std::uint64_t list_size) {
  if (scanned < kThreadedScanBytes) {
    return false;
  }
  if (list_size == 0 || list_read == 0) {
    return true;
  }
  if (list_read >= list_size) {
    return false;
  }
  const long double rest = static_cast<long double>(scanned) *
                           static_cast<long double>(list_size - list_read) /
                           static_cast<long double>(list_read);
  return rest >= static_cast<long double>(kThreadedRestBytes);
}

// What the operator reads of a listing that did not open: its DOS path, why,
// and the host file it stands for. nullopt for a blank line, which names no
// listing.
std::optional<std::string> skipped_listing_note(const DosFs& fs, std::string_view listing,
                                                std::string_view open_err) {
  if (listing.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::nullopt;
  }
  if (listing.ends_with('\n')) {
    // Not cut at two blanks: the whole line was taken for the path.
    listing.remove_suffix(1);
    return std::string(listing) +
           ": no two blanks end the listing's path in tavxh.dat; the line was skipped";
  }
  std::string note(open_err);
  if (const std::optional<std::string> host = fs.to_host(listing)) {
    note += " (the host file " + *host + ")";
  }
  return note + "; the listing was skipped";
}

IndexRunResult failed(IndexRunResult result, std::string failure) {
  result.ok = false;
  result.failure = std::move(failure);
  return result;
}

IndexRunResult interrupted(IndexRunResult result) {
  result.interrupted = true;
  return failed(std::move(result), "interrupted");
}

IndexRunResult build_index_in(const IndexRunContext& ctx);

}  // namespace

IndexRunResult build_index(const IndexRunContext& ctx) {
  try {
    return build_index_in(ctx);
  } catch (const std::bad_alloc&) {
    // The way out has removed the temporaries and kept the old files; the
    // scanning threads fail the same way (ScanResult::OutOfMemory).
    return failed(IndexRunResult{}, "out of memory");
  }
}

namespace {

IndexRunResult build_index_in(const IndexRunContext& ctx) {
  const DosFs& fs = ctx.fs;
  const RunPaths paths(ctx.home_dir);
  const bool list_staged = ctx.list_source == ListSource::Staged;
  const std::string& list_path = list_staged ? paths.staged_list : paths.list;
  IndexRunResult result;
  std::string err;
  std::string note;
  const auto stopped = [&ctx] { return ctx.stop && ctx.stop(); };
  const auto take_note = [&result, &note] {
    if (!note.empty()) {
      result.warnings.push_back(std::move(note));
      note.clear();
    }
  };

  // Declared first, so that the files are closed before they go, and a staged
  // list goes with a run that fails.
  TemporaryFiles temporaries(fs);
  if (list_staged) {
    temporaries.add(paths.staged_list);
  }
  // The list is opened before anything is created: a run that cannot read it
  // changes nothing.
  std::optional<TextReader> list = fs.open_text(list_path, &err);
  if (!list) {
    if (list_staged) {
      err += " (the new directory list, which takes the permissions of " + paths.list + ")";
    }
    return failed(std::move(result), err);
  }
  const std::int64_t scan_started = ctx.unix_now
                                        ? ctx.unix_now()
                                        : std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
  if (!ctx.options.opt_text) {
    fs.remove(paths.unfinished_names);  // left by a run that was killed
  }
  // Where the file system has no unnamed files, a killed sort leaves its
  // temporaries under names of their own; this run holds the host, so they go.
  for (std::string_view target : {kSortedFile, kNewDirListFile, std::string_view("sortf")}) {
    fs.remove_stale_temporaries(ctx.home_dir, target);
  }
  fs.remove(paths.old_index);  // left by a run that was killed
  fs.remove(paths.old_names);

  std::optional<FileWriter> index = fs.create_new(paths.unsorted, WriteMode::Binary, &err, &note);
  if (!index) {
    return failed(std::move(result), err);
  }
  take_note();
  temporaries.add(paths.unsorted);
  // The scan makes the records while another thread hands them to the kernel.
  index->write_in_background();
  std::optional<FileWriter> names;
  if (ctx.options.opt_text) {
    names = fs.create_new(paths.unfinished_names, WriteMode::Text, &err, &note);
    if (!names) {
      return failed(std::move(result), err);
    }
    take_note();
    temporaries.add(paths.unfinished_names);
  }
  // The go batch asked for is part of the run: one that cannot be written
  // fails it, before anything has changed.
  GoBatchSink* go = ctx.go;
  const auto take_go_notes = [&result, &go] {
    for (std::string& text : go->notes()) {
      result.warnings.push_back(std::move(text));
    }
  };
  const auto go_kept_all = [&result] {
    result.warnings.push_back(
        "go.bat and 4go.bat could not be written, so the run changed nothing: the old index, "
        "tavxh.dat and batch files, which fit each other, are all kept");
  };
  if (go != nullptr && !go->open(&err)) {
    go_kept_all();
    return failed(std::move(result), err);
  }

  ProgressWindow window(ctx.progress);
  ScanOutput out{*index, names ? &*names : nullptr, ctx.progress};
  out.stop = ctx.stop;
  // What a listing's scan gave: the run goes on, or ends failed or interrupted.
  enum class Next { GoOn, Fail, Stop };
  const auto settle = [&](ScanResult scanned) {
    // A read that an interrupt cut short is no fault of the listing.
    if (stopped()) {
      return Next::Stop;
    }
    switch (scanned) {
      case ScanResult::Scanned:
      case ScanResult::NotOpened:
        break;
      case ScanResult::ReadFailed:
        result.warnings.push_back(err + " (the listing was indexed up to there)");
        break;
      case ScanResult::WriteFailed:
      case ScanResult::OutOfMemory:
        return Next::Fail;
      case ScanResult::Interrupted:
        return Next::Stop;
    }
    return Next::GoOn;
  };
  const unsigned usable_threads =
      ctx.scan_threads != 0 ? ctx.scan_threads : std::min(usable_cpus(), kMaxScanThreads);
  std::unique_ptr<ParallelScan> parallel;
  bool threads_tried = usable_threads <= 1;
  std::string line;
  std::uint32_t ref = 0;
  std::set<std::string> unopened;  // the listings told of, each once
  // What is told of the listings that the threads hold, oldest first.
  std::deque<std::optional<std::string>> skipped_in_flight;
  const auto tell_skipped = [&result](std::optional<std::string> skipped) {
    if (skipped) {
      result.warnings.push_back(std::move(*skipped));
    }
  };
  const auto finish_oldest = [&] {
    tell_skipped(std::move(skipped_in_flight.front()));
    skipped_in_flight.pop_front();
    return settle(parallel->finish_oldest(out, &err));
  };
  Next next = Next::GoOn;
  while (next == Next::GoOn && list->read_line(kDirListPieceChars, &line)) {
    if (stopped()) {
      return interrupted(std::move(result));
    }
    if (go != nullptr) {
      go->write_entry(line, ref);
    }
    // The listing path fills the start of the line and is followed by blanks;
    // without two blanks in a row the whole line is taken, and opens nothing.
    str_cut_at(line, "  ");
    std::string open_err;
    std::optional<TextReader> listing = fs.open_text(line, &open_err);
    // Told where its place in the order comes, as a listing's read error is.
    std::optional<std::string> skipped;
    if (!listing && unopened.insert(line).second) {
      skipped = skipped_listing_note(fs, line, open_err);
    }
    if (listing) {
      ++result.listings_read;
    } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
      ++result.listings_skipped;
    }
    const bool is_cut = listing && listing->reads_at_offsets() &&
                        listing->size_at_open() >= ctx.listing_cuts.listing_bytes;
    if (!threads_tried &&
        (ctx.scan_threads != 0 || is_cut ||
         rest_is_worth_threads(out.scanned_bytes, list->position(), list->size_at_open()))) {
      threads_tried = true;
      parallel =
          std::make_unique<ParallelScan>(usable_threads, names.has_value(), ctx.listing_cuts);
      if (!parallel->started()) {
        parallel.reset();  // no threads to be had: the scan stays on this one
      }
    }
    if (parallel != nullptr) {
      parallel->add(line, ref, std::move(listing));
      skipped_in_flight.push_back(std::move(skipped));
      while (next == Next::GoOn && parallel->in_flight() >= parallel->window()) {
        next = finish_oldest();
      }
    } else {
      tell_skipped(std::move(skipped));
      out.ref = ref;
      next = settle(scan_listing(std::move(listing), line, out, &err));
    }
    ++ref;  // used up whether or not the listing opened
  }
  while (next == Next::GoOn && parallel != nullptr && parallel->in_flight() > 0) {
    next = finish_oldest();
  }
  if (next == Next::Fail) {
    return failed(std::move(result), err);
  }
  if (next == Next::Stop) {
    return interrupted(std::move(result));
  }
  parallel.reset();
  result.found_count = out.found_count;
  if (stopped()) {
    return interrupted(std::move(result));
  }
  if (list->failed()) {
    return failed(std::move(result), list->error());
  }
  if (!index->close(&err) || (names && !names->close(&err))) {
    return failed(std::move(result), err);
  }

  ctx.progress.show_sorting();
  // A stale file must not pass for the sort's output, and a link there must not
  // lead the sort's output elsewhere.
  if (fs.is_link(paths.sorted)) {
    result.warnings.push_back(DosFs::replaced_link_note(paths.sorted));
  }
  fs.remove(paths.sorted);
  temporaries.add(paths.sorted);
  const ExitStatus sort =
      ctx.runner.run(ctx.sortf_program, {paths.unsorted, paths.sorted, "/L13", "/Q"});
  // A Ctrl-C that ended the sort before the run saw its own is the run's too.
  if (stopped() || sort.ended_by_ctrl_c()) {
    return interrupted(std::move(result));
  }
  if (!sort.succeeded()) {
    return failed(std::move(result), "sortf " + sort.describe());
  }
  const std::uint64_t expected_bytes = out.found_count * kRecordSize;
  const std::optional<std::uint64_t> sorted_bytes = fs.file_size(paths.sorted);
  if (!sorted_bytes) {
    return failed(std::move(result), "sortf left no " + paths.sorted);
  }
  // Only a file of its own may take the index's place: a link or a FIFO that a
  // foreign sort left there would make the index one, or the check wait.
  if (!fs.is_plain_file(paths.sorted)) {
    return failed(std::move(result), "sortf left " + paths.sorted + " as no regular file");
  }
  if (*sorted_bytes != expected_bytes) {
    return failed(std::move(result), "sortf left " + std::to_string(*sorted_bytes) + " bytes in " +
                                         paths.sorted + " for " + std::to_string(expected_bytes) +
                                         " bytes of records");
  }
  // The program found on PATH may not be our sortf: its output must hold the
  // records that were written, in order, before it may stand for the index.
  if (!check_sorted_records(fs, paths.sorted, out.digest, &err)) {
    return failed(std::move(result), err);
  }
  if (stopped()) {
    return interrupted(std::move(result));
  }

  // The records are sorted: xh.tmp goes before the new files take their places,
  // so that a run killed after the last rename leaves nothing behind.
  if (fs.remove(paths.unsorted)) {
    temporaries.forget(paths.unsorted);
  }

  // A listing that changed after it was scanned must make this index out of date.
  if (!fs.set_stamp(paths.sorted, scan_started, &err)) {
    result.warnings.push_back("the index keeps the time of its end: " + err);
  }

  // The batch files are written whole before the index changes: a full working
  // directory fails the run with the old index and the old batch files, which
  // fit each other, all kept.
  if (go != nullptr && !go->prepare(&err)) {
    if (stopped()) {
      return interrupted(std::move(result));  // it waited for another run's pair
    }
    take_go_notes();
    go_kept_all();
    return failed(std::move(result), err + "; the old index and batch files are kept");
  }

  // The name list, the index and the list that numbers it take their places
  // together: should one of them fail to, those before it are put back.
  PlaceTogether placing(fs, temporaries);
  if (names) {
    placing.add(paths.unfinished_names, paths.names, paths.old_names);
  }
  placing.add(paths.sorted, paths.index, paths.old_index);
  if (list_staged) {
    placing.add(paths.staged_list, paths.list, "");
  }
  if (!placing.commit(&err, &result.warnings)) {
    return failed(std::move(result), err);
  }

  if (go != nullptr) {
    const bool placed = go->finish(&err);
    take_go_notes();
    if (!placed) {
      result.warnings.push_back(
          "the new index is in place without its go.bat and 4go.bat: tavindex /G /F writes them");
      return failed(std::move(result), err + "; the new index is in place");
    }
  }
  result.ok = true;
  return result;
}

}  // namespace
}  // namespace tav
