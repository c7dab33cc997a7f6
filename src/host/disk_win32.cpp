// The Disk of a Windows host: handles from CreateFileW, always binary, every
// one sharing read, write and delete so that the programs never stand in the
// way of the board reading its files.
//
// Host paths are CP437 bytes with '/' between their parts (win32_host.h);
// "C:/BBS/XH.XDB" reaches the system as L"C:\\BBS\\XH.XDB".
//
// A replacement is written beside its target under a unique name, marked for
// deletion while it is written (a killed run leaves nothing behind), flushed,
// and renamed over the target, with POSIX semantics where the system has them.
// A target held open by a program that does not share delete (the board may be
// reading the index) cannot be replaced until it lets go: the rename is retried
// for a few seconds, then fails as any other failed output does.

#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dos/dos_path.h"
#include "host/disk.h"
#include "host/host_win32.h"

namespace tav {
namespace {

using SharedStop = std::shared_ptr<const StopCheck>;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long a rename waits for a reader that holds the target without sharing
// delete, and the step of its retries.
constexpr auto kReplaceWait = std::chrono::seconds(3);
constexpr auto kReplaceStep = std::chrono::milliseconds(50);

std::wstring wide(const std::string& path) { return system_path(path); }

int last_errno() { return errno_from_win32(GetLastError()); }

// Owns one handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // false (GetLastError set) when CloseHandle fails.
  bool close() {
    if (!valid()) {
      return true;
    }
    const BOOL ok = CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
    return ok != 0;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::string base_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  // "C:/" keeps its slash: "C:" alone is the drive's current directory.
  if (slash == 2 && path[1] == ':') {
    return path.substr(0, 3);
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The attributes that a file keeps when another takes its place: the archive
// bit stays the new content's own.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

PathInfo info_of(DWORD attributes, const FILETIME& written, std::uint64_t size) {
  PathInfo info;
  info.attributes = attributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.kind = PathInfo::Kind::Link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = PathInfo::Kind::Directory;
  } else {
    info.kind = PathInfo::Kind::File;
  }
  info.size = size;
  info.mtime_seconds = unix_seconds_from_filetime(written);
  info.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  // Windows has no owner in this sense; a link is never taken as the caller's
  // own, so that it is replaced, never followed.
  info.owner_is_caller_or_root = false;
  return info;
}

PathInfo info_of_handle(HANDLE h) {
  PathInfo info;
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION data;
      if (GetFileInformationByHandle(h, &data) == 0) {
        return info;
      }
      const std::uint64_t size =
          (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      info = info_of(data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
                     data.ftLastWriteTime, size);
      info.volume = data.dwVolumeSerialNumber;
      info.file_id = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
      return info;
    }
    case FILE_TYPE_PIPE:
      info.kind = PathInfo::Kind::Pipe;
      return info;
    case FILE_TYPE_CHAR:
      info.kind = PathInfo::Kind::CharDevice;
      return info;
    default:
      info.kind = PathInfo::Kind::Other;
      return info;
  }
}

// A name that no other process picks: the process id, a counter and the clock.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) + "." +
         std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
}

// Reads up to `len` bytes at `offset` (or at the file pointer when `offset`
// is null). 0, or the errno of the failure; *got 0 at the end.
int read_handle(HANDLE h, char* buf, std::size_t len, const std::uint64_t* offset,
                std::size_t* got) {
  *got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(len, 1U << 30));
  OVERLAPPED at{};
  if (offset != nullptr) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD n = 0;
  if (ReadFile(h, buf, want, &n, offset != nullptr ? &at : nullptr) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
      return 0;
    }
    return errno_from_win32(error);
  }
  *got = n;
  return 0;
}

// Writes all `len` bytes, at `offset` when it is given. 0, or the errno.
int write_handle(HANDLE h, const char* data, std::size_t len, const std::uint64_t* offset) {
  std::uint64_t position = offset != nullptr ? *offset : 0;
  while (len > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len, 1U << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (WriteFile(h, data, chunk, &n, offset != nullptr ? &at : nullptr) == 0) {
      return last_errno();
    }
    if (n == 0) {
      return ENOSPC;
    }
    data += n;
    len -= n;
    position += n;
  }
  return 0;
}

