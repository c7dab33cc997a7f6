#pragma once

// The hosts of the fuzz targets that need files. MemoryDrive: a fresh in-memory
// disk for each run (the tests' MemoryDisk), drive C: standing in C:\\, with a
// fault chosen by the input's first bytes (a read error, a short file, a full
// disk, a rename that fails, a file gone as it opens), so that no run touches
// the real disk. ScratchDrive: one temporary directory on the real disk, made
// once per process, for a target that needs host paths of its own.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dos/dos_fs.h"
#include "host/disk.h"
#include "host/environment.h"
#include "support/memory_disk.h"

namespace tav::fuzz {

// Stops the run as a finding: libFuzzer saves the input that led here.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

// A property, named by a literal: a check costs no string of its own, since
// the targets make many of them a run, some for every byte of an output.
inline void check(bool ok, std::string_view what) {
  if (!ok) {
    fail(what);
  }
}

// A property whose name quotes what broke it: what() builds the text only
// when the property fails.
template <class What>
requires std::is_invocable_r_v<std::string, What>
inline void check(bool ok, What&& what) {
  if (!ok) {
    fail(what());
  }
}

// Calls take(std::string_view word) for each blank-separated word of a line.
template <class Take>
void for_each_word(std::string_view line, Take&& take) {
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) {
      take(line.substr(start, end - start));
    }
    start = end + 1;
  }
}

// The blank-separated words of a line.
inline std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> found;
  for_each_word(line, [&found](std::string_view word) { found.emplace_back(word); });
  return found;
}

class ScratchDrive {
 public:
  ScratchDrive() {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/tavfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fail("cannot make a scratch directory");
    }
    root_ = pattern;
    env_.set("TAVDRIVE_C", root_);
  }
  ~ScratchDrive() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  const std::string& root() const { return root_; }
  const Environment& env() const { return env_; }
  DosFs fs() const { return DosFs(env_, root_); }
  std::string host(const std::string& relative) const { return root_ + "/" + relative; }

  // Empties the drive.
  void clear() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }

  void put(const std::string& relative, std::string_view bytes) const {
    std::filesystem::path path = host(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write " + path.string());
  }

  std::optional<std::string> get(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Names of the files and directories directly in a directory of the drive.
  std::vector<std::string> names_in(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(host(relative), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string root_;
  Environment env_;
};

// Takes values from the front of the input, so that a seed reads as it is written:
// its leading bytes are the numbers, the rest the text. Missing bytes count as 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  template <typename T>
  T take() {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::uint8_t byte = 0;
      if (!rest_.empty()) {
        byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
      }
      value = static_cast<std::make_unsigned_t<T>>(
          value | (static_cast<std::make_unsigned_t<T>>(byte) << (8 * i)));
    }
    return static_cast<T>(value);
  }
  // The next `length` bytes, fewer at the end.
  std::string take_text(std::size_t length) {
    std::string text(rest_.substr(0, length));
    rest_.remove_prefix(text.size());
    return text;
  }
  std::string rest() const { return std::string(rest_); }
  // The same, not copied: it lives as long as the input.
  std::string_view rest_view() const { return rest_; }

 private:
  std::string_view rest_;
};

// Splits the input at each occurrence of `separator`. The parts are counted
// first, so that they take one block.
inline std::vector<std::string_view> split_input(std::string_view data,
                                                 std::string_view separator) {
  std::size_t count = 1;
  for (std::size_t at = data.find(separator); at != std::string_view::npos;
       at = data.find(separator, at + separator.size())) {
    ++count;
  }
  std::vector<std::string_view> parts;
  parts.reserve(count);
  for (;;) {
    std::size_t at = data.find(separator);
    if (at == std::string_view::npos) {
      parts.push_back(data);
      return parts;
    }
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + separator.size());
  }
}

// What goes wrong on the memory disk during a run.
enum class Fault {
  None,
  ReadError,     // reads of one file fail (EIO) from a byte on
  ShortFile,     // one file is cut at a byte
  FullDisk,      // writes fail (ENOSPC) after so many bytes
  FailedRename,  // renames onto one name fail (EIO)
  Vanished,      // one file leaves its directory as it is opened
};

struct FaultChoice {
  Fault fault = Fault::None;
  std::uint16_t at = 0;    // the byte of the fault
  std::uint8_t which = 0;  // of the files that the target names, modulo their count
};

// Three bytes: the kind (modulo 6, 0 for none), then `at`, low byte first. A
// fourth byte picks the file.
inline FaultChoice take_fault(InputReader& input) {
  FaultChoice choice;
  choice.fault = static_cast<Fault>(input.take<std::uint8_t>() % 6);
  choice.at = input.take<std::uint16_t>();
  choice.which = input.take<std::uint8_t>();
  return choice;
}

