// The runner of a Windows host: CreateProcessW with a command line quoted for
// the MS C runtime's parser, the child in a job object that ends it with this
// process, and a wait that a stop ends.

#include "host/process_win32.h"

#include <signal.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "host/host_win32.h"
#include "host/process.h"
#include "host/signals.h"
#include "host/terminal_charset.h"

namespace tav {
namespace {

// The exit code Windows gives a program that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
constexpr DWORD kCtrlCExitCode = 0xC000013A;

// The longest command line CreateProcessW takes, its closing NUL included.
constexpr std::size_t kMaxCommandLine = 32767;

// How long the wait rests between two looks at the stop check.
constexpr DWORD kWaitStepMs = 100;

// The status codes a program is most often seen to end with, other than its own.
struct StatusMeaning {
  std::uint32_t code;
  const char* meaning;
};
constexpr StatusMeaning kStatusMeanings[] = {
    {0xC000013A, "ended by Ctrl-C"},
    {0xC0000005, "access violation"},
    {0xC00000FD, "stack overflow"},
    {0xC0000017, "out of memory"},
    {0xC000001D, "illegal instruction"},
    {0xC0000094, "integer division by zero"},
    {0xC0000409, "stack buffer overrun or fail-fast exit"},
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000142, "a DLL it needs failed to start"},
};

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The system's text for a Win32 error, in English where the system has it, as
// strerror's are: "The system cannot find the file specified (error 2)".
std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    length = FormatMessageW(flags, nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0,
                            nullptr);
    if (length > 0) {
      break;
    }
  }
  std::string message;
  if (length > 0) {
    std::wstring_view wide(text, length);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' ||
                             wide.back() == L' ')) {
      wide.remove_suffix(1);
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), message.data(),
                        bytes, nullptr, nullptr);
    message += ' ';
  }
  LocalFree(text);
  return message + "(error " + std::to_string(error) + ")";
}

// The UTF-16 of a host path (CP437 bytes, as every text is on Windows here);
// nullopt when it holds a NUL, which would end the path early.
std::optional<std::wstring> wide_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return wide_from_cp437(path, TextKind::Path);
}

// Appends `arg` as one argument: bare when nothing in it would split or quote
// it, else in quotes. A run of backslashes is literal unless a quote follows
// it, so only those runs are doubled, with one more for a quote that is text.
void append_argument(std::wstring* line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t unit : arg) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += unit;
  }
  line->append(2 * backslashes, L'\\');
  *line += L'"';
}

ExitStatus not_started(std::string error) {
  ExitStatus status;
  status.kind = ExitStatus::Kind::NotStarted;
  status.error = std::move(error);
  return status;
}

}  // namespace

std::chrono::milliseconds child_stop_grace(int signal) {
  // The console's close, a logoff and a shutdown give the whole process about
  // five seconds before Windows ends it: the run's own clean-up needs them,
  // and the child's files (sortf's) go with it however it ends.
  if (signal == SIGTERM) {
    return std::chrono::milliseconds(0);
  }
  // After Ctrl-C or Ctrl-Break a child that shares this console has had the
  // event too, and ends by itself.
  return std::chrono::seconds(2);
}

bool ExitStatus::ended_by_ctrl_c() const {
  return kind == Kind::Exited && static_cast<DWORD>(code) == kCtrlCExitCode;
}

