#include "find/tavfind.h"

#include <iostream>
#include <optional>
#include <string_view>

#include "config/currency.h"
#include "find/find_engine.h"
#include "find/json_text.h"
#include "platform/terminal_charset.h"
#include "support/files.h"
#include "support/home_files.h"

namespace tav {
namespace {

constexpr std::string_view kUsage =
    "Usage: tavfind [options] NAME...\n"
    "Looks file names up in the index xh.xdb of the host in TAVDIR and prints the\n"
    "entry line of each as it stands in its listing, in index order.\n"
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
    "  -d, --desc   also print the description lines below each entry: the lines\n"
    "               that begin with a blank, a tab, '|' or '+' and hold more than\n"
    "               blanks; each as a line whose first three fields are empty\n"
    "      --json   print one JSON object per match (UTF-8)\n"
    "      --count  print only the number of matches\n"
    "      --stale  print \"index is current\" or \"index is out of date\": whether\n"
    "               tavindex would rebuild the index\n"
    "  -h, --help   print this help\n"
    "      --version  print the version\n"
    "  --           take every later argument as a NAME\n"
    "\n"
    "Exit status: 0 when something matched (with --stale: the index is current),\n"
    "1 when nothing did (with --stale: the index is out of date), 2 on an error.\n";

enum class Output { Lines, Json, Count };

struct Options {
  Output output = Output::Lines;
  ShowDescription description = ShowDescription::No;
  bool stale = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> names;
};

// false: *err tells what is wrong with the arguments.
bool read_arguments(const std::vector<std::string>& args, Options* options, std::string* err) {
  bool only_names = false;
  for (const std::string& arg : args) {
    if (only_names || arg.size() < 2 || arg[0] != '-') {
      options->names.push_back(arg);
    } else if (arg == "--") {
      only_names = true;
    } else if (arg == "-d" || arg == "--desc") {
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

// A message fits one line: line ends that came in with a path are dropped.
std::string one_line(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c != '\n' && c != '\r') {
      line.push_back(c);
    }
  }
  return line;
}

class PrintingSink : public FindSink {
 public:
  PrintingSink(Output output, std::ostream& out, std::ostream& err)
      : output_(output), out_(out), err_(err) {}

  void found(const FoundEntry& entry) override {
    if (output_ == Output::Count) {
      return;
    }
    text_.clear();
    if (output_ == Output::Json) {
      json(entry);
    } else {
      lines(entry);
    }
    out_ << text_;
  }

  void problem(const std::string& text) override { err_ << "tavfind: " << one_line(text) << '\n'; }

 private:
  void lines(const FoundEntry& entry) {
    text_ += std::to_string(entry.listing);
    text_ += '\t';
    text_ += shown_text(entry.where->path);
    text_ += '\t';
    text_ += entry.where->files_dir;
    text_ += '\t';
    text_ += entry.line;
    text_ += '\n';
    for (const std::string& line : entry.continuation) {
      text_ += "\t\t\t";
      text_ += line;
      text_ += '\n';
    }
  }

  void json(const FoundEntry& entry) {
    text_ += "{\"ref\":";
    text_ += std::to_string(entry.listing);
    text_ += ",\"listing\":";
    append_json_string(shown_text(entry.where->path), &text_);
    text_ += ",\"files\":";
    append_json_string(entry.where->files_dir, &text_);
    text_ += ",\"position\":";
    text_ += std::to_string(entry.position);
    text_ += ",\"name\":";
    append_json_string(entry.file_name, &text_);
    text_ += ",\"line\":";
    append_json_string(entry.line, &text_);
    if (!entry.continuation.empty()) {
      text_ += ",\"desc\":[";
      for (std::size_t i = 0; i < entry.continuation.size(); ++i) {
        text_ += i == 0 ? "" : ",";
        append_json_string(entry.continuation[i], &text_);
      }
      text_ += ']';
    }
    text_ += "}\n";
  }

  Output output_;
  std::ostream& out_;
  std::ostream& err_;
  std::string text_;
};

FindExit fail(std::ostream& err, std::string_view text) {
  err << "tavfind: " << one_line(text) << '\n';
  return FindExit::Failed;
}

}  // namespace

FindExit run_tavfind(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
                     std::ostream& out, std::ostream& err) {
  Options options;
  std::string why;
  if (!read_arguments(args, &options, &why)) {
    return fail(err, why);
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
    return fail(err, "--stale takes no NAME");
  }
  if (!options.stale && options.names.empty()) {
    return fail(err, "no NAME given (tavfind --help tells more)");
  }
  std::vector<NamePattern> patterns;
  for (const std::string& typed : options.names) {
    // Names are shown as the CP437 characters they stand for, so a pattern typed
    // in UTF-8 is taken as those characters; other bytes are taken as they are.
    const std::string name = utf8_to_cp437(typed).value_or(typed);
    std::optional<NamePattern> pattern = parse_name_pattern(name);
    if (!pattern) {
      return fail(err, "an empty NAME names no file");
    }
    patterns.push_back(*pattern);
  }
  const std::optional<std::string> home_dir = env.get("TAVDIR");
  if (!home_dir) {
    return fail(err, "TAVDIR is not set: it names the home directory of the index");
  }
  if (options.stale) {
    // The answer on standard output as it always read; why on standard error.
    const std::string reason = rebuild_reason(fs, *home_dir);
    out << (reason.empty() ? "index is current\n" : "index is out of date\n");
    if (!reason.empty()) {
      err << "tavfind: " << reason << '\n';
    }
    return reason.empty() ? FindExit::Found : FindExit::NothingFound;
  }

  const std::string list_path = home_file(*home_dir, kDirListFile);
  const std::string index_path = home_file(*home_dir, kIndexFile);
  std::vector<ListingLine> listings;
  if (!read_listing_table(fs, list_path, &listings, &why)) {
    return fail(err, why);
  }
  std::optional<IndexFile> index = IndexFile::open(fs, index_path, &why);
  if (!index) {
    return fail(err, why);
  }

  PrintingSink sink(options.output, out, err);
  FindCounts counts;
  const FindQuery query{fs, *index, listings, list_path, patterns, options.description};
  if (!find_entries(query, sink, &counts, &why)) {
    out.flush();
    return fail(err, why);
  }
  if (options.output == Output::Count) {
    out << counts.matches << '\n';
  }
  out.flush();
  if (counts.listing_errors != 0) {
    return FindExit::Failed;
  }
  return counts.matches != 0 ? FindExit::Found : FindExit::NothingFound;
}

int tavfind_main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Environment env = Environment::from_process();
  const DosFs fs = DosFs::for_process(env);
  return static_cast<int>(run_tavfind(args, env, fs, std::cout, std::cerr));
}

}  // namespace tav