// A disk that forwards to another. Once told which files it may open for
// reading, it refuses any other (EACCES) and notes it: a target can so tell
// that a program read no file it was not given. The files it may open are
// `paths`, and those that `more` gives: called once, at the first open of a
// file outside `paths` (under the lock that orders the opens of all threads),
// so that a run that opens no other file never works them out.
class WatchedDisk : public Disk {
 public:
  explicit WatchedDisk(std::shared_ptr<const Disk> inner) : inner_(std::move(inner)) {}
  // Forwards to `inner` from now on, as a new watch: nothing refused, every file may open.
  void watch(std::shared_ptr<const Disk> inner) {
    inner_ = std::move(inner);
    refused_.clear();
    open_only_.reset();
    more_ = nullptr;
  }
  const std::vector<std::string>& refused() const { return refused_; }
  void open_only(std::vector<std::string> paths,
                 std::function<std::vector<std::string>()> more = {}) {
    open_only_ = std::move(paths);
    more_ = std::move(more);
  }

  std::optional<std::string> working_directory() const override {
    return inner_->working_directory();
  }
  std::string canonical(const std::string& path) const override { return inner_->canonical(path); }
  std::vector<std::string> names_in(const std::string& dir) const override {
    return inner_->names_in(dir);
  }
  PathInfo inspect(const std::string& path, FollowLinks follow) const override {
    return inner_->inspect(path, follow);
  }
  std::unique_ptr<InputFile> open_input(const std::string& path, int* errnum) const override {
    if (open_only_ && !may_open(path)) {
      *errnum = EACCES;
      return nullptr;
    }
    return inner_->open_input(path, errnum);
  }
  std::unique_ptr<OutputFile> create_exclusive(const std::string& path, const PathInfo& replaced,
                                               int* errnum) const override {
    return inner_->create_exclusive(path, replaced, errnum);
  }
  std::unique_ptr<OutputFile> create_replacement(const std::string& target, DeviceTarget devices,
                                                 const std::string& permissions_of,
                                                 int* errnum) const override {
    return inner_->create_replacement(target, devices, permissions_of, errnum);
  }
  std::unique_ptr<ScratchStore> create_scratch(const std::string& dir, int* errnum) const override {
    return inner_->create_scratch(dir, errnum);
  }
  int remove(const std::string& path) const override { return inner_->remove(path); }
  int rename(const std::string& from, const std::string& to) const override {
    return inner_->rename(from, to);
  }
  int link(const std::string& from, const std::string& to) const override {
    return inner_->link(from, to);
  }
  int set_mtime(const std::string& path, std::int64_t unix_seconds) const override {
    return inner_->set_mtime(path, unix_seconds);
  }
  LockStatus try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                      int* errnum) const override {
    return inner_->try_lock(path, lock, errnum);
  }

 private:
  // Whether `path` may open; when not, it is noted.
  bool may_open(const std::string& path) const {
    const auto listed = [this, &path] {
      return std::find(open_only_->begin(), open_only_->end(), path) != open_only_->end();
    };
    std::lock_guard<std::mutex> lock(mutex_);
    if (listed()) {
      return true;
    }
    if (more_) {
      const std::function<std::vector<std::string>()> more = std::move(more_);
      more_ = nullptr;
      for (std::string& other : more()) {
        open_only_->push_back(std::move(other));
      }
      if (listed()) {
        return true;
      }
    }
    refused_.push_back(path);
    return false;
  }

  std::shared_ptr<const Disk> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> refused_;
  mutable std::optional<std::vector<std::string>> open_only_;
  mutable std::function<std::vector<std::string>()> more_;
};

// Drive C: on a memory disk of its own (the host directory /c), standing in C:\\.
// Paths of put() and get() are relative to the drive's root, with '/'.
class MemoryDrive {
 public:
  static constexpr std::int64_t kStamp = 1700000000;

  MemoryDrive() : disk_(drive_disk()), view_(take_view(disk_)) {}
  ~MemoryDrive() {
    view_->watched->watch(nullptr);  // nothing of this run's disk stays with the view
    view_->plain->watch(nullptr);
    spare_views().push_back(std::move(view_));
  }
  MemoryDrive(const MemoryDrive&) = delete;
  MemoryDrive& operator=(const MemoryDrive&) = delete;

