#include "run/run_control.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/currency.h"
#include "config/dir_list.h"
#include "dos/dos_fs.h"
#include "find/display_text.h"
#include "gobatch/go_batch.h"
#include "host/environment.h"
#include "host/host_kind.h"
#include "host/process.h"
#include "host/signals.h"
#include "host/std_stream.h"
#include "index/index_run.h"
#include "run/dry_run.h"
#include "run/exit_codes.h"
#include "screen/screen_session.h"
#include "support/files.h"
#include "support/home_files.h"
#include "support/path_search.h"
#include "support/progress.h"
#include "support/strings.h"

#ifndef TAV_VERSION
#define TAV_VERSION "unknown"
#endif

namespace tav {
namespace {

constexpr std::string_view kSortfProgram = kHostKind == HostKind::Windows ? "sortf.exe" : "sortf";

constexpr std::string_view kUsage =
    "Usage: tavindex [/T] [/G] [/F] [--dry-run]\n"
    "Builds the index xh.xdb over every file listing of the BBS host in TAVDIR.\n"
    "\n"
    "Options (only the second character of each argument counts, in any case):\n"
    "  /T  also write the name list xh.txt\n"
    "  /G  write go.bat and 4go.bat in the working directory\n"
    "  /F  rebuild the index even when it is current\n"
    "  --dry-run  say what a run would do (rebuild or not, and why; each listing\n"
    "             with its entries, or why it would be skipped), writing nothing\n"
    "  --help, -h, /?  print this and do nothing else\n"
    "\n"
    "Environment:\n"
    "  TAVDIR       the host's home directory, a DOS path such as C:\\BBS\n"
    "  TAVDRIVE_X   the host directory that stands for DOS drive X:\n"
    "  PATH         must name a directory that holds sortf\n"
    "\n"
    "Exit codes: 0 index built, 1 no sortf on PATH, 2 TAVDIR not set,\n"
    "3 system not configured, 4 index current, 5 index run failed.\n";

// How the host's bytes in a message (paths from the lists, an error's words)
// show on standard output and standard error: on a terminal, never as control
// codes. The Windows console is written through the C runtime as bytes.
ShownAs g_out_shown = ShownAs::Bytes;
ShownAs g_err_shown = ShownAs::Bytes;

void choose_how_messages_show(const Environment& env) {
  const auto how = [&env](StdStream stream) {
    const StreamDevice device = stream_device(stream);
    return device == StreamDevice::Terminal ? shown_on(device, env) : ShownAs::Bytes;
  };
  g_out_shown = how(StdStream::Out);
  g_err_shown = how(StdStream::Err);
}

// Each hint is said once in a run: a step that meets a file again says nothing
// new (tavxh.dat's link is seen when the list is staged and again when the list
// takes its place).
void hint(std::string_view text) {
  static std::set<std::string, std::less<>> said;
  if (!said.emplace(text).second) {
    return;
  }
  std::string line = "tavindex: ";
  append_shown(text, g_err_shown, &line);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Prints the outcome's message and gives its exit code. A message that cannot
// be written (a full disk, a closed pipe) fails the run: the outcome is told on
// standard error instead, with exit code 5.
int finish(ExitCode code, std::string_view detail = {}, bool quiet = false) {
  std::string_view message = quiet ? std::string_view() : exit_message(code);
  if (!message.empty()) {
    std::string line(message);
    append_shown(detail, g_out_shown, &line);
    line += '\n';
    errno = 0;
    std::fputs(line.c_str(), stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int errnum = errno;
    hint("standard output cannot be written (" +
         std::string(errnum != 0 ? std::strerror(errnum) : "a write failed") + ")" +
         (message.empty() ? std::string()
                          : "; its message was: " + std::string(message) + std::string(detail)));
    return static_cast<int>(ExitCode::IndexRunFailed);
  }
  return static_cast<int>(code);
}

// A hint for the operator when TAVDIR names no directory that could be used: a
// drive that is not mapped, a drive that is no letter, a control character.
void hint_bad_home(const DosFs& fs, std::string_view home_dir) {
  if (const std::string problem = fs.path_problem(home_file(home_dir, kDirListFile));
      !problem.empty()) {
    hint("TAVDIR=" + std::string(home_dir) + ": " + problem);
  } else if (const std::string drive = fs.drive_problem(home_dir); !drive.empty()) {
    hint("TAVDIR=" + std::string(home_dir) + ": " + drive);
  } else if (!fs.is_directory(home_dir)) {
    hint("TAVDIR=" + std::string(home_dir) + ": no such directory (the host directory " +
         fs.to_host(home_dir).value_or("?") + ")");
  }
}

// "indexed 1234 entries from 12 listings (1 skipped) in 0.4 s".
std::string run_summary(const IndexRunResult& result, std::chrono::steady_clock::duration took) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
  std::string text = "indexed " + std::to_string(result.found_count) +
                     (result.found_count == 1 ? " entry" : " entries") + " from " +
                     std::to_string(result.listings_read) +
                     (result.listings_read == 1 ? " listing" : " listings");
  if (result.listings_skipped != 0) {
    text += " (" + std::to_string(result.listings_skipped) + " skipped)";
  }
  return text + " in " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Takes the host's lock, which a run holds from before its first write to its
// end. nullopt when it is ours; else the outcome of the run.
std::optional<int> lock_host(const DosFs& fs, std::string_view home_dir,
                             std::unique_ptr<HeldLock>* lock) {
  const std::string lock_path = home_file(home_dir, kLockFile);
  std::string err;
  switch (fs.try_lock(lock_path, lock, &err)) {
    case LockStatus::Taken:
      return std::nullopt;
    case LockStatus::Held:
      return finish(ExitCode::IndexRunFailed,
                    "another run holds the host's lock (" + lock_path + "); nothing was changed");
    case LockStatus::Failed:
      break;
  }
  return finish(ExitCode::IndexRunFailed, "the host's lock cannot be taken: " + err);
}

}  // namespace

RunOptions read_options(const std::vector<std::string>& args) {
  RunOptions options;
  for (const std::string& arg : args) {
    if (arg.size() < 2) {
      continue;
    }
    char letter = arg[1];
    if (char_cmp_nocase(letter, 't') == 0) {
      options.opt_text = true;
    } else if (char_cmp_nocase(letter, 'g') == 0) {
      options.opt_go = true;
    } else if (char_cmp_nocase(letter, 'f') == 0) {
      options.opt_force = true;
    }
  }
  return options;
}

namespace {

int run_tavindex(const std::vector<std::string>& args) {
  bool dry = false;
  for (const std::string& arg : args) {
    // -h and /? as well: as options they would be ignored, and a run start.
    if (arg == "--help" || arg == "-h" || arg == "-H" || arg == "/h" || arg == "/H" ||
        arg == "/?" || arg == "-?") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--dry-run") {
      dry = true;
    }
    if (arg == "--version") {
      std::fputs("tavindex " TAV_VERSION "\n", stdout);
      return 0;
    }
  }
  install_interrupt_handlers();
  const Environment env = Environment::from_process();
  choose_how_messages_show(env);

  std::string sortf_dir;
  if (find_on_path(env, kSortfProgram, &sortf_dir) == kNotOnPath) {
    return finish(ExitCode::NoSortf);
  }
  std::optional<std::string> tavdir = env.get("TAVDIR");
  if (!tavdir) {
    return finish(ExitCode::NoTavdir);
  }
  const std::string home_dir = *tavdir;
  const RunOptions options = read_options(args);

  const StopCheck stop = [] { return interrupt_signal() != 0; };
  const DosFs fs = DosFs::for_process(env, stop);
  const bool has_list = file_exists(fs, home_file(home_dir, kDirListFile)) == 1;
  const bool has_conf = file_exists(fs, home_file(home_dir, kConferenceFile)) == 1;
  if (!has_list && !has_conf) {
    hint_bad_home(fs, home_dir);
    return finish(ExitCode::NotConfigured);
  }

  if (dry) {
    const DryRunReport report = dry_run(fs, home_dir, options.opt_force, stop);
    std::fputs(report.text.c_str(), stdout);
    if (interrupt_signal() != 0) {
      end_by_signal(interrupt_signal());
    }
    return finish(report.would_build ? ExitCode::Done : ExitCode::IndexCurrent, {}, /*quiet=*/true);
  }
  // A current index ends the run before anything is written or locked.
  if (!options.opt_force && !index_would_rebuild(fs, home_dir)) {
    return finish(ExitCode::IndexCurrent);
  }
  // One run at a time writes to a host: the lock comes before the first write.
  std::unique_ptr<HeldLock> lock;
  if (std::optional<int> refused = lock_host(fs, home_dir, &lock)) {
    return *refused;
  }
  ListSource list_source = ListSource::Current;
  if (has_conf) {
    std::string err;
    std::vector<std::string> notes;
    const DirListStatus staged = stage_dir_list(fs, home_dir, &err, &notes);
    for (const std::string& note : notes) {
      hint(note);
    }
    switch (staged) {
      case DirListStatus::Unchanged:
        break;
      case DirListStatus::Staged:
        list_source = ListSource::Staged;
        break;
      case DirListStatus::NotBuilt:
        hint(
            "tavxh.dat was not rewritten, the run goes on with the old list: the conference "
            "file could not be used: " +
            err);
        break;
      case DirListStatus::NotWritten:
        hint("tavxh.dat was not rewritten, the run goes on with the old list: " + err);
        break;
    }
  }
  if (interrupt_signal() != 0) {
    if (list_source == ListSource::Staged) {
      fs.remove(home_file(home_dir, kNewDirListFile));
    }
    end_by_signal(interrupt_signal());
  }

  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<ScreenSession> screen = open_screen_session(env);
  NullProgress no_display;
  std::unique_ptr<GoBatchSink> go = options.opt_go ? make_go_batch(fs, stop) : nullptr;
  HostRunner runner(stop);
  const IndexRunContext ctx{
      .fs = fs,
      .home_dir = home_dir,
      .options = IndexRunOptions{.opt_text = options.opt_text},
      .list_source = list_source,
      .runner = runner,
      .sortf_program = program_path(sortf_dir, kSortfProgram),
      .progress = screen ? screen->progress() : no_display,
      .go = go.get(),
      .stop = stop,
  };
  IndexRunResult result = build_index(ctx);
  go.reset();  // the fragments of a run that ended early go now
  if (screen) {
    screen->restore();
  }
  for (const std::string& warning : result.warnings) {
    hint(warning);
  }
  if (result.interrupted) {
    // The sort may have ended by the Ctrl-C before this process's handler ran.
    end_by_signal(interrupt_signal() != 0 ? interrupt_signal() : SIGINT);
  }
  if (!result.ok) {
    return finish(ExitCode::IndexRunFailed, result.failure);
  }
  if (!screen) {
    // No window showed the run (cron, a service): one line tells what it did.
    hint(run_summary(result, std::chrono::steady_clock::now() - started));
  }
  return finish(ExitCode::Done);
}

}  // namespace

int tavindex_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return run_tavindex(args);
  } catch (const std::bad_alloc&) {
    // Whatever the run had made is gone with the way out; the old files stand.
    return finish(ExitCode::IndexRunFailed, "out of memory");
  }
}

}  // namespace tav
