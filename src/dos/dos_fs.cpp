#include "dos/dos_fs.h"

#include <errno.h>

#include <array>
#include <memory_resource>

#include "dos/dos_path.h"
#include "dos/io_error.h"

namespace tav {
namespace {

constexpr std::int64_t kUnixSecondsAt1980 = 315532800;  // 1980-01-01 00:00 UTC

// Calls `part` with each part of a host path ('/' between them, empty ones
// dropped), a view into it.
template <class Part>
void for_each_host_part(std::string_view path, Part&& part) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      part(path.substr(start, end - start));
    }
    start = end + 1;
  }
}

std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> parts;
  for_each_host_part(path, [&parts](std::string_view part) { parts.emplace_back(part); });
  return parts;
}

// A host path with '/' between its parts, as the Disks take them on every host
// (a Windows path given with '\' is turned).
std::string host_form(std::string path, bool native) {
  if (native) {
    for (char& c : path) {
      if (c == '\\') {
        c = '/';
      }
    }
  }
  return path;
}

bool same_host_text(std::string_view a, std::string_view b, bool native) {
  return native ? equal_nocase(a, b) : a == b;
}

// The drive letter of a Windows host path ("C:/BBS"), or 0.
char native_drive_of(std::string_view path, bool native) {
  if (!native || path.size() < 2 || path[1] != ':') {
    return 0;
  }
  const char letter = path[0];
  if (letter >= 'a' && letter <= 'z') {
    return static_cast<char>(letter - 32);
  }
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// The wording of a failed open for reading: a device is named as such, since
// the system's text for ENODEV ("No such device") says the opposite.
std::string input_error(std::string_view dos_path, int errnum) {
  if (errnum == ENODEV) {
    return std::string(dos_path) + ": " + DosFs::kDeviceProblem;
  }
  return io_error(dos_path, errnum);
}

// A Windows working directory taken apart as its root ("C:/", or
// "//server/share" for a share) and the parts below it.
struct NativeDirectory {
  std::string root;
  std::vector<std::string> parts;
};
NativeDirectory split_native_directory(const std::string& dir) {
  if (native_drive_of(dir, true) != 0) {
    return {std::string(1, dir[0]) + ":/", split_host_path(std::string_view(dir).substr(2))};
  }
  std::vector<std::string> all = split_host_path(dir);
  if (dir.compare(0, 2, "//") == 0 && all.size() >= 2) {
    return {"//" + all[0] + "/" + all[1], std::vector<std::string>(all.begin() + 2, all.end())};
  }
  return {"/", std::move(all)};
}

const char* const kNoWorkingDirectory =
    ": names no file: the working directory cannot be found (it may have been removed)";

}  // namespace

std::int64_t minutes_since_1980(std::int64_t unix_seconds) {
  if (unix_seconds < kUnixSecondsAt1980) {
    return 0;
  }
  return (unix_seconds - kUnixSecondsAt1980) / 60;
}

DosFs::DosFs(const Environment& env, std::string host_cwd, std::shared_ptr<const Disk> disk,
             DriveRules rules)
    : disk_(std::move(disk)),
      native_drives_(rules == DriveRules::Native),
      host_cwd_(host_form(std::move(host_cwd), native_drives_)) {
  std::size_t best_length = 0;
  std::string cwd = host_form(disk_->canonical(host_cwd_), native_drives_);
  for (int i = 0; i < 26; ++i) {
    std::string name = "TAVDRIVE_";
    name += static_cast<char>('A' + i);
    std::optional<std::string> root = env.get(name);
    if (!root || root->empty()) {
      continue;
    }
    roots_[i] = host_form(*root, native_drives_);
    std::string canonical = host_form(disk_->canonical(roots_[i]), native_drives_);
    while (canonical.size() > 1 && canonical.back() == '/') {
      canonical.pop_back();
    }
    const bool inside =
        same_host_text(cwd, canonical, native_drives_) ||
        (cwd.size() > canonical.size() &&
         same_host_text(std::string_view(cwd).substr(0, canonical.size()), canonical,
                        native_drives_) &&
         (canonical == "/" || canonical.back() == '/' || cwd[canonical.size()] == '/'));
    if (inside && canonical.size() >= best_length) {
      best_length = canonical.size();
      current_drive_ = static_cast<char>('A' + i);
      current_parts_ = split_host_path(std::string_view(cwd).substr(canonical.size()));
    }
  }
  // On Windows a working directory outside every mapped root is on a native
  // drive, which is then current; unless a map gives that letter to another
  // folder: then no DOS drive holds the working directory, and drive-less
  // paths are taken from it as it is.
  if (current_drive_ == 0 && native_drive_of(cwd, native_drives_) != 0 &&
      roots_[native_drive_of(cwd, native_drives_) - 'A'].empty()) {
    current_drive_ = native_drive_of(cwd, native_drives_);
    current_parts_ = split_host_path(std::string_view(cwd).substr(2));
  }
}

