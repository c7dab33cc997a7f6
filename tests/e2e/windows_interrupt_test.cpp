// Ctrl-C while tavindex.exe waits for its sort, on a console of its own: the
// sort is a copy of this test program that waits (GoogleTest reads its filter
// from GTEST_FILTER, which tavindex passes on), and a helper on that console
// raises the Ctrl-C once the sort has started. The run must end as Ctrl-C ends
// a program, take its sort with it and leave the old index and no temporary.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "e2e/host_fixture.h"
#include "host/host_win32.h"
#include "host/process.h"
#include "host/process_win32.h"

namespace tav::test {
namespace {

constexpr std::uint32_t kCtrlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::string own_path() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return cp437_from_wide(std::wstring_view(path, length), TextKind::Path);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool wait_for_file(const std::string& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!file_exists(path)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The stand-in sort: says that it runs (its process id), then waits far
// longer than the test.
TEST(WindowsInterruptChild, DISABLED_SortThatWaits) {
  write_file(variable("TAV_SORT_STARTED") + ".part", std::to_string(GetCurrentProcessId()));
  MoveFileW(wide_from_cp437(variable("TAV_SORT_STARTED") + ".part", TextKind::Path).c_str(),
            wide_from_cp437(variable("TAV_SORT_STARTED"), TextKind::Path).c_str());
  Sleep(60'000);
}

// On the console of its own: runs tavindex there, presses Ctrl-C once the
// sort has started, and writes tavindex's exit code to TAV_RUN_EXIT.
BOOL WINAPI keep_running(DWORD) { return TRUE; }

TEST(WindowsInterruptChild, DISABLED_RunsTavindexAndPressesCtrlC) {
  const std::string host = variable("TAV_HOST");
  RunRequest request;
  request.program = bin_path("tavindex");
  request.args = {"/T"};
  request.env = {{"TAVDIR", "C:\\BBS"},
                 {"TAVDRIVE_C", host + "/c"},
                 {"PATH", host + "/fakebin"},
                 {"GTEST_FILTER", "WindowsInterruptChild.DISABLED_SortThatWaits"},
                 {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"},
                 {"TAV_SORT_STARTED", variable("TAV_SORT_STARTED")},
                 {"SystemRoot", variable("SystemRoot")}};
  request.cwd = host + "/c/BBS";
  SetConsoleCtrlHandler(keep_running, TRUE);  // this helper outlives the Ctrl-C
  std::thread presses([] {
    if (wait_for_file(variable("TAV_SORT_STARTED"), std::chrono::seconds(30))) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
  });
  const RunResult r = run_program(request);
  presses.join();
  write_file(variable("TAV_RUN_EXIT") + ".out", r.out + r.err);
  write_file(variable("TAV_RUN_EXIT"), std::to_string(static_cast<std::uint32_t>(r.exit_code)));
}

TEST(WindowsInterrupt, CtrlCDuringTheSortEndsTheRunAndTheSortAndKeepsTheOldIndex) {
  HostFixture host;
  host.put_sample_host();
  RunResult first = host.run("tavindex", {"/T"});
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  host.put("BBS/LISTS/DIR1.LST", read_file(host.c("BBS/LISTS/DIR1.LST")).value_or("") +
                                     "NEWFILE.ZIP    100  01-01-95  Arrived today\r\n");
  make_dirs(host.dir() / "fakebin");
  CopyFileW(wide_from_cp437(own_path(), TextKind::Path).c_str(),
            wide_from_cp437(host.dir() / "fakebin/sortf.exe", TextKind::Path).c_str(), FALSE);
  const auto before = host.snapshot();

  // The helper starts on a console of its own without a window: the Ctrl-C
  // raised there reaches tavindex and its sort, and no one else.
  const std::string started = host.dir() / "sort.started";
  const std::string exit_file = host.dir() / "run.exit";
  std::string err;
  const std::optional<std::wstring> line = windows_command_line(
      own_path(),
      {"--gtest_filter=WindowsInterruptChild.DISABLED_RunsTavindexAndPressesCtrlC",
       "--gtest_also_run_disabled_tests"},
      &err);
  ASSERT_TRUE(line.has_value()) << err;
  std::wstring environment;
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"TAV_HOST", host.dir().path()},
                                          {"TAV_SORT_STARTED", started},
                                          {"TAV_RUN_EXIT", exit_file},
                                          {"SystemRoot", variable("SystemRoot")},
                                          {"TEMP", variable("TEMP")},
                                          {"TMP", variable("TMP")}}) {
    environment += wide_from_cp437(name + "=" + value);
    environment += L'\0';
  }
  environment += L'\0';
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION helper{};
  std::wstring command = *line;
  ASSERT_TRUE(CreateProcessW(wide_from_cp437(own_path(), TextKind::Path).c_str(), command.data(),
                             nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), nullptr, &startup, &helper))
      << GetLastError();
  CloseHandle(helper.hThread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helper.hProcess, 60'000));
  CloseHandle(helper.hProcess);

  ASSERT_TRUE(file_exists(started)) << "the sort never started";
  EXPECT_EQ(std::to_string(kCtrlCExit), read_file(exit_file))
      << "what the run said: " << read_file(exit_file + ".out").value_or("");
  // The sort is gone with the run.
  const DWORD sort_id = std::stoul(read_file(started).value_or("0"));
  HANDLE sort = OpenProcess(SYNCHRONIZE, FALSE, sort_id);
  if (sort != nullptr) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sort, 5'000)) << "the sort outlived its run";
    CloseHandle(sort);
  }
  // The old index and name list, and nothing left behind.
  EXPECT_EQ(before, host.snapshot());
}

}  // namespace
}  // namespace tav::test
