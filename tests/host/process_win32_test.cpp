// The Windows side of the host: the command line and the runner, the
// console's events, the CPU count and the large buffers. The children these
// tests start are mostly this program itself, running one of the helpers
// below (disabled, so that only a test that names them runs them).

#include <gtest/gtest.h>
#include <signal.h>
#include <windows.h>
// Needs windows.h before it.
#include <shellapi.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/cpus.h"
#include "host/host_win32.h"
#include "host/large_buffer.h"
#include "host/process.h"
#include "host/process_win32.h"
#include "host/signals.h"
#include "host/signals_win32.h"
#include "host/terminal_charset.h"

namespace tav {
namespace {

constexpr std::uint32_t kCtrlCExitCode = 0xC000013A;

// Set by a test for the helper it starts: the file the helper writes its
// process id (or what it saw) to, and the console event it raises.
constexpr const wchar_t* kOutFileVar = L"TAV_TEST_OUT_FILE";
constexpr const wchar_t* kEventVar = L"TAV_TEST_CONSOLE_EVENT";

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// A path as the host layer holds it: CP437 bytes.
std::string host_text(std::wstring_view wide) { return cp437_from_wide(wide, TextKind::Path); }

std::wstring self_path_wide() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::string self_path() { return host_text(self_path_wide()); }

std::string system_program(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(dir, MAX_PATH);
  return host_text(std::wstring(dir, length) + L"\\" + name);
}

// The arguments that run one helper of this program.
std::vector<std::string> helper_args(const std::string& name) {
  return {"--gtest_filter=ProcessTestChild.DISABLED_" + name, "--gtest_also_run_disabled_tests",
          "--gtest_brief=1"};
}

// What CommandLineToArgvW, the system's own parser, makes of a command line.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> args;
  if (words != nullptr) {
    args.assign(words, words + count);
    LocalFree(words);
  }
  return args;
}

// A scratch file name of its own in the temporary directory, removed at the end.
class TempFile {
 public:
  TempFile() {
    wchar_t dir[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, dir);
    wchar_t name[MAX_PATH];
    GetTempFileNameW(dir, L"tav", 0, name);
    path_ = name;
    DeleteFileW(path_.c_str());  // the helper's writing it is the news
  }
  ~TempFile() { DeleteFileW(path_.c_str()); }
  const std::wstring& path() const { return path_; }

  // The text a helper wrote there, waiting for it up to `limit`; "" if none came.
  std::string wait_for_text(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::ifstream in(path_.c_str());
      std::string text;
      if (in && std::getline(in, text) && !text.empty()) {
        return text;
      }
      if (std::chrono::steady_clock::now() >= until) {
        return "";
      }
      Sleep(50);
    }
  }

 private:
  std::wstring path_;
};

// Sets a variable of this process's environment, which its children inherit,
// for the time of a test.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

void write_out_file(const std::string& text) {
  wchar_t path[MAX_PATH];
  if (GetEnvironmentVariableW(kOutFileVar, path, MAX_PATH) > 0) {
    std::ofstream(path) << text << "\n";
  }
}

// Starts a helper of this program on a console of its own without a window, its
// standard handles on NUL: a console event raised there reaches no one else.
OwnedHandle start_helper_on_own_console(const std::string& name) {
  std::string err;
  std::optional<std::wstring> line = windows_command_line(self_path(), helper_args(name), &err);
  if (!line) {
    ADD_FAILURE() << err;
    return nullptr;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(self_path_wide().c_str(), line->data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return nullptr;
  }
  CloseHandle(started.hThread);
  return OwnedHandle(started.hProcess);
}

DWORD wait_for_exit_code(HANDLE process, DWORD limit_ms) {
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, limit_ms));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  return code;
}

// A process of the given id, to wait for; null when it is gone already.
OwnedHandle open_process(const std::string& pid_text) {
  return OwnedHandle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                 static_cast<DWORD>(std::strtoul(pid_text.c_str(), nullptr, 10))));
}

// ---- Helpers, run as children ----

