#include "run/dry_run.h"

#include <optional>

#include "config/currency.h"
#include "config/dir_list.h"
#include "index/listing_scan.h"
#include "support/dir_list_file.h"
#include "support/files.h"
#include "support/home_files.h"

namespace tav {
namespace {

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

DryRunReport dry_run(const DosFs& fs, std::string_view home_dir, bool forced,
                     const StopCheck& stop) {
  DryRunReport report;
  std::string& text = report.text;
  const std::string reason = rebuild_reason(fs, home_dir);
  report.would_build = forced || !reason.empty();
  if (!report.would_build) {
    text += "the index is current: a run would change nothing (exit code 4)\n";
    return report;
  }
  text += "a run would rebuild the index: " + (reason.empty() ? "/F was given" : reason) + "\n";

  // The list the run would read: the one the conference file gives, when it
  // gives one, else tavxh.dat as it stands.
  const std::string list_path = home_file(home_dir, kDirListFile);
  std::optional<TextReader> list;
  if (file_exists(fs, home_file(home_dir, kConferenceFile)) == 1) {
    if (std::optional<std::string> bytes = preview_dir_list(fs, home_dir)) {
      std::string old_list;
      const bool same =
          fs.read_file(list_path, &old_list, nullptr) == ReadStatus::Ok && old_list == *bytes;
      text += same ? "the directory list " + list_path + " stays as it is\n"
                   : "the conference file gives a new directory list for " + list_path + "\n";
      list = TextReader::of_bytes(std::move(*bytes), list_path);
    }
  }
  std::string err;
  if (!list) {
    list = fs.open_text(list_path, &err);
    if (!list) {
      text += "the run would fail: " + err + "\n";
      return report;
    }
  }

  std::uint64_t entries = 0;
  std::uint32_t read = 0;
  std::uint32_t skipped = 0;
  DirListLine entry;
  for (std::uint32_t ref = 0; read_dir_list_line(*list, &entry); ++ref) {
    if (entry.is_blank) {
      continue;  // names no listing
    }
    const std::string number = "listing " + std::to_string(ref) + ": ";
    std::string& line = entry.path;
    if (entry.lacks_two_blanks) {
      line.pop_back();
      text += number + line + ": no two blanks end its path in the list; skipped\n";
      ++skipped;
      continue;
    }
    std::optional<TextReader> listing = fs.open_text(line, &err);
    if (!listing) {
      text += number + "skipped: " + err;
      if (const std::optional<std::string> host = fs.to_host(line)) {
        text += " (the host file " + *host + ")";
      }
      text += "\n";
      ++skipped;
      continue;
    }
    ++read;
    std::uint64_t found = 0;
    switch (count_entries(*listing, stop, &found, &err)) {
      case ScanResult::Interrupted:
        text += "stopped\n";
        return report;
      case ScanResult::ReadFailed:
        text += number + line + ": " + count_of(found, "entry", "entries") + ", then " + err + "\n";
        break;
      default:
        text += number + line + ": " + count_of(found, "entry", "entries") + "\n";
        break;
    }
    entries += found;
  }
  if (list->failed()) {
    text += "the run would fail: " + list->error() + "\n";
    return report;
  }
  text += count_of(entries, "entry", "entries") + " from " + count_of(read, "listing", "listings") +
          ", " + std::to_string(skipped) + " skipped; nothing was written\n";
  return report;
}

}  // namespace tav