  test::MemoryDisk& disk() const { return *disk_; }
  const Environment& env() const { return drive_environment(); }
  // The drive, its opens watched.
  const DosFs& fs() const { return view_->fs; }
  // From now on only these host paths open for reading, and those that `more`
  // gives when another is first opened; the others are refused.
  void open_only(std::vector<std::string> paths,
                 std::function<std::vector<std::string>()> more = {}) const {
    view_->watched->open_only(std::move(paths), std::move(more));
  }
  // The drive, its opens not watched: for a target's own reads while the
  // watched one is in use.
  const DosFs& unwatched_fs() const { return view_->plain_fs; }
  // Host paths whose opening was refused.
  const std::vector<std::string>& refused() const { return view_->watched->refused(); }
  static std::string host(const std::string& relative) {
    return relative.empty() ? "/c" : "/c/" + relative;
  }

  void put(const std::string& relative, std::string_view bytes,
           std::int64_t mtime_seconds = kStamp) const {
    disk_->put(host(relative), std::string(bytes), mtime_seconds);
  }
  void make_dirs(const std::string& relative) const { disk_->make_dirs(host(relative)); }
  std::optional<std::string> get(const std::string& relative) const {
    return disk_->get(host(relative));
  }
  // Every file below a directory of the drive, by its path relative to it, sorted.
  std::vector<std::string> files_below(const std::string& relative) const {
    return disk_->files_below(host(relative));
  }
  // Names of the files and directories directly in a directory of the drive.
  std::vector<std::string> names_in(const std::string& relative) const {
    return disk_->names_in(host(relative));
  }

  // Sets up the fault on the drive. `files` are the files it may strike (put
  // already), `rename_target` the name whose renames fail.
  void arm(const FaultChoice& choice, const std::vector<std::string>& files,
           const std::string& rename_target) const {
    const std::string file =
        files.empty() ? std::string() : host(files[choice.which % files.size()]);
    switch (choice.fault) {
      case Fault::None:
        break;
      case Fault::ReadError:
        if (!file.empty()) {
          disk_->fail_reads_at(file, choice.at);
        }
        break;
      case Fault::ShortFile:
        if (!file.empty()) {
          std::string bytes = disk_->get(file).value_or("");
          bytes.resize(std::min<std::size_t>(bytes.size(), choice.at));
          disk_->put(file, std::move(bytes), disk_->mtime(file).value_or(kStamp));
        }
        break;
      case Fault::FullDisk:
        disk_->fill_after(choice.at);
        break;
      case Fault::FailedRename:
        disk_->fail_renames_to(host(rename_target));
        break;
      case Fault::Vanished:
        if (!file.empty()) {
          disk_->vanish_when_opened(file);
        }
        break;
    }
  }

 private:
  static std::shared_ptr<test::MemoryDisk> drive_disk() {
    std::shared_ptr<test::MemoryDisk> disk = test::MemoryDisk::create();
    disk->make_dirs("/c");
    return disk;
  }
  static const Environment& drive_environment() {
    static const Environment env = [] {
      Environment made;
      made.set("TAVDRIVE_C", "/c");
      return made;
    }();
    return env;
  }

  // The watch and the DosFs over it. The DosFs reads its map from the
  // environment as it is made, and asks the disk only for the canonical form
  // of /c, which a memory disk gives as it is: so one is made for the first
  // drive, and a later drive (a fresh disk) takes it over, watched anew. Made
  // anew for each drive, they took some 4 % of the time of the directory
  // configuration target. The same for the unwatched one beside it, which
  // forwards to the disk and is never told to refuse an open.
  struct View {
    std::shared_ptr<WatchedDisk> watched;
    DosFs fs;
    std::shared_ptr<WatchedDisk> plain;
    DosFs plain_fs;
  };
  // The views of the drives gone; a drive that lives beside another takes its own.
  static std::vector<std::unique_ptr<View>>& spare_views() {
    static std::vector<std::unique_ptr<View>> spare;
    return spare;
  }
  static std::unique_ptr<View> take_view(std::shared_ptr<test::MemoryDisk> disk) {
    std::vector<std::unique_ptr<View>>& spare = spare_views();
    if (spare.empty()) {
      auto watched = std::make_shared<WatchedDisk>(disk);
      DosFs fs(drive_environment(), "/c", watched);
      auto plain = std::make_shared<WatchedDisk>(std::move(disk));
      DosFs plain_fs(drive_environment(), "/c", plain);
      return std::make_unique<View>(
          View{std::move(watched), std::move(fs), std::move(plain), std::move(plain_fs)});
    }
    std::unique_ptr<View> view = std::move(spare.back());
    spare.pop_back();
    view->watched->watch(disk);
    view->plain->watch(std::move(disk));
    return view;
  }

  std::shared_ptr<test::MemoryDisk> disk_;
  std::unique_ptr<View> view_;
};

}  // namespace tav::fuzz