// Notes its process id and sleeps far longer than any test waits.
TEST(ProcessTestChild, DISABLED_SleepsLong) {
  write_out_file(std::to_string(GetCurrentProcessId()));
  Sleep(60'000);
}

// Runs the sleeper through the runner, and waits for it.
TEST(ProcessTestChild, DISABLED_RunsASleeper) {
  HostRunner runner;
  runner.run(self_path(), helper_args("SleepsLong"));
}

// Takes the console event named by TAV_TEST_CONSOLE_EVENT through the run's
// handlers, notes the signal that stands for it and ends as the run would.
TEST(ProcessTestChild, DISABLED_TakesAConsoleEvent) {
  wchar_t event[8];
  ASSERT_GT(GetEnvironmentVariableW(kEventVar, event, 8), 0u);
  install_interrupt_handlers();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(std::wcstoul(event, nullptr, 10), 0)) << GetLastError();
  // The handler runs on a thread of its own; this thread only looks at the flag.
  for (int i = 0; i < 100 && interrupt_signal() == 0; ++i) {
    Sleep(50);
  }
  write_out_file(std::to_string(interrupt_signal()));
  end_by_signal(interrupt_signal());
}

// ---- The command line ----

// Each argument, as CP437 bytes, and what the child must see of it.
struct QuotingCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<std::wstring> seen;
};

TEST(WindowsCommandLine, EveryArgumentComesBackAsItWent) {
  const std::vector<QuotingCase> cases = {
      {"plain words", {"in.dat", "out.dat", "/L13", "/Q"}, {L"in.dat", L"out.dat", L"/L13", L"/Q"}},
      {"no arguments", {}, {}},
      {"empty", {""}, {L""}},
      {"empties among others", {"", "x", ""}, {L"", L"x", L""}},
      {"blanks", {"a b", " lead", "trail "}, {L"a b", L" lead", L"trail "}},
      {"tab", {"a\tb"}, {L"a\tb"}},
      {"line break", {"a\nb"}, {L"a\nb"}},
      {"quote alone", {"\""}, {L"\""}},
      {"quotes inside", {"say \"hi\"", "x\"y"}, {L"say \"hi\"", L"x\"y"}},
      {"backslashes not before a quote",
       {"C:\\dir\\file", "a\\\\b"},
       {L"C:\\dir\\file", L"a\\\\b"}},
      {"trailing backslash, bare", {"C:\\dir\\"}, {L"C:\\dir\\"}},
      {"trailing backslashes, quoted", {"C:\\my dir\\", "x y\\\\"}, {L"C:\\my dir\\", L"x y\\\\"}},
      {"backslashes before a quote", {"a\\\"b", "a\\\\\"b c"}, {L"a\\\"b", L"a\\\\\"b c"}},
      {"UNC path with blank", {"\\\\server\\share name\\"}, {L"\\\\server\\share name\\"}},
      {"CP437 letters", {"\x80\x81\x9A\xE1"}, {L"\u00C7\u00FC\u00DC\u00DF"}},
      {"CP437 box drawing and last byte", {"\xC9\xCD\xBB \xFF"}, {L"\u2554\u2550\u2557 \u00A0"}},
      {"control bytes stay themselves", {"\x01\x1A\x7F"}, {L"\x01\x1A\x7F"}},
      {"options that look like the shell's",
       {"&", "|", "%PATH%", "^", "<x>"},
       {L"&", L"|", L"%PATH%", L"^", L"<x>"}},
  };
  const std::string program = "C:\\Program Files\\tav\\sortf.exe";
  for (const QuotingCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    const std::optional<std::wstring> line = windows_command_line(program, c.args, &err);
    ASSERT_TRUE(line.has_value()) << err;
    std::vector<std::wstring> expected = {L"C:\\Program Files\\tav\\sortf.exe"};
    expected.insert(expected.end(), c.seen.begin(), c.seen.end());
    EXPECT_EQ(expected, split_command_line(*line));
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  std::string err;
  EXPECT_EQ(
      L"\"C:\\t\\sortf.exe\" a.dat /Q \"\" \"a b\" \"x\\\"y\" \"d \\\\\"",
      windows_command_line("C:\\t\\sortf.exe", {"a.dat", "/Q", "", "a b", "x\"y", "d \\"}, &err));
}

TEST(WindowsCommandLine, CarriesACp437ProgramPath) {
  std::string err;
  const std::optional<std::wstring> line =
      windows_command_line("C:\\M\x81ller\\sortf.exe", {"x"}, &err);
  ASSERT_TRUE(line.has_value()) << err;
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\M\u00FCller\\sortf.exe", L"x"}),
            split_command_line(*line));
}

