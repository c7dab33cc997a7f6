#include "find/tavfind.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "config/currency.h"
#include "dos/io_error.h"
#include "find/entry_search.h"
#include "find/find_engine.h"
#include "find/match_printer.h"
#include "host/cpus.h"
#include "host/signals.h"
#include "host/std_stream.h"
#include "host/terminal_charset.h"
#include "support/files.h"
#include "support/home_files.h"

namespace tav {
namespace {

// The most threads a search or a lookup takes: one for each CPU it may run on
// up to this. Its work is the test of every entry's words or date and the
// printing of its matches, which goes on gaining past the index run's eight
// threads: 14 threads took a search of ten million entries that every entry
// matches from 0.25 s to 0.20 s.
constexpr unsigned kMaxFindThreads = 16;

// The threads of a run: as the caller asks, or one for each CPU up to the most.
unsigned find_threads(const FindStreams& streams) {
  return streams.threads != 0 ? streams.threads : std::min(usable_cpus(), kMaxFindThreads);
}

constexpr std::string_view kUsage =
    "Usage: tavfind [options] NAME...\n"
    "       tavfind [options] --text WORDS [--since DATE] [NAME...]\n"
    "       tavfind [options] --since DATE [NAME...]\n"
    "Looks file names up in the index xh.xdb of the host in TAVDIR and prints the\n"
    "entry line of each as it stands in its listing, in index order.\n"
    "With --text or --since, reads every listing of tavxh.dat instead, in its\n"
    "order, and prints the entries that have all that is asked (and, with NAMEs,\n"
    "whose name matches one of them).\n"
    "\n"
    "NAME is a DOS file name or pattern: UTILS15.ZIP, UTILS15, UTIL*, *.ZIP, ?TILS*.*\n"
    "Case does not matter. In the name and in the extension, ? matches any one\n"
    "character (or none at the end) and * the rest. A NAME without a dot matches\n"
    "any extension; a NAME that ends in a dot matches names without one. A NAME\n"
    "that begins with a wildcard reads the whole index.\n"
    "\n"
    "Each match is one line of four fields separated by tabs: the listing number,\n"
    "the listing path, the files directory and the entry line.\n"
    "\n"
    "Options:\n"
    "      --text WORDS  entries that hold every word of WORDS (separated by\n"
    "               blanks), case-blind, in their entry line or description: the\n"
    "               lines below it that begin with a blank or a tab\n"
    "      --since DATE  entries dated DATE (YYYY-MM-DD) or later: the first word\n"
    "               after the name that is a date (MM-DD-YY, MM/DD/YY, MM-DD-YYYY,\n"
    "               MM/DD/YYYY or YYYY-MM-DD); an entry without one is never new\n"
    "  -d, --desc, --full  also print the description lines below each entry:\n"
    "               for a NAME lookup, the lines that begin with a blank, a tab,\n"
    "               '|' or '+' and hold more than blanks; each as a line whose\n"
    "               first three fields are empty\n"
    "      --json   print one JSON object per match (UTF-8)\n"
    "      --count  print only the number of matches\n"
    "      --stale  print \"index is current\" or \"index is out of date\": whether\n"
    "               tavindex would rebuild the index\n"
    "  -h, --help   print this help\n"
    "      --version  print the version\n"
    "  --           take every later argument as a NAME\n"
    "\n"
    "Exit status: 0 when something matched (with --stale: the index is current),\n"
    "1 when nothing did (with --stale: the index is out of date), 2 on an error.\n"
    "Ctrl-C (or SIGTERM, SIGHUP) stops a search: the matches printed so far stay,\n"
    "and tavfind ends by that signal, as tavindex does.\n";

enum class Output { Lines, Json, Count };

struct Options {
  Output output = Output::Lines;
  ShowDescription description = ShowDescription::No;
  bool stale = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> text;   // --text WORDS
  std::optional<std::string> since;  // --since DATE
  std::vector<std::string> names;
};

// false: *err tells what is wrong with the arguments.
bool read_arguments(const std::vector<std::string>& args, Options* options, std::string* err) {
  options->names.reserve(args.size());
  bool only_names = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_names || arg.size() < 2 || arg[0] != '-') {
      options->names.push_back(arg);
    } else if (arg == "--") {
      only_names = true;
    } else if (arg == "--text" || arg == "--since") {
      if (i + 1 == args.size()) {
        *err = arg + (arg == "--text" ? " needs WORDS" : " needs a DATE");
        return false;
      }
      (arg == "--text" ? options->text : options->since) = args[++i];
    } else if (arg == "-d" || arg == "--desc" || arg == "--full") {
      options->description = ShowDescription::Yes;
    } else if (arg == "--json") {
      options->output = Output::Json;
    } else if (arg == "--count") {
      options->output = Output::Count;
    } else if (arg == "--stale") {
      options->stale = true;
    } else if (arg == "-h" || arg == "--help") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else {
      *err = "unknown option " + arg + " (tavfind --help lists them)";
      return false;
    }
  }
  return true;
}