// Sets the attributes of an open file (FILE_WRITE_ATTRIBUTES), its times left
// as they are.
bool set_attributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The attributes of the regular file at `path`; nullopt for anything else.
std::optional<DWORD> file_attributes(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::nullopt;
  }
  return attributes;
}

// Marks an open file for deletion at its last close, or takes the mark back.
bool set_delete_on_close(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The rename information with the flags of FileRenameInfoEx, which older
// headers lack.
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file `h` to `to`, replacing it, with POSIX semantics (a
// target that others hold open with delete sharing is replaced at once). A
// Win32 error code; ERROR_NOT_SUPPORTED where the system lacks the call.
DWORD rename_handle(HANDLE h, const std::wstring& to) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);  // the union of ReplaceIfExists and Flags
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
  if (SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(bytes)) != 0) {
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED) {
    return ERROR_NOT_SUPPORTED;
  }
  return error;
}

// The errors by which a rename says that a program holds the target (or the
// source) open without sharing delete: worth waiting for.
bool held_by_another(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Whether a program has the file open: an open that shares nothing is then
// refused. Tells a file in use from one that may not be replaced.
bool in_use(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(h);
  return false;
}

// Renames `from` over `to`, waiting a bounded time for a program that holds
// either open. `open` (may be null) is a handle of `from` with DELETE access,
// for the rename by handle. A Win32 error code.
DWORD rename_with_retries(HANDLE open, const std::wstring& from, const std::wstring& to,
                          const StopCheck& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kReplaceWait;
  bool by_handle = open != nullptr;
  for (;;) {
    DWORD error = ERROR_NOT_SUPPORTED;
    if (by_handle) {
      error = rename_handle(open, to);
      if (error == ERROR_NOT_SUPPORTED) {
        by_handle = false;
      }
    }
    if (!by_handle) {
      error =
          MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
              ? ERROR_SUCCESS
              : GetLastError();
    }
    if (error == ERROR_SUCCESS || !held_by_another(error)) {
      return error;
    }
    if (std::chrono::steady_clock::now() >= deadline || stop_requested(stop)) {
      // Access is denied to the rename of a file that another program holds
      // open, and to one that may not be replaced: they are told apart.
      return error == ERROR_ACCESS_DENIED && !in_use(to) ? error : ERROR_SHARING_VIOLATION;
    }
    std::this_thread::sleep_for(kReplaceStep);
  }
}

// Whether a rename in `dir` replaces a file that another program holds open
// with delete sharing (POSIX semantics: current Windows on NTFS). Older
// systems, FAT, many shares and Wine refuse such a rename until the reader
// lets go. Tried once per directory, with two files of its own: one held open
// as a reader holds the index, and one renamed over it.
bool renames_over_open_files(const std::string& dir) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> hold(mutex);
  if (const auto it = known.find(dir); it != known.end()) {
    return it->second;
  }
  const std::string probe = dir + "/.tavindex.probe." + unique_suffix();
  const std::wstring held_name = wide(probe + ".held");
  const std::wstring moved_name = wide(probe + ".moved");
  Handle held(CreateFileW(held_name.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY, nullptr));
  Handle moved(CreateFileW(moved_name.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr));
  // A directory where no file can be made has nothing to replace either.
  const bool renamed =
      !held.valid() || !moved.valid() || rename_handle(moved.get(), held_name) == ERROR_SUCCESS;
  // The held file goes at its close, whether or not it has kept its name;
  // the moved one, which took its name or not, goes at its own.
  if (held.valid() && !set_delete_on_close(held.get(), true)) {
    held.close();
    DeleteFileW(held_name.c_str());
  }
  known.emplace(dir, renamed);
  return renamed;
}