// What cannot be carried is refused, never cut or changed into something else.
TEST(WindowsCommandLine, RefusesWhatACommandLineCannotCarry) {
  struct Refused {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Refused> cases = {
      {"NUL in an argument", "C:\\t\\sortf.exe", {"a", std::string("b\0c", 3)}, "argument 2"},
      {"NUL in the path", std::string("C:\\t\\s\0.exe", 11), {}, "NUL"},
      {"quote in the path", "C:\\t\\\"s.exe", {}, "quote"},
      {"line too long", "C:\\t\\sortf.exe", {std::string(40000, 'x')}, "32766"},
      {"line too long by one", "C:\\t\\sortf.exe", {std::string(32767 - 17, 'x')}, "32766"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    EXPECT_FALSE(windows_command_line(c.program, c.args, &err).has_value());
    EXPECT_NE(std::string::npos, err.find(c.says)) << err;
  }
  // The longest line that fits: 17 characters of quoted program and blank, the
  // argument, and the closing NUL.
  std::string err;
  EXPECT_TRUE(windows_command_line("C:\\t\\sortf.exe", {std::string(32767 - 17 - 1, 'x')}, &err)
                  .has_value())
      << err;
}

// ---- How a child ended ----

TEST(ExitStatusOnWindows, ReadsStatusCodesInHex) {
  struct Case {
    ExitStatus::Kind kind;
    std::uint32_t code;
    std::string error;
    const char* text;
  };
  using Kind = ExitStatus::Kind;
  const std::vector<Case> cases = {
      {Kind::Exited, 0, "", "exited with code 0"},
      {Kind::Exited, 7, "", "exited with code 7"},
      {Kind::Exited, 65535, "", "exited with code 65535"},
      {Kind::Exited, 65536, "", "exited with code 0x00010000"},
      {Kind::Exited, 0xC000013A, "", "exited with code 0xC000013A (ended by Ctrl-C)"},
      {Kind::Exited, 0xC0000005, "", "exited with code 0xC0000005 (access violation)"},
      {Kind::Exited, 0xC0000135, "", "exited with code 0xC0000135 (a DLL it needs was not found)"},
      {Kind::Exited, 0xDEADBEEF, "", "exited with code 0xDEADBEEF"},
      {Kind::NotStarted, 0, "no such file", "could not be started: no such file"},
  };
  for (const Case& c : cases) {
    ExitStatus status;
    status.kind = c.kind;
    status.code = static_cast<int>(c.code);
    status.error = c.error;
    EXPECT_EQ(c.text, status.describe());
  }
}

// ---- The runner ----

TEST(Win32Runner, GivesTheChildsExitCode) {
  for (const int code : {0, 7, 255, 4096}) {
    HostRunner runner;
    const ExitStatus status =
        runner.run(system_program(L"cmd.exe"), {"/c", "exit", std::to_string(code)});
    EXPECT_EQ(ExitStatus::Kind::Exited, status.kind) << status.describe();
    EXPECT_EQ(code, status.code);
    EXPECT_EQ(code == 0, status.succeeded());
  }
}

TEST(Win32Runner, SaysWhyAProgramDidNotStart) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"C:\\no\\such\\dir\\sortf.exe", {}},
      {system_program(L"no-such-program.exe"), {}},
      {host_text(std::wstring(self_path_wide()).substr(0, self_path_wide().rfind(L'\\'))), {}},
      {self_path(), {std::string("a\0b", 3)}},
  };
  for (const auto& [program, args] : cases) {
    SCOPED_TRACE(program);
    HostRunner runner;
    const ExitStatus status = runner.run(program, args);
    EXPECT_EQ(ExitStatus::Kind::NotStarted, status.kind);
    EXPECT_FALSE(status.error.empty());
    EXPECT_EQ("could not be started: " + status.error, status.describe());
  }
}

// A stop ends a child that would not end by itself, well before it would end:
// after the grace it gets to take its Ctrl-Break, or at once where none can be
// sent (Wine sends none to a single process group).
TEST(Win32Runner, AStopEndsTheChild) {
  TempFile pid_file;
  ScopedVariable out_file(kOutFileVar, pid_file.path());
  // The stop comes once the child is surely running: when it has noted its id.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> stopped_at;
  std::string pid;
  HostRunner runner([&] {
    if (!stopped_at) {
      pid = pid_file.wait_for_text(std::chrono::milliseconds(0));
      if (!pid.empty()) {
        stopped_at = Clock::now();
      }
    }
    return stopped_at.has_value();
  });
  const ExitStatus status = runner.run(self_path(), helper_args("SleepsLong"));
  ASSERT_TRUE(stopped_at.has_value()) << status.describe();
  const auto took = Clock::now() - *stopped_at;

  EXPECT_EQ(ExitStatus::Kind::Exited, status.kind);
  EXPECT_EQ(kCtrlCExitCode, static_cast<std::uint32_t>(status.code)) << status.describe();
  EXPECT_LT(took, std::chrono::seconds(8));
  OwnedHandle child = open_process(pid);
  if (child) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.get(), 0));
  }
}