DosFs DosFs::for_process(const Environment& env, StopCheck stop) {
  std::shared_ptr<const Disk> disk = host_disk(std::move(stop));
  // A working directory that has been removed gives none: relative paths then
  // name no file, rather than files in some other directory.
  std::string cwd = disk->working_directory().value_or("");
  return DosFs(env, std::move(cwd), std::move(disk));
}

bool DosFs::is_device_output(std::string_view dos_path, const std::string& host,
                             std::string* err) const {
  // Windows opens a device wherever its name stands; a file there could only
  // be written through to the device.
  if (!native_drives_ || !path_has_device_name(host)) {
    return false;
  }
  if (err != nullptr) {
    *err = std::string(dos_path) + ": " + kDeviceNameProblem;
  }
  return true;
}

bool DosFs::fail(std::string* err, std::string_view dos_path, int errnum) const {
  if (err != nullptr) {
    *err = io_error(dos_path, errnum);
  }
  return false;
}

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

std::string DosFs::resolve_parts(std::string_view root,
                                 std::span<const std::string_view> parts) const {
  while (root.size() > 1 && root.back() == '/') {
    root.remove_suffix(1);
  }
  std::string host;
  std::size_t length = root.size();
  for (std::string_view part : parts) {
    length += part.size() + 1;
  }
  host.reserve(length + 1);
  host = root;
  if (parts.empty()) {
    if (native_drive_of(host, native_drives_) != 0 && host.size() == 2) {
      host += '/';  // "C:" alone would be the drive's current directory
    }
    return host;
  }
  if (host == "/") {
    host.clear();  // each part below adds its own '/'
  }
  // How many of the parts stand as spelled, looked up from the end: the whole
  // path, else the directory it names a file in (a file about to be made).
  // Where a file or a directory stands, so does each directory on the way to
  // it, which is then not looked at part by part (a look at the disk for each
  // part, at every open): only its stored name is asked for. Else the parts
  // are looked at from the root.
  std::size_t standing = 0;
  bool last_missing = false;  // the last part does not stand as spelled
  const auto stands = [](PathInfo::Kind kind) {
    return kind == PathInfo::Kind::File || kind == PathInfo::Kind::Directory;
  };
  const std::size_t root_end = host.size();
  std::size_t parent_end = root_end;
  for (std::string_view part : parts) {
    parent_end = host.size();
    host += '/';
    host += part;
  }
  const PathInfo::Kind whole = disk_->inspect(host, FollowLinks::No).kind;
  if (stands(whole)) {
    standing = parts.size();
  } else if (whole == PathInfo::Kind::Missing) {
    last_missing = true;
    if (parts.size() == 1) {
      standing = 0;  // the directory is the root, taken as it is
    } else {
      host.resize(parent_end);
      if (stands(disk_->inspect(host, FollowLinks::No).kind)) {
        standing = parts.size() - 1;
      } else {
        last_missing = false;  // looked at again from the root
      }
    }
  }
  host.resize(root_end);
  bool exists = true;  // once a component is missing, the rest are taken as spelled
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const std::size_t base = host.size();
    host += '/';
    host += part;
    if (!exists) {
      continue;
    }
    bool missing = false;  // known for the parts that stand, and for a last one that does not
    if (i + 1 == parts.size() && last_missing) {
      missing = true;
    } else if (i >= standing) {
      missing = disk_->inspect(host, FollowLinks::No).kind == PathInfo::Kind::Missing;
    }
    if (!missing) {
      // Where the file system matches without regard to case, it finds the
      // name whatever its spelling; the name stored is the one to use.
      if (std::optional<std::string> stored = disk_->stored_name(host)) {
        host.resize(base + 1);
        host += *stored;
      }
      continue;
    }
    // The directory is the path so far, cut back for the look (not copied).
    static const std::string kRoot = "/";
    host.resize(base);
    const std::optional<std::string> match =
        match_name(disk_->names_in(base == 0 ? kRoot : host), part);
    host += '/';
    host += match ? std::string_view(*match) : part;
    exists = match.has_value();
  }
  return host;
}