// The same, over a target that may be read-only: a read-only file refuses to
// be renamed over, so the attribute is taken off for the rename and put back
// should it fail (the file that takes its place has been given it already).
DWORD replace_by_rename(HANDLE open, const std::wstring& from, const std::wstring& to,
                        const StopCheck& stop) {
  const std::optional<DWORD> target_attributes = file_attributes(to);
  const bool read_only =
      target_attributes && (*target_attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(to.c_str(),
                         *target_attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
  const DWORD error = rename_with_retries(open, from, to, stop);
  if (error != ERROR_SUCCESS && read_only) {
    SetFileAttributesW(to.c_str(), *target_attributes);
  }
  return error;
}

class Win32Input : public InputFile {
 public:
  Win32Input(Handle h, PathInfo info, SharedStop stop)
      : h_(std::move(h)), info_(info), stop_(std::move(stop)) {}

  int read(char* buf, std::size_t len, std::size_t* got) override {
    if (info_.kind == PathInfo::Kind::Pipe) {
      // A pipe is asked what it holds, in short steps, so that a stop ends the
      // wait for a silent writer.
      for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &available, nullptr) == 0) {
          const DWORD error = GetLastError();
          *got = 0;
          return error == ERROR_BROKEN_PIPE ? 0 : errno_from_win32(error);
        }
        if (available > 0) {
          return read_handle(h_.get(), buf, std::min<std::size_t>(len, available), nullptr, got);
        }
        if (stop_requested(*stop_)) {
          *got = 0;
          return EINTR;
        }
        Sleep(10);
      }
    }
    return read_handle(h_.get(), buf, len, nullptr, got);
  }

  int read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got) const override {
    *got = 0;
    while (*got < len) {
      std::size_t n = 0;
      const std::uint64_t at = offset + *got;
      if (const int errnum = read_handle(h_.get(), buf + *got, len - *got, &at, &n); errnum != 0) {
        return errnum;
      }
      if (n == 0) {
        break;
      }
      *got += n;
    }
    return 0;
  }

  const PathInfo& info() const override { return info_; }

 private:
  Handle h_;
  PathInfo info_;
  SharedStop stop_;
};

// A new file, or a device written directly.
class Win32Output : public OutputFile {
 public:
  explicit Win32Output(Handle h) : h_(std::move(h)) {}

  int write(const char* data, std::size_t len) override {
    return h_.valid() ? write_handle(h_.get(), data, len, nullptr) : EBADF;
  }
  int commit() override {
    if (!h_.valid()) {
      return EBADF;
    }
    return h_.close() ? 0 : last_errno();
  }

 private:
  Handle h_;
};

// The new content of a file, written under a unique name beside it and
// renamed over it at commit().
class Win32Replacement : public OutputFile {
 public:
  Win32Replacement(Handle h, std::string target, std::string temp, bool marked, DWORD kept,
                   SharedStop stop)
      : h_(std::move(h)),
        target_(std::move(target)),
        temp_(std::move(temp)),
        marked_(marked),
        kept_(kept),
        stop_(std::move(stop)) {}
  Win32Replacement(const Win32Replacement&) = delete;
  Win32Replacement& operator=(const Win32Replacement&) = delete;
  ~Win32Replacement() override { discard(); }

  int write(const char* data, std::size_t len) override {
    if (!h_.valid()) {
      return EBADF;
    }
    if (const int errnum = write_handle(h_.get(), data, len, nullptr); errnum != 0) {
      discard();
      return errnum;
    }
    return 0;
  }

  int commit() override {
    if (!h_.valid()) {
      return EBADF;
    }
    if (FlushFileBuffers(h_.get()) == 0) {
      return fail(last_errno());
    }
    if (marked_ && !set_delete_on_close(h_.get(), false)) {
      return fail(last_errno());
    }
    marked_ = false;  // from here on it has a name to remove on failure
    // The attributes of the file it replaces (read-only among them) come last,
    // once it is written and no longer marked for deletion.
    if (kept_ != 0) {
      if (!set_attributes(h_.get(), kept_ | FILE_ATTRIBUTE_ARCHIVE)) {
        return fail(last_errno());
      }
      attributes_set_ = true;
    }
    const std::wstring from = wide(temp_);
    const std::wstring to = wide(target_);
    const DWORD error = replace_by_rename(h_.get(), from, to, *stop_);
    if (error != ERROR_SUCCESS) {
      return fail(errno_from_win32(error));
    }
    temp_.clear();
    if (!h_.close()) {
      return last_errno();  // renamed already: the new file is in place
    }
    return 0;
  }

