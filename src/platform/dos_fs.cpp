/*
 * Maps DOS paths to host paths and does the file work on the result: opening, creating, locking,
 * replacing, stamping and removing. The constructor reads the drive roots from the environment and
 * derives the current drive and directory from the working directory. The file operations pass
 * their path through to_host first, which joins it to a root and lets resolve_parts look for each
 * component on disk. Failures are worded with the DOS path as the caller gave it, not the host
 * path. Nothing found on disk is cached, so each call resolves its path anew.
 */
#include "platform/dos_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/host_features.h"
#include "platform/sys_io.h"

namespace tav {
namespace {

constexpr std::int64_t kUnixSecondsAt1980 = 315532800;  // 1980-01-01 00:00 UTC

// Takes the error number as an argument, so a caller can save errno before another call overwrites
// it.
std::string describe(std::string_view name, int errnum) {
  std::string text(name);
  text += ": ";
  text += strerror(errnum);
  return text;
}

// Empty components vanish: "/srv//bbs/" gives "srv" and "bbs", and "/" or an empty path gives no
// parts. When the last component has been taken, start becomes size + 1 and ends the loop.
std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      parts.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

// realpath resolves links and needs the path to exist; a path it cannot resolve comes back
// unchanged, so an empty one stays empty.
std::string canonical_or_same(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) {
    return buffer;
  }
  return path;
}

// A directory that cannot be opened looks the same as an empty one: callers get no names and no
// error.
std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) {
    return names;
  }
  while (dirent* entry = readdir(handle)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  closedir(handle);
  return names;
}

// Opens anything but a directory for reading, without waiting.
int open_for_reading(const std::string& host, int* errnum, std::int64_t* mtime = nullptr) {
  // open_read_nowait fills these in, but they are not used here.
  unsigned mode = 0;
  std::uint64_t size = 0;
  const int fd = open_read_nowait(host.c_str(), &mode, &size);
  if (fd < 0) {
    *errnum = errno;
    return -1;
  }
  // The time is read from the open descriptor rather than the path, so it belongs to the very file
  // that was opened even if the name is replaced meanwhile. errno is saved before close, which may
  // change it.
  if (mtime != nullptr) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      *errnum = errno;
      ::close(fd);
      return -1;
    }
    *mtime = static_cast<std::int64_t>(st.st_mtime);
  }
  return fd;
}

const char* const kNoWorkingDirectory =
    ": names no file: the working directory cannot be found (it may have been removed)";

}  // namespace

// Rounds down to whole minutes and clamps earlier times to 0: 315532890 is 90 seconds after the
// start of 1980 and gives 1, while 0 gives 0.
std::int64_t minutes_since_1980(std::int64_t unix_seconds) {
  if (unix_seconds < kUnixSecondsAt1980) {
    return 0;
  }
  return (unix_seconds - kUnixSecondsAt1980) / 60;
}

DosFs::DosFs(const Environment& env, std::string host_cwd) : host_cwd_(std::move(host_cwd)) {
  std::size_t best_length = 0;
  // Both sides of the comparison below are made canonical, so a root or a working directory
  // reached through a link still matches. An empty working directory matches no root, and no
  // current drive is chosen.
  std::string cwd = canonical_or_same(host_cwd_);
  for (int i = 0; i < 26; ++i) {
    std::string name = "TAVDRIVE_";
    name += static_cast<char>('A' + i);
    std::optional<std::string> root = env.get(name);
    if (!root || root->empty()) {
      continue;
    }
    // The root is stored as the variable spells it; the canonical form serves only to find the
    // current drive.
    roots_[i] = *root;
    std::string canonical = canonical_or_same(*root);
    while (canonical.size() > 1 && canonical.back() == '/') {
      canonical.pop_back();
    }
    // The character after the prefix must be a slash, or /srv/bbs2 would count as inside /srv/bbs.
    // The root "/" already ends in its slash and is let through separately.
    bool inside = cwd == canonical || (cwd.size() > canonical.size() &&
                                       cwd.compare(0, canonical.size(), canonical) == 0 &&
                                       (canonical == "/" || cwd[canonical.size()] == '/'));
    // The deepest root wins: with C at /srv/bbs and D at /srv/bbs/files, the directory
    // /srv/bbs/files/up makes D current with the parts {"up"}. Because of >=, two letters with the
    // same root give the later one.
    if (inside && canonical.size() >= best_length) {
      best_length = canonical.size();
      current_drive_ = static_cast<char>('A' + i);
      current_parts_ = split_host_path(std::string_view(cwd).substr(canonical.size()));
    }
  }
}