std::optional<std::string> DosFs::to_host(std::string_view dos_path, std::string* err) const {
  // The parts, ".." applied as they come: views into dos_path, the working
  // directory or the current directory of the current drive. They live on the
  // stack (the heap only past 32 of them): a path is resolved at every open.
  std::array<std::string_view, 32> part_space;
  std::pmr::monotonic_buffer_resource part_memory(part_space.data(), sizeof(part_space));
  std::pmr::vector<std::string_view> parts(&part_memory);
  parts.reserve(part_space.size());
  DosPath path;
  // The drive and the flags first; the parts are taken below, after those of
  // the directory they are in.
  std::string_view named = dos_path;
  if (!take_dos_path_head(&named, &path)) {
    if (err != nullptr) {
      // One block: the path, and the problem of some 50 characters after it.
      constexpr std::string_view kNamesNoFile = ": names no file: ";
      constexpr std::size_t kLongestProblem = 72;
      err->clear();
      err->reserve(dos_path.size() + kNamesNoFile.size() + kLongestProblem);
      err->append(dos_path).append(kNamesNoFile);
      append_dos_path_problem(dos_path, err);
    }
    return std::nullopt;
  }
  std::string_view root;
  NativeDirectory native_cwd;  // holds what `root` and `parts` see of a Windows cwd
  char drive = path.drive != 0 ? path.drive : current_drive_;
  if ((path.host && !native_drives_) || drive == 0) {
    root = "/";
    if (!path.rooted) {
      if (host_cwd_.empty()) {
        if (err != nullptr) {
          *err = std::string(dos_path) + kNoWorkingDirectory;
        }
        return std::nullopt;
      }
      if (native_drives_) {
        native_cwd = split_native_directory(host_cwd_);
        root = native_cwd.root;
        for (const std::string& part : native_cwd.parts) {
          push_dot_dot(&parts, part);
        }
      } else {
        for_each_host_part(host_cwd_,
                           [&parts](std::string_view part) { push_dot_dot(&parts, part); });
      }
    }
  } else {
    root = roots_[drive - 'A'];
    if (root.empty() && native_drives_) {
      native_cwd.root = std::string(1, drive) + ":/";
      root = native_cwd.root;
    } else if (root.empty()) {
      if (err != nullptr) {
        *err =
            std::string(dos_path) + ": drive " + drive + ": is not mapped; set TAVDRIVE_" + drive;
      }
      return std::nullopt;
    }
    if (!path.rooted && drive == current_drive_) {
      for (const std::string& part : current_parts_) {
        push_dot_dot(&parts, part);
      }
    }
  }
  for_each_dos_part(named, [&parts](std::string_view part) { push_dot_dot(&parts, part); });
  return resolve_parts(root, parts);
}

std::string DosFs::path_problem(std::string_view dos_path) const {
  std::string err;
  const std::optional<std::string> host = to_host(dos_path, &err);
  if (host && is_device_output(dos_path, *host, &err)) {
    return err;
  }
  return host ? std::string() : err;
}