// Appends a message as the line written to `err`: "tavfind: ", the text with
// the line ends that came in with a path dropped and the host's bytes in it
// shown as they do on `err`, and a line feed; built in one string, written at
// once.
void append_message_line(std::string_view text, ShownAs how, std::string* line) {
  line->reserve(line->size() + text.size() + 10);
  line->append("tavfind: ");
  const auto ends_line = [](char c) { return c == '\r' || c == '\n'; };
  for (auto start = text.begin(); start < text.end();) {
    const auto end = std::find_if(start, text.end(), ends_line);
    append_shown(std::string_view(start, end), how, line);
    start = end == text.end() ? end : end + 1;
  }
  line->push_back('\n');
}

std::string message_line(std::string_view text, ShownAs how) {
  std::string line;
  append_message_line(text, how, &line);
  return line;
}

class PrintingSink : public FindSink {
 public:
  PrintingSink(Output output, const FindStreams& streams)
      : output_(output),
        streams_(streams),
        printer_(output == Output::Json ? PrintForm::Json : PrintForm::Lines, streams.out_shown) {}

  bool wants_entries() const override { return output_ != Output::Count; }

  bool found(const FoundEntry& entry) override {
    if (output_ == Output::Count) {
      return true;
    }
    text_.clear();
    printer_.print_found(entry, &text_);
    streams_.out << text_;
    return static_cast<bool>(streams_.out);
  }

  const EntryPrinter* printer() const override {
    return output_ == Output::Count ? nullptr : &printer_;
  }

  bool printed(std::string_view text) override {
    streams_.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(streams_.out);
  }

  void problem(const std::string& text) override {
    problem_.clear();  // the room of the last message is used again
    append_message_line(text, streams_.err_shown, &problem_);
    streams_.err << problem_;
  }

 private:
  Output output_;
  const FindStreams& streams_;
  MatchPrinter printer_;
  std::string text_;
  std::string problem_;
};

FindExit fail(const FindStreams& streams, std::string_view text) {
  streams.err << message_line(text, streams.err_shown);
  return FindExit::Failed;
}

// Whether two looks at a path found the same file, unchanged.
bool same_file(const PathInfo& a, const PathInfo& b) {
  return a.kind == b.kind && a.volume == b.volume && a.file_id == b.file_id && a.size == b.size &&
         a.mtime_seconds == b.mtime_seconds;
}

// Whether the path still names the file that was opened.
bool still_names(const DosFs& fs, std::string_view dos_path, const PathInfo& opened) {
  std::optional<TextReader> now = fs.open_text(dos_path, nullptr);
  return now && same_file(now->info(), opened);
}

// The index, the list that numbers its listings, and the files by which a run
// of tavindex shows that it is putting a new pair in place.
struct PairPaths {
  explicit PairPaths(std::string_view home_dir)
      : index(home_file(home_dir, kIndexFile)),
        list(home_file(home_dir, kDirListFile)),
        old_index(home_file(home_dir, kOldIndexFile)),
        staged_list(home_file(home_dir, kNewDirListFile)) {}
  std::string index;
  std::string list;
  std::string old_index;
  std::string staged_list;
};

// Whether a run of tavindex stands between the renames of its new index and its
// new list. Before the first rename the run gives the old index a second name
// (or, without one, puts an empty file there), and takes it away after the
// last; its new list waits under a name of its own until it is renamed, last.
// While both stand and the second name is not the index that was read, the
// index may be the new one and the list the old.
bool placing_under_way(const DosFs& fs, const PairPaths& paths, const PathInfo& index) {
  if (!fs.is_plain_file(paths.staged_list) || !fs.is_plain_file(paths.old_index)) {
    return false;
  }
  std::optional<TextReader> old_index = fs.open_text(paths.old_index, nullptr);
  return !old_index || !same_file(old_index->info(), index);
}