DosFs DosFs::for_process(const Environment& env) {
  // getcwd on Linux can report a directory outside the process's root with the prefix
  // "(unreachable)"; the test for a leading slash treats that as no directory too.
  char buffer[PATH_MAX];
  // A working directory that has been removed gives none: relative paths then
  // name no file, rather than files in some other directory.
  std::string cwd = getcwd(buffer, sizeof buffer) != nullptr && buffer[0] == '/' ? buffer : "";
  return DosFs(env, cwd);
}

// Accepts either case. The static empty string lets a reference be returned for a character that
// is no drive letter; a letter without a mapping gives an empty root as well.
const std::string& DosFs::drive_root(char drive) const {
  static const std::string kNone;
  if (drive >= 'a' && drive <= 'z') {
    drive = static_cast<char>(drive - 32);
  }
  if (drive < 'A' || drive > 'Z') {
    return kNone;
  }
  return roots_[drive - 'A'];
}

std::string DosFs::resolve_parts(const std::string& root,
                                 const std::vector<std::string>& parts) const {
  std::string host = root;
  // Trailing slashes go, but a root of "/" keeps its only one; the loop below then uses an empty
  // base, so that the result is "/part" and not "//part".
  while (host.size() > 1 && host.back() == '/') {
    host.pop_back();
  }
  bool exists = true;  // once a component is missing, the rest are taken as spelled
  for (const std::string& part : parts) {
    std::string base = host == "/" ? std::string() : host;
    std::string candidate = base + "/" + part;
    struct stat st;
    // The exact spelling is preferred, and the directory is listed only when it is absent. lstat
    // makes a dangling link count as existing, so the callers that must see the link itself still
    // get its name.
    if (exists && lstat(candidate.c_str(), &st) != 0) {
      std::optional<std::string> match = match_name(list_directory(host), part);
      if (match) {
        candidate = base + "/" + *match;
      } else {
        // A missing component is no error here: to_host must also name files that are about to be
        // created.
        exists = false;
      }
    }
    host = std::move(candidate);
  }
  return host;
}

std::optional<std::string> DosFs::to_host(std::string_view dos_path, std::string* err) const {
  std::optional<DosPath> path = parse_dos_path(dos_path);
  if (!path) {
    if (err != nullptr) {
      *err = std::string(dos_path) + ": names no file: " + dos_path_problem(dos_path);
    }
    return std::nullopt;
  }
  std::string root;
  std::vector<std::string> parts;
  char drive = path->drive != 0 ? path->drive : current_drive_;
  // With no current drive, a path without a drive letter is taken from the host's "/" or working
  // directory, as a host path is.
  if (path->host || drive == 0) {
    root = "/";
    if (!path->rooted) {
      if (host_cwd_.empty()) {
        if (err != nullptr) {
          *err = std::string(dos_path) + kNoWorkingDirectory;
        }
        return std::nullopt;
      }
      parts = split_host_path(host_cwd_);
    }
  } else {
    // The index relies on the drive being an upper-case letter.
    root = roots_[drive - 'A'];
    if (root.empty()) {
      if (err != nullptr) {
        *err =
            std::string(dos_path) + ": drive " + drive + ": is not mapped; set TAVDRIVE_" + drive;
      }
      return std::nullopt;
    }
    // Only the current drive has a current directory. With C current in MAIL, "C:X" means MAIL/X
    // on C, but "D:X" means X at the root of D.
    if (!path->rooted && drive == current_drive_) {
      parts = current_parts_;
    }
  }
  parts.insert(parts.end(), path->parts.begin(), path->parts.end());
  // apply_dot_dot works on the names alone, before the root is joined and before links on disk are
  // looked at.
  return resolve_parts(root, apply_dot_dot(parts));
}

std::optional<TextReader> DosFs::open_text(std::string_view dos_path, std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  int errnum = 0;
  int fd = open_for_reading(*host, &errnum);
  if (fd < 0) {
    if (err != nullptr) {
      *err = describe(dos_path, errnum);
    }
    return std::nullopt;
  }
  return TextReader(UniqueFd(fd), std::string(dos_path));
}