std::string DosFs::drive_problem(std::string_view dos_path) const {
  const std::optional<DosPath> path = parse_dos_path(dos_path);
  const char drive = path && path->drive != 0 ? path->drive : current_drive_;
  if (!path || drive == 0 || (path->host && !native_drives_)) {
    return "";
  }
  const std::string& root = roots_[drive - 'A'];
  if (root.empty()) {
    const std::string native = std::string(1, drive) + ":/";
    if (!native_drives_ ||
        disk_->inspect(native, FollowLinks::Yes).kind != PathInfo::Kind::Missing) {
      return "";
    }
    return std::string("drive ") + drive +
           ": does not exist on this machine (map it with TAVDRIVE_" + drive + ")";
  }
  std::string shown = root;
  if (native_drives_) {
    for (char& c : shown) {
      c = c == '/' ? '\\' : c;
    }
  }
  const std::string map = std::string("TAVDRIVE_") + drive + "=" + shown;
  switch (disk_->inspect(root, FollowLinks::Yes).kind) {
    case PathInfo::Kind::Directory:
      return "";
    case PathInfo::Kind::Missing:
      if (native_drives_ && root.compare(0, 2, "//") == 0) {
        return map + ": the share cannot be reached, or holds no such folder";
      }
      return map + ": no such folder";
    default:
      return map + ": not a folder (a file stands there)";
  }
}

std::unique_ptr<InputFile> DosFs::open_input(std::string_view dos_path, std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return nullptr;
  }
  int errnum = 0;
  std::unique_ptr<InputFile> file = disk_->open_input(*host, &errnum);
  if (!file && err != nullptr) {
    *err = input_error(dos_path, errnum);
  }
  return file;
}