// The child lives no longer than the process that ran it, however that ends.
TEST(Win32Runner, TheChildEndsWithTheRunner) {
  TempFile pid_file;
  ScopedVariable out_file(kOutFileVar, pid_file.path());
  OwnedHandle runner = start_helper_on_own_console("RunsASleeper");
  ASSERT_TRUE(runner);
  const std::string pid = pid_file.wait_for_text(std::chrono::seconds(20));
  ASSERT_FALSE(pid.empty()) << "the sleeper never started";
  OwnedHandle sleeper = open_process(pid);
  ASSERT_TRUE(sleeper) << "the sleeper ended too soon";
  ASSERT_TRUE(TerminateProcess(runner.get(), 1));
  const DWORD waited = WaitForSingleObject(sleeper.get(), 10'000);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << "the sleeper outlived its runner";
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(sleeper.get(), 1);
  }
}

TEST(IsExecutableFile, TakesAnyFileThatIsNotADirectory) {
  TempFile text;
  std::ofstream(text.path().c_str()) << "not a program\n";
  const std::wstring self = self_path_wide();
  EXPECT_TRUE(is_executable_file(self_path()));
  EXPECT_TRUE(is_executable_file(host_text(text.path())));
  EXPECT_FALSE(is_executable_file(host_text(self.substr(0, self.rfind(L'\\')))));
  EXPECT_FALSE(is_executable_file(self_path() + ".missing"));
  EXPECT_FALSE(is_executable_file(""));
  EXPECT_FALSE(is_executable_file("C:\\bad\\\xFF.exe"));
}

// ---- The console's events ----

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Raises `event` on a console of a helper's own, whose handler notes the signal
// that stands for it; the helper then ends as a program that Ctrl-C ended.
void expect_event_noted(DWORD event, int sig) {
  TempFile seen;
  ScopedVariable out_file(kOutFileVar, seen.path());
  ScopedVariable event_var(kEventVar, std::to_wstring(event));
  OwnedHandle child = start_helper_on_own_console("TakesAConsoleEvent");
  ASSERT_TRUE(child);
  EXPECT_EQ(kCtrlCExitCode, wait_for_exit_code(child.get(), 20'000));
  EXPECT_EQ(std::to_string(sig), seen.wait_for_text(std::chrono::seconds(1)));
}

TEST(ConsoleEvents, CtrlCIsNotedAsSigint) { expect_event_noted(CTRL_C_EVENT, SIGINT); }

TEST(ConsoleEvents, CtrlBreakIsNotedAsSigbreak) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine raises no Ctrl-Break (GenerateConsoleCtrlEvent fails)";
  }
  expect_event_noted(CTRL_BREAK_EVENT, SIGBREAK);
}

// The events that no test can raise (a close, a logoff, a shutdown) take the
// same path through this mapping.
TEST(ConsoleEvents, StandForTheSignalsOfARun) {
  const std::vector<std::pair<DWORD, int>> cases = {
      {CTRL_C_EVENT, SIGINT},
      {CTRL_BREAK_EVENT, SIGBREAK},
      {CTRL_CLOSE_EVENT, SIGTERM},
      {CTRL_LOGOFF_EVENT, SIGTERM},
      {CTRL_SHUTDOWN_EVENT, SIGTERM},
      {3, 0},
      {4, 0},
      {7, 0},
  };
  for (const auto& [event, sig] : cases) {
    EXPECT_EQ(sig, signal_for_console_event(event)) << event;
  }
}

TEST(ConsoleEvents, NoneNotedBeforeOneComes) {
  install_interrupt_handlers();
  EXPECT_EQ(0, interrupt_signal());
}

// The console's close, a logoff or a shutdown leave the run a few seconds in
// all: its sort is ended at once. After Ctrl-C the sort, which has had it too,
// gets a while to end by itself.
TEST(Win32Runner, EndsTheSortAtOnceOnlyWhenTheConsoleGoes) {
  EXPECT_EQ(std::chrono::milliseconds(0), child_stop_grace(SIGTERM));
  for (const int signal : {SIGINT, SIGBREAK}) {
    SCOPED_TRACE(signal);
    EXPECT_LT(std::chrono::milliseconds(0), child_stop_grace(signal));
    EXPECT_GE(std::chrono::milliseconds(5000), child_stop_grace(signal));
  }
}

}  // namespace
}  // namespace tav