// Makes a file that did not exist before: what stands at the name is removed, then the open
// insists on creating. Unlike write_file_atomic, it leaves the name absent or partly written while
// the work goes on.
std::optional<FileWriter> DosFs::create_new(std::string_view dos_path, WriteMode mode,
                                            std::string* err, std::string* note) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  struct stat st;
  // lstat looks at the name itself, so a link is unlinked and its target left alone.
  if (lstat(host->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (err != nullptr) {
        *err = describe(dos_path, EISDIR);
      }
      return std::nullopt;
    }
    // Only root makes device nodes, and removing one is never ours to do.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      if (err != nullptr) {
        *err = std::string(dos_path) + ": is a device, not a file that can be made new";
      }
      return std::nullopt;
    }
    // ENOENT means that someone else removed the file after the lstat, which serves just as well.
    if (::unlink(host->c_str()) != 0 && errno != ENOENT) {
      if (err != nullptr) {
        *err = describe(dos_path, errno) +
               " (a file of that name is in the way and cannot be removed)";
      }
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode) && note != nullptr) {
      *note = replaced_link_note(dos_path);
    }
  }
  int fd;
  do {
    // O_EXCL makes the open fail if something, even a link, has appeared at the name since the
    // unlink. The umask narrows 0666.
    fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (err != nullptr) {
      *err = describe(dos_path, errno);
    }
    return std::nullopt;
  }
  return FileWriter(UniqueFd(fd), mode, std::string(dos_path));
}

std::optional<BinaryReader> DosFs::open_binary(std::string_view dos_path, std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  return BinaryReader::open(*host, dos_path, err);
}

std::optional<PositionalReader> DosFs::open_positional(std::string_view dos_path,
                                                       std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  return PositionalReader::open(*host, dos_path, err);
}

// Held means that another open of the file has the lock, and leaves *err alone; Failed is for real
// errors. *lock is filled only for Taken.
LockStatus DosFs::try_lock(std::string_view dos_path, std::optional<FileLock>* lock,
                           std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return LockStatus::Failed;
  }
  // Never written, so a foreign file at the name can come to no harm; no link is
  // followed, and O_NONBLOCK keeps a pipe there from making the open wait.
  int fd;
  do {
    fd = ::open(host->c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (err != nullptr) {
      *err = describe(dos_path, errno);
      if (errno == ELOOP) {
        *err += " (a symbolic link stands there; remove it)";
      }
    }
    return LockStatus::Failed;
  }
  // Owns the descriptor from here on, so the early returns below close it.
  UniqueFd owned(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (err != nullptr) {
      *err = std::string(dos_path) + ": not a regular file (remove what stands there)";
    }
    return LockStatus::Failed;
  }
  // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to this open of
  // the file, so the descriptor has to stay open as long as the lock is wanted.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return LockStatus::Held;
    }
    if (err != nullptr) {
      *err = describe(dos_path, errno);
    }
    return LockStatus::Failed;
  }
  lock->emplace(std::move(owned));
  return LockStatus::Taken;
}

// NotFound covers a path that to_host cannot map as well as a missing file or parent; other
// failures, such as no permission, give Failed. *bytes is emptied first, so old content never
// survives a failed open.
ReadStatus DosFs::read_file(std::string_view dos_path, std::string* bytes, std::string* err) const {
  bytes->clear();
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return ReadStatus::NotFound;
  }
  int errnum = 0;
  UniqueFd fd(open_for_reading(*host, &errnum));
  if (!fd.valid()) {
    if (err != nullptr) {
      *err = describe(dos_path, errnum);
    }
    return errnum == ENOENT || errnum == ENOTDIR ? ReadStatus::NotFound : ReadStatus::Failed;
  }
  return read_all(fd.get(), bytes, err, dos_path) ? ReadStatus::Ok : ReadStatus::Failed;
}

