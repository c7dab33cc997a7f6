#include "index/index_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "host/cpus.h"
#include "host/quiet_thread.h"
#include "index/index_record.h"
#include "index/listing_scan.h"
#include "index/parallel_scan.h"
#include "index/sorted_check.h"
#include "support/dir_list_file.h"
#include "support/home_files.h"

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

// Closes the progress display on every way out once it has opened.
class ProgressScope {
 public:
  explicit ProgressScope(Progress& progress) : progress_(progress) { progress_.open(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  ~ProgressScope() { progress_.close(); }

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
std::optional<std::string> skipped_listing_note(const DosFs& fs, const DirListLine& line,
                                                std::string_view open_err) {
  if (line.is_blank) {
    return std::nullopt;
  }
  if (line.lacks_two_blanks) {
    // The whole line, line feed and all, was taken for the path.
    return line.path.substr(0, line.path.size() - 1) +
           ": no two blanks end the listing's path in tavxh.dat; the line was skipped";
  }
  std::string note(open_err);
  if (const std::optional<std::string> host = fs.to_host(line.path)) {
    note += " (the host file " + *host + ")";
  }
  return note + "; the listing was skipped";
}

// Ends a phase of the run: false, with *result failed for `failure`.
bool fail(IndexRunResult* result, std::string failure) {
  result->ok = false;
  result->failure = std::move(failure);
  return false;
}

// Ends a phase of the run that was told to stop.
bool interrupted(IndexRunResult* result) {
  result->interrupted = true;
  return fail(result, "interrupted");
}

// A note that a new file came with (*note) joins the run's warnings.
void take_note(std::string* note, IndexRunResult* result) {
  if (!note->empty()) {
    result->warnings.push_back(std::move(*note));
    note->clear();
  }
}

void take_go_notes(GoBatchSink& go, IndexRunResult* result) {
  for (std::string& text : go.notes()) {
    result->warnings.push_back(std::move(text));
  }
}

void tell_go_kept_all(IndexRunResult* result) {
  result->warnings.push_back(
      "go.bat and 4go.bat could not be written, so the run changed nothing: the old index, "
      "tavxh.dat and batch files, which fit each other, are all kept");
}

// What the run opens before its scan and keeps to its end.
struct RunOutputs {
  std::optional<TextReader> list;   // tavxh.dat, or tavxh.new when it is staged
  std::optional<FileWriter> index;  // the unsorted records, in xh.tmp
  std::optional<FileWriter> names;  // the name list under its temporary name; T option only
  std::int64_t scan_started = 0;    // seconds since 1970: the new index's stamp
};

// Removes what a run that was killed may have left; this run holds the host.
void remove_leftovers(const IndexRunContext& ctx, const RunPaths& paths) {
  const DosFs& fs = ctx.fs;
  if (!ctx.options.opt_text) {
    fs.remove(paths.unfinished_names);
  }
  // Where the file system has no unnamed files, a killed sort leaves its
  // temporaries under names of their own.
  for (std::string_view target : {kSortedFile, kNewDirListFile, std::string_view("sortf")}) {
    fs.remove_stale_temporaries(ctx.home_dir, target);
  }
  fs.remove(paths.old_index);
  fs.remove(paths.old_names);
}

// Opens the list, then creates the outputs and opens the go batch. false:
// *result says what failed.
bool open_outputs(const IndexRunContext& ctx, const RunPaths& paths, TemporaryFiles& temporaries,
                  RunOutputs* outputs, IndexRunResult* result) {
  const DosFs& fs = ctx.fs;
  const bool list_staged = ctx.list_source == ListSource::Staged;
  std::string err;
  std::string note;
  if (list_staged) {
    temporaries.add(paths.staged_list);
  }
  // The list is opened before anything is created: a run that cannot read it
  // changes nothing.
  outputs->list = fs.open_text(list_staged ? paths.staged_list : paths.list, &err);
  if (!outputs->list) {
    if (list_staged) {
      err += " (the new directory list, which takes the permissions of " + paths.list + ")";
    }
    return fail(result, err);
  }
  outputs->scan_started = ctx.unix_now ? ctx.unix_now()
                                       : std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
  remove_leftovers(ctx, paths);

  outputs->index = fs.create_new(paths.unsorted, WriteMode::Binary, &err, &note);
  if (!outputs->index) {
    return fail(result, err);
  }
  take_note(&note, result);
  temporaries.add(paths.unsorted);
  // The scan makes the records while another thread hands them to the kernel.
  outputs->index->write_in_background();
  if (ctx.options.opt_text) {
    outputs->names = fs.create_new(paths.unfinished_names, WriteMode::Text, &err, &note);
    if (!outputs->names) {
      return fail(result, err);
    }
    take_note(&note, result);
    temporaries.add(paths.unfinished_names);
  }
  // The go batch asked for is part of the run: one that cannot be written
  // fails it, before anything has changed.
  if (ctx.go != nullptr && !ctx.go->open(&err)) {
    tell_go_kept_all(result);
    return fail(result, err);
  }
  return true;
}

// The scan of every listing that the list names, in its order: on this thread,
// or on the threads of a ParallelScan from the listing on where they pay.
class ListingsScan {
 public:
  ListingsScan(const IndexRunContext& ctx, TextReader& list, ScanOutput& out,
               IndexRunResult& result)
      : ctx_(ctx),
        list_(list),
        out_(out),
        result_(result),
        usable_threads_(ctx.scan_threads != 0 ? ctx.scan_threads
                                              : std::min(usable_cpus(), kMaxScanThreads)),
        threads_tried_(usable_threads_ <= 1) {}

  // false: the run ended, failed or interrupted, as the result says.
  bool run();

 private:
  // What a listing's scan gave: the run goes on, or ends failed or interrupted.
  enum class Next { GoOn, Fail, Stop };

  Next scan(const DirListLine& line, std::uint32_t ref);
  void start_threads_if_worth(const std::optional<TextReader>& listing);
  Next finish_oldest();
  Next settle(ScanResult scanned);
  void tell_skipped(std::optional<std::string> skipped);

  const IndexRunContext& ctx_;
  TextReader& list_;
  ScanOutput& out_;
  IndexRunResult& result_;
  const unsigned usable_threads_;
  bool threads_tried_;
  std::unique_ptr<ParallelScan> parallel_;
  std::set<std::string> unopened_;  // the listings told of, each once
  // What is told of the listings that the threads hold, oldest first.
  std::deque<std::optional<std::string>> skipped_in_flight_;
  std::string err_;
};

bool ListingsScan::run() {
  Next next = Next::GoOn;
  DirListLine line;
  // A listing number is used up whether or not its listing opens.
  for (std::uint32_t ref = 0; next == Next::GoOn && read_dir_list_line(list_, &line); ++ref) {
    if (stop_requested(ctx_.stop)) {
      return interrupted(&result_);
    }
    if (ctx_.go != nullptr) {
      ctx_.go->write_entry(line.piece, ref);
    }
    next = scan(line, ref);
  }
  while (next == Next::GoOn && parallel_ != nullptr && parallel_->in_flight() > 0) {
    next = finish_oldest();
  }
  if (next == Next::Fail) {
    return fail(&result_, err_);
  }
  if (next == Next::Stop) {
    return interrupted(&result_);
  }
  parallel_.reset();
  return true;
}

ListingsScan::Next ListingsScan::scan(const DirListLine& line, std::uint32_t ref) {
  std::string open_err;
  std::optional<TextReader> listing = ctx_.fs.open_text(line.path, &open_err);
  // Told where its place in the order comes, as a listing's read error is.
  std::optional<std::string> skipped;
  if (!listing && unopened_.insert(line.path).second) {
    skipped = skipped_listing_note(ctx_.fs, line, open_err);
  }
  if (listing) {
    ++result_.listings_read;
  } else if (!line.is_blank) {
    ++result_.listings_skipped;
  }
  start_threads_if_worth(listing);
  if (parallel_ == nullptr) {
    tell_skipped(std::move(skipped));
    out_.ref = ref;
    return settle(scan_listing(std::move(listing), line.path, out_, &err_));
  }
  parallel_->add(line.path, ref, std::move(listing));
  skipped_in_flight_.push_back(std::move(skipped));
  Next next = Next::GoOn;
  while (next == Next::GoOn && parallel_->in_flight() >= parallel_->window()) {
    next = finish_oldest();
  }
  return next;
}

void ListingsScan::start_threads_if_worth(const std::optional<TextReader>& listing) {
  if (threads_tried_) {
    return;
  }
  const bool is_cut = listing && listing->reads_at_offsets() &&
                      listing->size_at_open() >= ctx_.listing_cuts.listing_bytes;
  if (ctx_.scan_threads == 0 && !is_cut &&
      !rest_is_worth_threads(out_.scanned_bytes, list_.position(), list_.size_at_open())) {
    return;
  }
  threads_tried_ = true;
  parallel_ = std::make_unique<ParallelScan>(usable_threads_, /*with_names=*/out_.names != nullptr,
                                             ctx_.listing_cuts);
  if (!parallel_->started()) {
    parallel_.reset();  // no threads to be had: the scan stays on this one
  }
}

ListingsScan::Next ListingsScan::finish_oldest() {
  tell_skipped(std::move(skipped_in_flight_.front()));
  skipped_in_flight_.pop_front();
  return settle(parallel_->finish_oldest(out_, &err_));
}

ListingsScan::Next ListingsScan::settle(ScanResult scanned) {
  // A read that an interrupt cut short is no fault of the listing.
  if (stop_requested(ctx_.stop)) {
    return Next::Stop;
  }
  switch (scanned) {
    case ScanResult::Scanned:
    case ScanResult::NotOpened:
      break;
    case ScanResult::ReadFailed:
      result_.warnings.push_back(err_ + " (the listing was indexed up to there)");
      break;
    case ScanResult::WriteFailed:
    case ScanResult::OutOfMemory:
      return Next::Fail;
    case ScanResult::Interrupted:
      return Next::Stop;
  }
  return Next::GoOn;
}

void ListingsScan::tell_skipped(std::optional<std::string> skipped) {
  if (skipped) {
    result_.warnings.push_back(std::move(*skipped));
  }
}

// Scans every listing into the outputs, then closes them. false: *result says
// why the run ended.
bool scan_listings(const IndexRunContext& ctx, RunOutputs& outputs, ScanOutput& out,
                   IndexRunResult* result) {
  if (!ListingsScan(ctx, *outputs.list, out, *result).run()) {
    return false;
  }
  result->found_count = out.found_count;
  if (stop_requested(ctx.stop)) {
    return interrupted(result);
  }
  if (outputs.list->failed()) {
    return fail(result, outputs.list->error());
  }
  std::string err;
  if (!outputs.index->close(&err) || (outputs.names && !outputs.names->close(&err))) {
    return fail(result, err);
  }
  return true;
}

// Whether what sortf left in `sorted` may stand for the index: a regular file
// that holds the records written, in order. false: *err says what it left.
bool sort_output_is_sound(const DosFs& fs, const std::string& sorted, const ScanOutput& out,
                          std::string* err) {
  const std::uint64_t expected_bytes = out.found_count * kRecordSize;
  const std::optional<std::uint64_t> sorted_bytes = fs.file_size(sorted);
  if (!sorted_bytes) {
    *err = "sortf left no " + sorted;
    return false;
  }
  // Only a file of its own may take the index's place: a link or a FIFO that a
  // foreign sort left there would make the index one, or the check wait.
  if (!fs.is_plain_file(sorted)) {
    *err = "sortf left " + sorted + " as no regular file";
    return false;
  }
  if (*sorted_bytes != expected_bytes) {
    *err = "sortf left " + std::to_string(*sorted_bytes) + " bytes in " + sorted + " for " +
           std::to_string(expected_bytes) + " bytes of records";
    return false;
  }
  // The program found on PATH may not be our sortf: its output must hold the
  // records that were written, in order, before it may stand for the index.
  return check_sorted_records(fs, sorted, out.digest, err);
}

// The old index (and with the T option the old name list) is replaced once the
// sort is done and nothing reads it before: its pages in the cache are given
// back now, so that the sort's buffers and
// output take them rather than pages the system has had free for a while,
// which a virtual machine may have handed back to its host and takes back
// slowly (a sort of 10 million records ran a quarter faster so). The run's
// peak of memory is one index smaller too. Only a regular file at the name is
// touched, never what a link there leads to.
void give_back_old_pages(const DosFs& fs, const std::string& replaced) {
  if (!fs.is_plain_file(replaced)) {
    return;
  }
  if (const std::optional<PositionalReader> old = fs.open_positional(replaced, nullptr)) {
    old->forget_cached();
  }
}

// Has sortf sort xh.tmp into $$temp, and checks what it left. false: *result
// says why the run ended.
bool sort_and_check(const IndexRunContext& ctx, const RunPaths& paths, const ScanOutput& out,
                    TemporaryFiles& temporaries, IndexRunResult* result) {
  const DosFs& fs = ctx.fs;
  ctx.progress.show_sorting();
  // A stale file must not pass for the sort's output, and a link there must not
  // lead the sort's output elsewhere.
  if (fs.is_link(paths.sorted)) {
    result->warnings.push_back(DosFs::replaced_link_note(paths.sorted));
  }
  fs.remove(paths.sorted);
  temporaries.add(paths.sorted);
  give_back_old_pages(fs, paths.index);
  if (ctx.options.opt_text) {
    give_back_old_pages(fs, paths.names);
  }
  const ExitStatus sort =
      ctx.runner.run(ctx.sortf_program, {paths.unsorted, paths.sorted, "/L13", "/Q"});
  // A Ctrl-C that ended the sort before the run saw its own is the run's too.
  if (stop_requested(ctx.stop) || sort.ended_by_ctrl_c()) {
    return interrupted(result);
  }
  if (!sort.succeeded()) {
    return fail(result, "sortf " + sort.describe());
  }
  // xh.tmp has been read whole: it goes while the output is checked, since the
  // freeing of its pages and blocks takes as long as a good part of the check.
  bool unsorted_removed = false;
  std::thread remover;
  try {
    remover = start_quiet_thread([&] {
      try {
        unsorted_removed = fs.remove(paths.unsorted);
      } catch (const std::bad_alloc&) {
        // put_in_place removes it
      }
    });
  } catch (const std::system_error&) {
    // put_in_place removes it
  }
  std::string err;
  const bool sound = sort_output_is_sound(fs, paths.sorted, out, &err);
  if (remover.joinable()) {
    remover.join();
  }
  if (unsorted_removed) {
    temporaries.forget(paths.unsorted);
  }
  if (!sound) {
    return fail(result, err);
  }
  if (stop_requested(ctx.stop)) {
    return interrupted(result);
  }
  return true;
}

// Puts the sorted index in place, stamped with the time its scan began,
// together with the name list and a staged list, and the go batch after them.
// false: *result says why the run ended.
bool put_in_place(const IndexRunContext& ctx, const RunPaths& paths, const RunOutputs& outputs,
                  TemporaryFiles& temporaries, IndexRunResult* result) {
  const DosFs& fs = ctx.fs;
  std::string err;
  // The records are sorted: xh.tmp goes before the new files take their places,
  // so that a run killed after the last rename leaves nothing behind.
  if (fs.remove(paths.unsorted)) {
    temporaries.forget(paths.unsorted);
  }
  // A listing that changed after it was scanned must make this index out of date.
  if (!fs.set_stamp(paths.sorted, outputs.scan_started, &err)) {
    result->warnings.push_back("the index keeps the time of its end: " + err);
  }
  // The batch files are written whole before the index changes: a full working
  // directory fails the run with the old index and the old batch files, which
  // fit each other, all kept.
  GoBatchSink* go = ctx.go;
  if (go != nullptr && !go->prepare(&err)) {
    if (stop_requested(ctx.stop)) {
      return interrupted(result);  // it waited for another run's pair
    }
    take_go_notes(*go, result);
    tell_go_kept_all(result);
    return fail(result, err + "; the old index and batch files are kept");
  }
  // The name list, the index and the list that numbers it take their places
  // together: should one of them fail to, those before it are put back.
  PlaceTogether placing(fs, temporaries);
  if (outputs.names) {
    placing.add(paths.unfinished_names, paths.names, paths.old_names);
  }
  placing.add(paths.sorted, paths.index, paths.old_index);
  if (ctx.list_source == ListSource::Staged) {
    placing.add(paths.staged_list, paths.list, "");
  }
  if (!placing.commit(&err, &result->warnings)) {
    return fail(result, err);
  }
  if (go != nullptr) {
    const bool placed = go->finish(&err);
    take_go_notes(*go, result);
    if (!placed) {
      result->warnings.push_back(
          "the new index is in place without its go.bat and 4go.bat: tavindex /G /F writes them");
      return fail(result, err + "; the new index is in place");
    }
  }
  return true;
}

// The run in its phases: open the outputs, scan, sort and check, put in place.
IndexRunResult build_index_in(const IndexRunContext& ctx) {
  const RunPaths paths(ctx.home_dir);
  IndexRunResult result;
  // Declared first, so that the files are closed before they go, and a staged
  // list goes with a run that fails.
  TemporaryFiles temporaries(ctx.fs);
  RunOutputs outputs;
  if (!open_outputs(ctx, paths, temporaries, &outputs, &result)) {
    return result;
  }
  ProgressScope progress(ctx.progress);
  ScanOutput out{*outputs.index, outputs.names ? &*outputs.names : nullptr, ctx.progress};
  out.stop = ctx.stop;
  result.ok = scan_listings(ctx, outputs, out, &result) &&
              sort_and_check(ctx, paths, out, temporaries, &result) &&
              put_in_place(ctx, paths, outputs, temporaries, &result);
  return result;
}

}  // namespace

IndexRunResult build_index(const IndexRunContext& ctx) {
  try {
    return build_index_in(ctx);
  } catch (const std::bad_alloc&) {
    // The way out has removed the temporaries and kept the old files; the
    // scanning threads fail the same way (ScanResult::OutOfMemory).
    IndexRunResult result;
    fail(&result, "out of memory");
    return result;
  }
}

}  // namespace tav