enum class PairRead { Ok, Failed, Changing };

// One look at the index and the list. Both are held open until it is known that
// they belong together: neither path names another file since, and no run
// stands between its renames. Then both are closed (the writer's rename of a
// file held open waits on Windows); what the search needs of them is in memory.
PairRead read_pair(const DosFs& fs, const PairPaths& paths,
                   const std::vector<NamePattern>& patterns, std::vector<ListingLine>* listings,
                   Candidates* candidates, unsigned threads, std::string* err) {
  std::optional<IndexFile> index = IndexFile::open(fs, paths.index, err);
  if (!index) {
    return PairRead::Failed;
  }
  if (!read_candidates(*index, patterns, candidates, err, threads)) {
    return PairRead::Failed;
  }
  std::optional<TextReader> list = fs.open_text(paths.list, err);
  if (!list || !read_listing_table(*list, listings, err)) {
    return PairRead::Failed;
  }
  if (placing_under_way(fs, paths, index->info()) || !still_names(fs, paths.index, index->info()) ||
      !still_names(fs, paths.list, list->info())) {
    return PairRead::Changing;
  }
  return PairRead::Ok;
}

// Looks at the index and the list, retrying while tavindex puts new ones in place
// (its renames follow each other at once, so a few short waits suffice).
bool read_consistent_pair(const DosFs& fs, const PairPaths& paths,
                          const std::vector<NamePattern>& patterns, const FindStreams& streams,
                          std::vector<ListingLine>* listings, Candidates* candidates,
                          std::string* err) {
  constexpr int kAttempts = 8;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      if (streams.pause) {
        streams.pause(attempt);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 << (attempt - 2)));
      }
    }
    switch (read_pair(fs, paths, patterns, listings, candidates, find_threads(streams), err)) {
      case PairRead::Ok:
        return true;
      case PairRead::Failed:
        return false;
      case PairRead::Changing:
        break;
    }
  }
  *err = paths.index + " and " + paths.list +
         " are being replaced and did not settle: try again (should no tavindex run, one "
         "that was killed left them so; tavindex /F builds them anew)";
  return false;
}

// The count, when that is what was asked, and the exit code of a search.
FindExit finish_search(const Options& options, const FindCounts& counts,
                       const FindStreams& streams) {
  if (options.output == Output::Count) {
    streams.out << counts.matches << '\n';
  }
  if (counts.listing_errors != 0) {
    return FindExit::Failed;
  }
  return counts.matches != 0 ? FindExit::Found : FindExit::NothingFound;
}

