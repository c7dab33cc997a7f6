// The Windows side of the test helpers: programs started with CreateProcessW,
// their output caught in files, paths in the '/' form the host's Disk takes.
// Under Wine the build tree's Unix paths are reached through drive Z:, which
// Wine maps to the Unix root.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host_win32.h"
#include "host/process.h"
#include "host/process_win32.h"
#include "support/test_util.h"

namespace tav::test {

namespace fs = std::filesystem;

namespace {

// A path of the build (a Unix path under Wine) as Windows names it.
std::string native(std::string path) {
  // "/build/bin" becomes "Z:/build/bin"; an empty path, or one that starts with a drive letter,
  // comes back unchanged.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  return path;
}

// The process id keeps apart tests that run at once, the counter keeps apart calls within one
// process, atomically across threads, and the tick count makes a clash with leftovers of an
// earlier process of the same id unlikely.
std::string unique_name(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  return stem + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) +
         "." + std::to_string(GetTickCount64() % 1000000);
}

// Drops a "\r" only when "\n" follows directly, so "a\r\nb\r" gives "a\nb\r" and "\r\r\n" gives
// "\r\n".
std::string unix_lines(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      lines += text[i];
    }
  }
  return lines;
}

// The TRUE in the security attributes makes the handle inheritable, without which a child could
// not use it as a standard stream. The caller closes it.
HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

}  // namespace

TempDir::TempDir(const std::string& parent) {
  std::string base = fs::path(parent).generic_string();
  // Trailing slashes go so that the join below adds exactly one: "C:/Temp/" becomes "C:/Temp".
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::string candidate = base + "/" + unique_name("tavtest");
    // Creation fails when the name is taken, so success proves the directory is new; otherwise the
    // loop tries another name.
    if (CreateDirectoryW(wide_from_cp437(candidate, TextKind::Path).c_str(), nullptr) != 0) {
      path_ = candidate;
    }
  }
  if (path_.empty()) {
    ADD_FAILURE() << "cannot make a directory in " << parent;
  }
}

std::string memory_temp_root() { return fs::temp_directory_path().generic_string(); }

void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::map<std::uint64_t, std::string>& pieces) {
  // Wine gives a Unix file that grows by SetEndOfFile a hole, as a sparse file.
  { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
  std::error_code ec;
  fs::resize_file(path, size, ec);
  // Opening for input as well keeps the size just set; output alone would truncate the file to
  // nothing.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, bytes] : pieces) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (ec || !out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

std::optional<std::string> read_file_at(const std::string& path, std::uint64_t offset,
                                        std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // gcount is what was really read: asking for 16 bytes with 10 left gives 10, and an offset past
  // the end gives an empty string, not nullopt.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool file_exists(const std::string& path) {
  // True for a directory as well as for a file.
  return GetFileAttributesW(wide_from_cp437(path, TextKind::Path).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

void set_mtime(const std::string& path, long long unix_seconds) {
  if (host_disk()->set_mtime(path, unix_seconds) != 0) {
    ADD_FAILURE() << "cannot set the time of " << path;
  }
}

Launch launch_of(const std::string& program, const std::vector<std::string>& args) {
  return {program, args};
}

RunResult run_program(const RunRequest& request) {
  RunResult result;
  std::string line_err;
  std::optional<std::wstring> line = windows_command_line(request.program, request.args, &line_err);
  if (!line) {
    ADD_FAILURE() << "cannot start " << request.program << ": " << line_err;
    result.exit_code = 127;
    return result;
  }
  const std::string temp = fs::temp_directory_path().generic_string();
  const std::wstring out_path =
      wide_from_cp437(temp + "/" + unique_name("tavrun.out"), TextKind::Path);
  const std::wstring err_path =
      wide_from_cp437(temp + "/" + unique_name("tavrun.err"), TextKind::Path);
  HANDLE out = inheritable_file(out_path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  HANDLE err = inheritable_file(err_path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  // The child finds end of input at once instead of waiting on the test's own input.
  HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);

  // Each entry ends in a NUL and one more ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
  std::wstring block;
  for (const auto& [key, value] : request.env) {
    block += wide_from_cp437(key + "=" + value);
    block += L'\0';
  }
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = wide_from_cp437(request.cwd, TextKind::Path);
  // CreateProcessW may write into the command line, so it gets the string's own buffer. Handle
  // inheritance must be on for the three streams, and the Unicode flag must match the wide block.
  if (CreateProcessW(wide_from_cp437(request.program, TextKind::Path).c_str(), line->data(),
                     nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                     request.cwd.empty() ? nullptr : cwd.c_str(), &startup, &process) != 0) {
    // Waiting before reading cannot deadlock, since files, unlike pipes, do not fill up and block
    // the child.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // A crash shows up here as a negative code, with signal left at 0: 0xC0000005 becomes
    // -1073741819.
    result.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    result.exit_code = 127;
    result.err = "cannot start " + request.program;
  }
  // Closed before the deletions below, because Windows removes a file only when its last handle is
  // gone.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  result.out += unix_lines(read_file(cp437_from_wide(out_path, TextKind::Path)).value_or(""));
  // Appended, so that the message of a failed start survives.
  result.err += unix_lines(read_file(cp437_from_wide(err_path, TextKind::Path)).value_or(""));
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return result;
}

std::string bin_dir() { return native(TAV_BIN_DIR); }

std::string bin_path(const std::string& name) { return bin_dir() + "/" + name + ".exe"; }

std::string copy_program(const std::string& name, const std::string& dir) {
  const std::string copy = dir + "/" + name + ".exe";
  // Replaces an earlier copy; a failure throws, which fails the test.
  fs::copy_file(bin_path(name), copy, fs::copy_options::overwrite_existing);
  return copy;
}

std::string source_path(const std::string& relative) {
  return native(TAV_SOURCE_DIR) + "/" + relative;
}

}  // namespace tav::test