std::string ExitStatus::describe() const {
  switch (kind) {
    case Kind::Exited: {
      const auto value = static_cast<std::uint32_t>(code);
      // Programs' own codes are small; the rest are status codes, read in hex.
      if (value < 0x10000) {
        return "exited with code " + std::to_string(value);
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
      std::string text = std::string("exited with code ") + hex;
      for (const StatusMeaning& known : kStatusMeanings) {
        if (known.code == value) {
          text += std::string(" (") + known.meaning + ")";
        }
      }
      return text;
    }
    case Kind::Signaled:
      return "was killed by signal " + std::to_string(code);
    case Kind::NotStarted:
      break;
  }
  return "could not be started: " + error;
}

std::optional<std::wstring> windows_command_line(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::string* err) {
  // The program's own word is taken up to the next quote, with no escapes, so
  // it must hold none; no Windows file name does.
  const std::optional<std::wstring> path = wide_path(program);
  if (!path || path->find(L'"') != std::wstring::npos) {
    *err = "the program path holds a NUL byte or a quote";
    return std::nullopt;
  }
  std::wstring line = L"\"" + *path + L"\"";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].find('\0') != std::string::npos) {
      *err =
          "argument " + std::to_string(i + 1) + " holds a NUL byte, which no command line carries";
      return std::nullopt;
    }
    std::wstring arg;
    arg.reserve(args[i].size());
    for (const char byte : args[i]) {
      arg += static_cast<wchar_t>(cp437_to_utf16(static_cast<std::uint8_t>(byte)));
    }
    line += L' ';
    append_argument(&line, arg);
  }
  if (line.size() >= kMaxCommandLine) {
    *err = "the command line is longer than the " + std::to_string(kMaxCommandLine - 1) +
           " characters Windows takes";
    return std::nullopt;
  }
  return line;
}

ExitStatus HostRunner::run(const std::string& program, const std::vector<std::string>& args) {
  std::string err;
  std::optional<std::wstring> line = windows_command_line(program, args, &err);
  if (!line) {
    return not_started(err);
  }
  const std::wstring path = *wide_path(program);  // windows_command_line has read it

  // The job ends the child when its last handle closes: when this run returns,
  // and when this process dies, however it dies. Where no job can be had (an
  // old Windows that nests none inside the job this process runs in) the child
  // runs all the same, and a stop ends it alone.
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      job.reset();
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing it starts escapes it. In
  // a process group of its own, which a Ctrl-C at the console does not reach:
  // the Ctrl-C reaches this run alone, which then stops the child itself. Were
  // both to get it, the child could end before this run's handler has run (the
  // system runs it on a thread of its own), and the run would take the child's
  // end for a failed sort instead of an interrupt.
  if (!CreateProcessW(path.c_str(), line->data(), nullptr, nullptr, /*bInheritHandles=*/TRUE,
                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &started)) {
    return not_started(system_message(GetLastError()));
  }
  const OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) {
    job.reset();
  }
  const auto end_child = [&] {
    if (job) {
      TerminateJobObject(job.get(), kCtrlCExitCode);
    } else {
      TerminateProcess(process.get(), kCtrlCExitCode);
    }
  };
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    end_child();
    return not_started(system_message(error));
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> end_at;
  bool ended = false;
  for (;;) {
    const DWORD waited = WaitForSingleObject(process.get(), kWaitStepMs);
    if (waited == WAIT_OBJECT_0) {
      break;
    }
    if (waited == WAIT_FAILED) {
      const DWORD error = GetLastError();
      end_child();
      return not_started("the wait for it failed: " + system_message(error));
    }
    if (!end_at && stop_requested(stop_)) {
      end_at = Clock::now() + child_stop_grace(interrupt_signal());
      // Without a console to carry the Ctrl-Break (or where the system cannot
      // send it to one group, as Wine), the job ends the child at once: what it
      // writes is marked for deletion until it is done, and goes with it.
      if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId)) {
        end_at = Clock::now();
      }
    }
    if (end_at && !ended && Clock::now() >= *end_at) {
      end_child();
      ended = true;
    }
  }

  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    return not_started("its exit code could not be read: " + system_message(GetLastError()));
  }
  ExitStatus status;
  status.kind = ExitStatus::Kind::Exited;
  status.code = static_cast<int>(code);
  return status;
}

bool is_executable_file(const std::string& host_path) {
  const std::optional<std::wstring> path = wide_path(host_path);
  if (!path) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(path->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace tav