FindExit find(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
              const FindStreams& streams) {
  std::ostream& out = streams.out;
  Options options;
  std::string why;
  if (!read_arguments(args, &options, &why)) {
    return fail(streams, why);
  }
  if (options.help) {
    out << kUsage;
    return FindExit::Found;
  }
  if (options.version) {
    out << "tavfind " TAV_VERSION "\n";
    return FindExit::Found;
  }
  if (options.stale && !options.names.empty()) {
    return fail(streams, "--stale takes no NAME");
  }
  const bool reads_listings = options.text || options.since;
  if (options.stale && reads_listings) {
    return fail(streams, "--stale takes no --text or --since");
  }
  EntryFilter filter;
  if (options.text) {
    filter.words = text_words(utf8_to_cp437(*options.text).value_or(*options.text));
    if (filter.words.empty()) {
      return fail(streams, "--text needs at least one word");
    }
  }
  if (options.since) {
    filter.since = parse_since_date(*options.since);
    if (!filter.since) {
      return fail(streams, "--since " + *options.since + ": not a date as YYYY-MM-DD");
    }
  }
  if (!options.stale && !reads_listings && options.names.empty()) {
    return fail(streams, "no NAME given (tavfind --help tells more)");
  }
  std::vector<NamePattern> patterns;
  patterns.reserve(options.names.size());
  for (const std::string& typed : options.names) {
    // Names are shown as the CP437 characters they stand for, so a pattern typed
    // in UTF-8 is taken as those characters; other bytes are taken as they are.
    const std::string name = utf8_to_cp437(typed).value_or(typed);
    std::optional<NamePattern> pattern = parse_name_pattern(name);
    if (!pattern) {
      return fail(streams, "an empty NAME names no file");
    }
    patterns.push_back(std::move(*pattern));
  }
  const std::optional<std::string> home_dir = env.get("TAVDIR");
  if (!home_dir) {
    return fail(streams, "TAVDIR is not set: it names the home directory of the index");
  }
  if (options.stale) {
    // The answer on standard output as it always read; why on standard error.
    const std::string reason = rebuild_reason(fs, *home_dir);
    out << (reason.empty() ? "index is current\n" : "index is out of date\n");
    if (!reason.empty()) {
      streams.err << message_line(reason, streams.err_shown);
    }
    return reason.empty() ? FindExit::Found : FindExit::NothingFound;
  }

  const PairPaths paths(*home_dir);
  std::vector<ListingLine> listings;
  if (reads_listings) {
    if (!read_listing_table(fs, paths.list, &listings, &why)) {
      return fail(streams, why);
    }
    filter.patterns = std::move(patterns);
    PrintingSink sink(options.output, streams);
    FindCounts counts;
    ListingSearch search{fs, listings, filter, options.description};
    search.threads = find_threads(streams);
    search.stop = streams.stop;
    if (search_listings(search, sink, &counts) == SearchEnd::Stopped) {
      return FindExit::Interrupted;
    }
    return finish_search(options, counts, streams);
  }
  Candidates candidates;
  if (!read_consistent_pair(fs, paths, patterns, streams, &listings, &candidates, &why)) {
    return fail(streams, why);
  }

  PrintingSink sink(options.output, streams);
  FindCounts counts;
  FindQuery query{fs,       candidates,          listings,    paths.list,
                  patterns, options.description, streams.stop};
  query.threads = find_threads(streams);
  if (!find_entries(query, sink, &counts, &why)) {
    out.flush();
    return fail(streams, why);
  }
  if (streams.stop && streams.stop()) {
    return FindExit::Interrupted;
  }
  return finish_search(options, counts, streams);
}

}  // namespace

FindExit run_tavfind(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
                     const FindStreams& streams) {
  FindExit code = FindExit::Failed;
  try {
    code = find(args, env, fs, streams);
  } catch (const std::bad_alloc&) {
    // Memory ran out in a search or a lookup, on any of its threads: what it
    // wrote before stands, and the run fails with a word of why.
    code = fail(streams, "not enough memory");
  }
  // Output that is lost fails the run, as it does grep's: a full disk, a
  // closed pipe's end, a device that refuses it.
  if (!streams.out.flush()) {
    const int errnum = streams.out_error ? streams.out_error() : 0;
    code = fail(streams, errnum != 0 ? "standard output: " + error_text(errnum)
                                     : std::string("standard output could not be written"));
  }
  streams.err.flush();
  return code;
}

FindExit run_tavfind(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
                     std::ostream& out, std::ostream& err) {
  return run_tavfind(args, env, fs, FindStreams{out, err});
}

int tavfind_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Environment env = Environment::from_process();
  const DosFs fs = DosFs::for_process(env);
  StdStreamBuf out_buffer(StdStream::Out);
  StdStreamBuf err_buffer(StdStream::Err);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  err << std::unitbuf;
  FindStreams streams{out, err};
  streams.out_shown = shown_on(stream_device(StdStream::Out), env);
  streams.err_shown = shown_on(stream_device(StdStream::Err), env);
  streams.out_error = [&out_buffer] { return out_buffer.error(); };
  // A signal that would end tavfind stops its search instead, which then ends
  // by it once what was found is written. A closed pipe still ends it at once,
  // as it always has.
  install_interrupt_handlers(ClosedPipe::AsItWas);
  streams.stop = [] { return interrupt_signal() != 0; };
  const FindExit code = run_tavfind(args, env, fs, streams);
  // A signal that came while tavfind did what asks no stop check (--stale, the
  // look at the index) ends it as well, once its output is written.
  if (code == FindExit::Interrupted || interrupt_signal() != 0) {
    end_by_signal(interrupt_signal() != 0 ? interrupt_signal() : SIGINT);
  }
  return static_cast<int>(code);
}

}  // namespace tav