 private:
  int fail(int errnum) {
    discard();
    return errnum;
  }
  void discard() {
    if (h_.valid() && attributes_set_) {
      set_attributes(h_.get(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
    }
    attributes_set_ = false;
    if (h_.valid() && !temp_.empty() && !marked_) {
      set_delete_on_close(h_.get(), true);
    }
    h_.close();
    if (!temp_.empty() && !marked_) {
      DeleteFileW(wide(temp_).c_str());  // where the mark could not be set
    }
    temp_.clear();
  }

  Handle h_;
  std::string target_;
  std::string temp_;
  bool marked_;  // the temporary goes at its last close
  DWORD kept_;   // the attributes it takes from the file it replaces
  bool attributes_set_ = false;
  SharedStop stop_;
};

class Win32Scratch : public ScratchStore {
 public:
  explicit Win32Scratch(Handle h) : h_(std::move(h)) {}

  std::uint64_t size() const override { return size_; }
  int append(const char* data, std::size_t len) override {
    const int errnum = write_handle(h_.get(), data, len, &size_);
    if (errnum == 0) {
      size_ += len;
    }
    return errnum;
  }
  int read_at(std::uint64_t offset, char* buf, std::size_t len) const override {
    std::size_t done = 0;
    while (done < len) {
      std::size_t n = 0;
      const std::uint64_t at = offset + done;
      if (const int errnum = read_handle(h_.get(), buf + done, len - done, &at, &n); errnum != 0) {
        return errnum;
      }
      if (n == 0) {
        return EIO;
      }
      done += n;
    }
    return 0;
  }
  int clear() override {
    LARGE_INTEGER zero{};
    if (SetFilePointerEx(h_.get(), zero, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(h_.get()) == 0) {
      return last_errno();
    }
    size_ = 0;
    return 0;
  }

 private:
  Handle h_;
  std::uint64_t size_ = 0;
};

class Win32Lock : public HeldLock {
 public:
  explicit Win32Lock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;  // the lock goes with the handle, and with the process
};

class Win32Disk : public Disk {
 public:
  explicit Win32Disk(StopCheck stop) : stop_(std::make_shared<const StopCheck>(std::move(stop))) {}

  std::optional<std::string> working_directory() const override {
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) {
      return std::nullopt;
    }
    std::wstring buffer(need, L'\0');
    const DWORD got = GetCurrentDirectoryW(need, buffer.data());
    if (got == 0 || got >= need) {
      return std::nullopt;
    }
    buffer.resize(got);
    std::string path = cp437_from_wide(buffer, TextKind::Path);
    // A directory whose name CP437 cannot spell gives none: a relative path
    // then names no file, rather than a file somewhere else.
    if (path.find(kNoCp437Character) != std::string::npos) {
      return std::nullopt;
    }
    return path;
  }

  std::string canonical(const std::string& path) const override {
    if (path.empty()) {
      return path;
    }
    const std::wstring name = wide(path);
    const DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
      return path;
    }
    std::wstring buffer(need, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), need, buffer.data(), nullptr);
    if (got == 0 || got >= need) {
      return path;
    }
    buffer.resize(got);
    while (buffer.size() > 3 && buffer.back() == L'\\') {
      buffer.pop_back();
    }
    return cp437_from_wide(buffer, TextKind::Path);
  }

  std::vector<std::string> names_in(const std::string& dir) const override {
    std::vector<std::string> names;
    std::wstring pattern = wide(dir);
    if (!pattern.empty() && pattern.back() != L'\\') {
      pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      return names;
    }
    do {
      const std::wstring_view name(entry.cFileName);
      if (name == L"." || name == L"..") {
        continue;
      }
      // A name that CP437 cannot spell is left out: no DOS path names it.
      std::string bytes = cp437_from_wide(name);
      if (bytes.find(kNoCp437Character) == std::string::npos) {
        names.push_back(std::move(bytes));
      }
    } while (FindNextFileW(find, &entry) != 0);
    FindClose(find);
    return names;
  }