std::optional<TextReader> DosFs::open_text(std::string_view dos_path, std::string* err) const {
  std::unique_ptr<InputFile> file = open_input(dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  return TextReader(std::move(file), std::string(dos_path));
}

std::optional<BinaryReader> DosFs::open_binary(std::string_view dos_path, std::string* err) const {
  std::unique_ptr<InputFile> file = open_input(dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  return BinaryReader(std::move(file), std::string(dos_path));
}

std::unique_ptr<InputFile> DosFs::open_own(std::string_view dos_path, std::string* err) const {
  std::unique_ptr<InputFile> file = open_input(dos_path, err);
  // The open never waits, so a pipe put at the name is refused before a read
  // could wait on it.
  if (file != nullptr && file->info().kind != PathInfo::Kind::File) {
    if (err != nullptr) {
      *err = std::string(dos_path) +
             ": not a regular file (something else was put at the name of a file this run wrote)";
    }
    return nullptr;
  }
  return file;
}

std::optional<TextReader> DosFs::open_own_text(std::string_view dos_path, std::string* err) const {
  std::unique_ptr<InputFile> file = open_own(dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  return TextReader(std::move(file), std::string(dos_path));
}

std::optional<BinaryReader> DosFs::open_own_binary(std::string_view dos_path,
                                                   std::string* err) const {
  std::unique_ptr<InputFile> file = open_own(dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  return BinaryReader(std::move(file), std::string(dos_path));
}

std::optional<PositionalReader> DosFs::open_positional(std::string_view dos_path,
                                                       std::string* err) const {
  std::unique_ptr<InputFile> file = open_input(dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  if (file->info().kind != PathInfo::Kind::File) {
    if (err != nullptr) {
      *err = std::string(dos_path) +
             ": not a regular file (a pipe or a device cannot be read at offsets)";
    }
    return std::nullopt;
  }
  return PositionalReader(std::move(file), std::string(dos_path));
}

std::optional<ReplacementFile> DosFs::create_replacement(std::string_view dos_path,
                                                         DeviceTarget devices,
                                                         std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  if (is_device_output(dos_path, *host, err)) {
    return std::nullopt;
  }
  int errnum = 0;
  std::unique_ptr<OutputFile> file = disk_->create_replacement(*host, devices, "", &errnum);
  if (!file) {
    if (errnum == EINVAL && err != nullptr) {
      *err = std::string(dos_path) + ": not a regular file, a character device or a pipe";
    } else {
      fail(err, dos_path, errnum);
    }
    return std::nullopt;
  }
  return ReplacementFile(std::move(file), std::string(dos_path));
}

std::optional<ScratchFile> DosFs::create_scratch_beside(std::string_view dos_path,
                                                        std::string_view name,
                                                        std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  if (is_device_output(dos_path, *host, err)) {
    return std::nullopt;
  }
  const std::size_t slash = host->rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : host->substr(0, slash);
  int errnum = 0;
  std::unique_ptr<ScratchStore> store = disk_->create_scratch(dir, &errnum);
  if (!store) {
    fail(err, name, errnum);
    return std::nullopt;
  }
  return ScratchFile(std::move(store), std::string(name));
}

std::optional<FileWriter> DosFs::create_new(std::string_view dos_path, WriteMode mode,
                                            std::string* err, std::string* note) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return std::nullopt;
  }
  if (is_device_output(dos_path, *host, err)) {
    return std::nullopt;
  }
  const PathInfo at = disk_->inspect(*host, FollowLinks::No);
  switch (at.kind) {
    case PathInfo::Kind::Missing:
      break;
    case PathInfo::Kind::Directory:
      fail(err, dos_path, EISDIR);
      return std::nullopt;
    case PathInfo::Kind::CharDevice:
    case PathInfo::Kind::Other:
      // Only root makes device nodes, and removing one is never ours to do.
      if (err != nullptr) {
        *err = std::string(dos_path) + ": is a device, not a file that can be made new";
      }
      return std::nullopt;
    case PathInfo::Kind::File:
    case PathInfo::Kind::Link:
    case PathInfo::Kind::Pipe:
      if (const int errnum = disk_->remove(*host); errnum != 0 && errnum != ENOENT) {
        if (err != nullptr) {
          *err = io_error(dos_path, errnum) +
                 " (a file of that name is in the way and cannot be removed)";
        }
        return std::nullopt;
      }
      if (at.kind == PathInfo::Kind::Link && note != nullptr) {
        *note = replaced_link_note(dos_path);
      }
      break;
  }
  int errnum = 0;
  // A regular file that stood there passes on its mode and owner.
  std::unique_ptr<OutputFile> file = disk_->create_exclusive(*host, at, &errnum);
  if (!file) {
    fail(err, dos_path, errnum);
    return std::nullopt;
  }
  return FileWriter(std::move(file), mode, std::string(dos_path));
}

LockStatus DosFs::try_lock(std::string_view dos_path, std::unique_ptr<HeldLock>* lock,
                           std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return LockStatus::Failed;
  }
  if (is_device_output(dos_path, *host, err)) {
    return LockStatus::Failed;
  }
  int errnum = 0;
  const LockStatus status = disk_->try_lock(*host, lock, &errnum);
  if (status == LockStatus::Failed && err != nullptr) {
    if (errnum == EINVAL) {
      *err = std::string(dos_path) + ": not a regular file (remove what stands there)";
    } else {
      *err = io_error(dos_path, errnum);
      if (errnum == ELOOP) {
        *err += " (a symbolic link stands there; remove it)";
      }
    }
  }
  return status;
}

ReadStatus DosFs::read_file(std::string_view dos_path, std::string* bytes, std::string* err) const {
  bytes->clear();
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return ReadStatus::NotFound;
  }
  int errnum = 0;
  std::unique_ptr<InputFile> file = disk_->open_input(*host, &errnum);
  if (!file) {
    if (err != nullptr) {
      *err = input_error(dos_path, errnum);
    }
    return errnum == ENOENT || errnum == ENOTDIR ? ReadStatus::NotFound : ReadStatus::Failed;
  }
  char chunk[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (const int read_errnum = file->read(chunk, sizeof chunk, &got); read_errnum != 0) {
      fail(err, dos_path, read_errnum);
      return ReadStatus::Failed;
    }
    if (got == 0) {
      return ReadStatus::Ok;
    }
    bytes->append(chunk, got);
  }
}

bool DosFs::write_file_atomic(std::string_view dos_path, std::string_view bytes, WriteMode mode,
                              std::string* err, std::string* note,
                              std::string_view permissions_of) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  if (is_device_output(dos_path, *host, err)) {
    return false;
  }
  std::string permissions_host;
  if (!permissions_of.empty()) {
    permissions_host = to_host(permissions_of).value_or("");
  }
  const bool was_link = disk_->inspect(*host, FollowLinks::No).kind == PathInfo::Kind::Link;
  std::string text;
  if (mode == WriteMode::Text) {
    text.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
      if (c == '\n') {
        text.push_back('\r');
      }
      text.push_back(c);
    }
    bytes = text;
  }
  int errnum = 0;
  std::unique_ptr<OutputFile> file =
      disk_->create_replacement(*host, DeviceTarget::Replace, permissions_host, &errnum);
  if (!file) {
    return fail(err, dos_path, errnum);
  }
  if (errnum = file->write(bytes.data(), bytes.size()); errnum != 0) {
    return fail(err, dos_path, errnum);
  }
  if (errnum = file->commit(); errnum != 0) {
    return fail(err, dos_path, errnum);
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

bool DosFs::is_readable_file(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  int errnum = 0;
  return host && disk_->open_input(*host, &errnum) != nullptr;
}

bool DosFs::is_directory(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  return host && disk_->inspect(*host, FollowLinks::Yes).kind == PathInfo::Kind::Directory;
}

bool DosFs::is_plain_file(std::string_view dos_path) const {
  return kind_at(dos_path) == PathInfo::Kind::File;
}

bool DosFs::is_link(std::string_view dos_path) const {
  return kind_at(dos_path) == PathInfo::Kind::Link;
}

PathInfo::Kind DosFs::kind_at(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  return host ? disk_->inspect(*host, FollowLinks::No).kind : PathInfo::Kind::Missing;
}

std::optional<std::int64_t> DosFs::stamp_minutes(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  if (!host) {
    return std::nullopt;
  }
  // The file must open, as the currency check asks of a listing; never waits.
  int errnum = 0;
  std::unique_ptr<InputFile> file = disk_->open_input(*host, &errnum);
  if (!file) {
    return std::nullopt;
  }
  return minutes_since_1980(file->info().mtime_seconds);
}

bool DosFs::set_stamp(std::string_view dos_path, std::int64_t unix_seconds,
                      std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  const int errnum = disk_->set_mtime(*host, unix_seconds);
  return errnum == 0 || fail(err, dos_path, errnum);
}

std::optional<std::uint64_t> DosFs::file_size(std::string_view dos_path) const {
  std::optional<std::string> host = to_host(dos_path);
  if (!host) {
    return std::nullopt;
  }
  const PathInfo info = disk_->inspect(*host, FollowLinks::Yes);
  if (info.kind == PathInfo::Kind::Missing || info.kind == PathInfo::Kind::Directory) {
    return std::nullopt;
  }
  return info.size;
}

void DosFs::remove_stale_temporaries(std::string_view dos_dir, std::string_view target) const {
  std::optional<std::string> host = to_host(dos_dir.empty() ? "." : dos_dir);
  if (!host) {
    return;
  }
  std::string prefix = ".";
  prefix += target;
  prefix += '.';
  for (const std::string& name : disk_->names_in(*host)) {
    const std::string path = *host + "/" + name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const PathInfo::Kind kind = disk_->inspect(path, FollowLinks::No).kind;
    if (kind == PathInfo::Kind::File || kind == PathInfo::Kind::Link) {
      disk_->remove(path);
    }
  }
}

bool DosFs::remove(std::string_view dos_path, std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  const int errnum = disk_->remove(*host);
  return errnum == 0 || fail(err, dos_path, errnum);
}

bool DosFs::link(std::string_view from, std::string_view to, std::string* err) const {
  std::optional<std::string> host_from = to_host(from, err);
  std::optional<std::string> host_to = to_host(to, err);
  if (!host_from || !host_to) {
    return false;
  }
  if (is_device_output(to, *host_to, err)) {
    return false;
  }
  const int errnum = disk_->link(*host_from, *host_to);
  return errnum == 0 || fail(err, std::string(from) + " -> " + std::string(to), errnum);
}

bool DosFs::wait_until_replaceable(std::string_view dos_path, std::string* err) const {
  std::optional<std::string> host = to_host(dos_path, err);
  if (!host) {
    return false;
  }
  const int errnum = disk_->wait_until_replaceable(*host);
  return errnum == 0 || fail(err, dos_path, errnum);
}

bool DosFs::rename(std::string_view from, std::string_view to, std::string* err) const {
  std::optional<std::string> host_from = to_host(from, err);
  std::optional<std::string> host_to = to_host(to, err);
  if (!host_from || !host_to) {
    return false;
  }
  if (is_device_output(to, *host_to, err)) {
    return false;
  }
  const int errnum = disk_->rename(*host_from, *host_to);
  return errnum == 0 || fail(err, std::string(from) + " -> " + std::string(to), errnum);
}

}  // namespace tav