bool DosFs::write_file_atomic(std::string_view dos_path, std::string_view bytes, WriteMode mode,
                              std::string* err, std::string* note,
                              std::string_view permissions_of) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  std::string permissions_host;
  if (!permissions_of.empty()) {
    // A path that cannot be mapped becomes an empty string, which leaves the choice of permissions
    // to the other rules of create_for, and the write goes on.
    permissions_host = to_host(permissions_of).value_or("");
  }
  struct stat st;
  // Has to be looked up before commit(), whose rename removes the link.
  const bool was_link = lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // Declared outside the if because `bytes` is made to point into it and is still read by the
  // write below.
  std::string text;
  if (mode == WriteMode::Text) {
    // Room for one line feed in 16 bytes: 1600 bytes reserve 1700, enough for 100 lines without
    // growing.
    text.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
      if (c == '\n') {
        text.push_back('\r');
      }
      text.push_back(c);
    }
    bytes = text;
  }
  std::optional<ReplacementFile> file =
      ReplacementFile::create_for(*host, dos_path, DeviceTarget::Replace, err, permissions_host);
  // commit() is reached only after a complete write. On failure the ReplacementFile is destroyed
  // uncommitted and the target keeps its old content.
  if (!file || !file->write(bytes.data(), bytes.size(), err) || !file->commit(err)) {
    return false;
  }
  if (was_link && note != nullptr) {
    *note = replaced_link_note(dos_path);
  }
  return true;
}

std::string DosFs::replaced_link_note(std::string_view dos_path) {
  return std::string(dos_path) +
         " was a symbolic link; it has been replaced by the file, not written through";
}

// Tries a real open instead of checking permission bits; the descriptor is closed on return.
bool DosFs::is_readable_file(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  if (!host) {
    return false;
  }
  int errnum = 0;
  UniqueFd fd(open_for_reading(*host, &errnum));
  return fd.valid();
}

// stat follows links, so a link to a directory counts; is_plain_file and is_link use lstat and
// judge the name itself.
bool DosFs::is_directory(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  struct stat st;
  return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DosFs::is_plain_file(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  struct stat st;
  return host && lstat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DosFs::is_link(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  struct stat st;
  return host && lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Needs the file to be readable, since the time comes from an open descriptor. Times before 1980
// give 0, not nullopt.
std::optional<std::int64_t> DosFs::stamp_minutes(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  if (!host) {
    return std::nullopt;
  }
  int errnum = 0;
  std::int64_t mtime = 0;
  UniqueFd fd(open_for_reading(*host, &errnum, &mtime));
  if (!fd.valid()) {
    return std::nullopt;
  }
  return minutes_since_1980(mtime);
}

// Takes seconds since 1970, not the minutes that stamp_minutes returns, and sets the access time
// along with the modification time. The flag 0 makes it follow a link.
bool DosFs::set_stamp(std::string_view dos_path, std::int64_t unix_seconds,
                      std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) {
    if (err != nullptr) {
      *err = describe(dos_path, errno);
    }
    return false;
  }
  return true;
}

std::optional<std::uint64_t> DosFs::file_size(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  struct stat st;
  if (!host || stat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void DosFs::remove_stale_temporaries(std::string_view dos_dir, std::string_view target) const {
  std::optional<std::string> host = to_host(dos_dir.empty() ? "." : dos_dir);
  if (!host) {
    return;
  }
  // Matches the names that ReplacementFile gives its temporaries. For the target A.DAT,
  // ".A.DAT.x1Y2z3" is removed, while ".A.DAT." and ".A.DATA.x1" stay. The temporary of a writer
  // still at work matches too, so none may be running.
  const std::string prefix = "." + std::string(target) + ".";
  // The listing is complete before the first unlink, so removals cannot disturb the directory
  // scan.
  for (const std::string& name : list_directory(*host)) {
    struct stat st;
    const std::string path = *host + "/" + name;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      ::unlink(path.c_str());
    }
  }
}

// unlink removes a link itself, not what it points to.
bool DosFs::remove(std::string_view dos_path, std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  if (::unlink(host->c_str()) != 0) {
    if (err != nullptr) {
      *err = describe(dos_path, errno);
    }
    return false;
  }
  return true;
}

// An existing `to` is replaced in one step. Both names are resolved before the test, so if neither
// can be mapped, *err speaks of `to`. The host's rename does not work across file systems.
bool DosFs::rename(std::string_view from, std::string_view to, std::string* err) const {
  std::optional<std::string> host_from = to_host(from, err);
  std::optional<std::string> host_to = to_host(to, err);
  if (!host_from || !host_to) {
    return false;
  }
  if (::rename(host_from->c_str(), host_to->c_str()) != 0) {
    if (err != nullptr) {
      *err = describe(std::string(from) + " -> " + std::string(to), errno);
    }
    return false;
  }
  return true;
}

}  // namespace tav