  std::optional<std::string> stored_name(const std::string& path) const override {
    if (path_has_device_name(path)) {
      return std::nullopt;
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(wide(path).c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    FindClose(find);
    std::string name = cp437_from_wide(entry.cFileName);
    if (name.find(kNoCp437Character) != std::string::npos) {
      return std::nullopt;
    }
    return name;
  }

  PathInfo inspect(const std::string& path, FollowLinks follow) const override {
    if (path_has_device_name(path)) {
      PathInfo info;
      info.kind = PathInfo::Kind::CharDevice;
      return info;
    }
    const std::wstring name = wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) == 0) {
      return PathInfo{};
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (follow == FollowLinks::No || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return info_of(data.dwFileAttributes, data.ftLastWriteTime, size);
    }
    Handle h(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() ? info_of_handle(h.get()) : PathInfo{};
  }

  std::unique_ptr<InputFile> open_input(const std::string& path, int* errnum) const override {
    // A device is never opened: CON would wait on the keyboard, COM1 on a
    // modem line, and Ctrl-C ends neither wait.
    if (path_has_device_name(path)) {
      *errnum = ENODEV;
      return nullptr;
    }
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *errnum = EISDIR;
      return nullptr;
    }
    Handle h(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) {
      *errnum = last_errno();
      return nullptr;
    }
    // A name can reach a device in other ways too (a link, a mapped drive).
    const PathInfo info = info_of_handle(h.get());
    if (info.kind == PathInfo::Kind::CharDevice || info.kind == PathInfo::Kind::Other) {
      *errnum = ENODEV;
      return nullptr;
    }
    return std::make_unique<Win32Input>(std::move(h), info, stop_);
  }

  std::unique_ptr<OutputFile> create_exclusive(const std::string& path, const PathInfo& replaced,
                                               int* errnum) const override {
    // A regular file that stood at the name passes on its attributes; a
    // read-only one is made so by the handle that creates it, which still
    // writes.
    DWORD attributes = replaced.kind == PathInfo::Kind::File
                           ? static_cast<DWORD>(replaced.attributes) & kKeptAttributes
                           : 0;
    if (attributes == 0) {
      attributes = FILE_ATTRIBUTE_NORMAL;
    }
    // CREATE_NEW fails on anything at the name, a link (even one that leads
    // nowhere) included.
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      *errnum = last_errno();
      return nullptr;
    }
    return std::make_unique<Win32Output>(std::move(h));
  }

  std::unique_ptr<OutputFile> create_replacement(const std::string& target, DeviceTarget devices,
                                                 const std::string& permissions_of,
                                                 int* errnum) const override {
    const PathInfo at = inspect(target, FollowLinks::No);
    if (at.kind == PathInfo::Kind::Directory) {
      *errnum = EISDIR;
      return nullptr;
    }
    if (at.kind == PathInfo::Kind::CharDevice) {
      if (devices == DeviceTarget::Replace) {
        *errnum = EINVAL;  // a device name cannot be given to a file
        return nullptr;
      }
      Handle h(CreateFileW(wide(target).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           0, nullptr));
      if (!h.valid()) {
        *errnum = last_errno();
        return nullptr;
      }
      return std::make_unique<Win32Output>(std::move(h));
    }

    // The attributes of the file it replaces (read-only, hidden, system), else
    // of the one that `permissions_of` names; they are set at the commit.
    DWORD kept = 0;
    if (at.kind == PathInfo::Kind::File) {
      kept = static_cast<DWORD>(at.attributes) & kKeptAttributes;
    } else if (!permissions_of.empty()) {
      const PathInfo like = inspect(permissions_of, FollowLinks::Yes);
      if (like.kind == PathInfo::Kind::File) {
        kept = static_cast<DWORD>(like.attributes) & kKeptAttributes;
      }
    }
    const std::string temp = dir_of(target) + "/." + base_of(target) + "." + unique_suffix();
    Handle h(CreateFileW(wide(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h.valid()) {
      *errnum = last_errno();
      return nullptr;
    }
    // Marked for deletion while it is written: should the run be killed, the
    // system removes it when it closes the handle.
    const bool marked = set_delete_on_close(h.get(), true);
    return std::make_unique<Win32Replacement>(std::move(h), target, temp, marked, kept, stop_);
  }

  std::unique_ptr<ScratchStore> create_scratch(const std::string& dir, int* errnum) const override {
    const std::string path = dir + "/.sortf." + unique_suffix();
    Handle h(CreateFileW(
        wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    if (!h.valid()) {
      *errnum = last_errno();
      return nullptr;
    }
    return std::make_unique<Win32Scratch>(std::move(h));
  }

  int remove(const std::string& path) const override {
    const std::wstring name = wide(path);
    if (DeleteFileW(name.c_str()) != 0) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      if (const std::optional<DWORD> attributes = file_attributes(name);
          attributes && (*attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return remove_read_only(name, *attributes);
      }
    }
    // A link to a directory is a directory entry of its own.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return RemoveDirectoryW(name.c_str()) != 0 ? 0 : last_errno();
    }
    return errno_from_win32(error);
  }

  int rename(const std::string& from, const std::string& to) const override {
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    Handle h(CreateFileW(source.c_str(),
                         DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      return last_errno();
    }
    // A regular file at `to` passes its attributes (read-only among them) on.
    std::optional<DWORD> restore;
    BY_HANDLE_FILE_INFORMATION data;
    if (const std::optional<DWORD> old = file_attributes(target);
        old && GetFileInformationByHandle(h.get(), &data) != 0 &&
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      const DWORD wanted = (data.dwFileAttributes & ~kKeptAttributes) | (*old & kKeptAttributes);
      if (wanted != data.dwFileAttributes) {
        if (!set_attributes(h.get(), wanted)) {
          return last_errno();
        }
        restore = data.dwFileAttributes;
      }
    }
    const DWORD error = replace_by_rename(h.get(), source, target, *stop_);
    if (error != ERROR_SUCCESS && restore) {
      set_attributes(h.get(), *restore);
    }
    return errno_from_win32(error);
  }

  int wait_until_replaceable(const std::string& path) const override {
    const std::wstring name = wide(path);
    const auto deadline = std::chrono::steady_clock::now() + kReplaceWait;
    for (;;) {
      HANDLE h = CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        // A reader that shares delete is no obstacle where a rename replaces
        // an open file; elsewhere it is one, as a reader that shares nothing.
        if (!in_use(name) || renames_over_open_files(dir_of(path))) {
          return 0;
        }
      } else if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return 0;  // nothing there, or another reason that the rename will tell
      }
      if (std::chrono::steady_clock::now() >= deadline || stop_requested(*stop_)) {
        return EBUSY;
      }
      std::this_thread::sleep_for(kReplaceStep);
    }
  }

  int link(const std::string& from, const std::string& to) const override {
    return CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr) != 0 ? 0 : last_errno();
  }

  int set_mtime(const std::string& path, std::int64_t unix_seconds) const override {
    Handle h(CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      return last_errno();
    }
    const FILETIME time = filetime_from_unix_seconds(unix_seconds);
    return SetFileTime(h.get(), nullptr, &time, &time) != 0 ? 0 : last_errno();
  }

  LockStatus try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                      int* errnum) const override {
    // Never written, so a foreign file at the name can come to no harm; a
    // link there is refused, not followed.
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      *errnum = last_errno();
      return LockStatus::Failed;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (GetFileType(h.get()) != FILE_TYPE_DISK || GetFileInformationByHandle(h.get(), &data) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *errnum = EINVAL;
      return LockStatus::Failed;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *errnum = ELOOP;
      return LockStatus::Failed;
    }
    OVERLAPPED at{};
    if (LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ==
        0) {
      const DWORD error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        return LockStatus::Held;
      }
      *errnum = errno_from_win32(error);
      return LockStatus::Failed;
    }
    *lock = std::make_unique<Win32Lock>(std::move(h));
    return LockStatus::Taken;
  }

 private:
  // Deletes a read-only file, as POSIX deletes a file whatever its mode: the
  // attribute is taken off through a handle that then deletes it. A file with
  // other names (hard links) keeps the attribute under them.
  static int remove_read_only(const std::wstring& name, DWORD attributes) {
    Handle h(CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION data;
    if (!h.valid() || GetFileInformationByHandle(h.get(), &data) == 0) {
      return last_errno();
    }
    if (!set_attributes(h.get(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      return last_errno();
    }
    if (!set_delete_on_close(h.get(), true)) {
      const int errnum = last_errno();
      set_attributes(h.get(), attributes);
      return errnum;
    }
    if (data.nNumberOfLinks > 1) {
      set_attributes(h.get(), attributes);
    }
    return h.close() ? 0 : last_errno();
  }

  SharedStop stop_;
};

}  // namespace

std::shared_ptr<const Disk> host_disk(StopCheck stop) {
  return std::make_shared<Win32Disk>(std::move(stop));
}

}  // namespace tav
