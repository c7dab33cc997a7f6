#pragma once

// The DOS world on the host: drive letters mapped to host directories, the current
// drive and directory taken from the host's working directory, case-insensitive
// names, and the file services that the program uses. Every path in and out of
// this class is a DOS path; nothing above src/dos/ sees a host path.
//
// Drive map: TAVDRIVE_C=/srv/dos/c makes drive C: that directory (A to Z alike).
// A letter without a mapping, or with an empty one, names no drive. When the
// working directory lies inside a mapped drive (the longest root wins), that drive
// is current and its current directory is the part below the root; otherwise no
// drive is current and drive-less paths are host paths. A drive that is not
// current has its root as its current directory.
//
// On Windows, which has drive letters of its own, a letter without a mapping is
// the native drive, a working directory outside every mapped root makes its own
// drive current (unless its letter is mapped to another folder: then no drive
// is current, and drive-less paths are taken from the working directory as it
// is), a path beginning with '/' is rooted on the current drive, and
// host paths are CP437 bytes with '/' between their parts ("C:/BBS/XH.XDB").

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/file_writer.h"
#include "dos/streams.h"
#include "dos/text_reader.h"
#include "host/disk.h"
#include "host/environment.h"
#include "host/host_kind.h"

namespace tav {

enum class ReadStatus { Ok, NotFound, Failed };

// How drive letters meet the host's own. Mapped: every drive is a TAVDRIVE_
// mapping, and a path that begins with '/' is a host path (POSIX). Native: the
// host has drive letters of its own (Windows): a letter without a mapping is the
// native drive, a path that begins with '/' is rooted on the current drive as in
// DOS, names are case-blind, the names of roots included, and the DOS device
// names are refused as outputs.
enum class DriveRules { Mapped, Native };
// The rules of the host the build is for.
inline constexpr DriveRules kHostDriveRules =
    kHostKind == HostKind::Windows ? DriveRules::Native : DriveRules::Mapped;

class DosFs {
 public:
  // Drive roots from TAVDRIVE_A to TAVDRIVE_Z of `env`; `host_cwd` is an absolute
  // host directory standing for the working directory ("" for none); the files
  // are those of `disk`; drive letters follow `rules`.
  DosFs(const Environment& env, std::string host_cwd,
        std::shared_ptr<const Disk> disk = host_disk(), DriveRules rules = kHostDriveRules);
  // The same on the host's own files, with this process's working directory.
  // When that cannot be found (it was removed), no drive is current and every
  // path that would be taken from the working directory names no file. `stop`
  // ends every wait of the streams (a pipe, a sort).
  static DosFs for_process(const Environment& env, StopCheck stop = {});

  // false when the working directory could not be found.
  bool has_working_directory() const { return !host_cwd_.empty(); }

  // The host path that a DOS path names. Components that exist are matched without
  // regard to case (an exact match preferred); the rest are taken as spelled.
  // nullopt when the path names no file (a control character, an unmapped drive);
  // *err then says why, with a hint for an unmapped drive.
  std::optional<std::string> to_host(std::string_view dos_path, std::string* err = nullptr) const;
  // Why a DOS path names no file, as to_host words it, or on Windows why it
  // names a device (kDeviceNameProblem); empty when it names a file.
  std::string path_problem(std::string_view dos_path) const;

  // Why the drive of `dos_path` (its own letter, else the current drive) holds
  // no folder to use, for the operator's hint: its TAVDRIVE_X map names a file,
  // a folder that does not exist, or (on Windows) a share that cannot be
  // reached; or, on Windows, a letter without a map names no drive of this
  // machine. Empty when the drive is a folder, or when path_problem already
  // says what is wrong.
  std::string drive_problem(std::string_view dos_path) const;

  // The current drive letter, or 0 when no drive is current.
  char current_drive() const { return current_drive_; }
  // The host root of a drive ('A'..'Z'), empty when it is not mapped.
  const std::string& drive_root(char drive) const;

  // Why an input that is a device is not read, as the errors of the opens below
  // give it after "<dos path>: ".
  static constexpr const char* kDeviceProblem = "is a device, not a file; it is not read";
  // Why nothing is written at a name that Windows takes for a device, in any
  // folder (see is_dos_device_name): every output below refuses such a path
  // there, after "<dos path>: ".
  static constexpr const char* kDeviceNameProblem =
      "Windows takes this name for a device (CON, AUX, NUL, PRN, COM1, LPT1 and the like), "
      "not a file; nothing is written there";

  // Opens a file for text reading, or a pipe (never a directory, never a
  // device: see Disk::open_input). The open never waits: a pipe without a
  // writer opens at once, and the reads wait for its writer. nullopt: *err
  // says why.
  std::optional<TextReader> open_text(std::string_view dos_path, std::string* err) const;
  // The same for untranslated sequential reads.
  std::optional<BinaryReader> open_binary(std::string_view dos_path, std::string* err) const;
  // The same for a file that the caller wrote itself and reads back (a
  // temporary): anything but a regular file at the name, such as a pipe that
  // another user put there, is refused at once and never read.
  std::optional<TextReader> open_own_text(std::string_view dos_path, std::string* err) const;
  std::optional<BinaryReader> open_own_binary(std::string_view dos_path, std::string* err) const;
  // The same for reads at given offsets (a pipe or a device cannot be read so).
  std::optional<PositionalReader> open_positional(std::string_view dos_path,
                                                  std::string* err) const;
  // The new content of a file, renamed over it at commit(); see Disk::
  // create_replacement for what `devices` does. nullopt: *err says why.
  std::optional<ReplacementFile> create_replacement(std::string_view dos_path, DeviceTarget devices,
                                                    std::string* err) const;
  // A scratch file in the directory of `dos_path`; `name` words its errors.
  // nullopt: *err says why.
  std::optional<ScratchFile> create_scratch_beside(std::string_view dos_path, std::string_view name,
                                                   std::string* err) const;
  // Creates a new file for writing, never through what stands at the name: a
  // file, a symbolic link, a pipe or a device there is removed first, and the new
  // file is created exclusively, without following links. An existing name that
  // matches without regard to case keeps its spelling. A directory or a device is
  // refused. A regular file that stood there passes its mode and owner on to the
  // new one; else it is new (see Disk::create_exclusive). nullopt: *err says why
  // (what stood there could not be removed, among others).
  // *note (may be null) receives a hint when a symbolic link stood at the name.
  std::optional<FileWriter> create_new(std::string_view dos_path, WriteMode mode, std::string* err,
                                       std::string* note = nullptr) const;
  // Takes the lock on the file `dos_path` (created when missing, never written)
  // without waiting. The lock lasts as long as the returned FileLock and goes with
  // the process, however it ends. On POSIX its directory is held open as long:
  // the files there are made, renamed and removed in the directory that was
  // opened, even once it has been renamed away.
  LockStatus try_lock(std::string_view dos_path, std::unique_ptr<HeldLock>* lock,
                      std::string* err) const;

  // The whole file, untranslated.
  ReadStatus read_file(std::string_view dos_path, std::string* bytes, std::string* err) const;
  // Writes `bytes` to a temporary file beside the target, checks every write,
  // syncs, and renames it over the target: the target is at every moment the old
  // file or the new one. Whatever stands at the name (a symbolic link, a pipe) is
  // replaced, never written through; a directory is refused. false: *err says
  // why, and the target is untouched. *note (may be null) receives a hint when a
  // symbolic link stood at the name, else stays as it is. The new file takes the
  // permissions of the regular file it replaces, or of `permissions_of` when that
  // is given and names one (a file written to take another's place later).
  bool write_file_atomic(std::string_view dos_path, std::string_view bytes, WriteMode mode,
                         std::string* err, std::string* note = nullptr,
                         std::string_view permissions_of = {}) const;

  // true when the path names a file that opens for reading.
  bool is_readable_file(std::string_view dos_path) const;
  // true when the path names a directory.
  bool is_directory(std::string_view dos_path) const;
  // true when a regular file stands at the name itself (not a link to one).
  bool is_plain_file(std::string_view dos_path) const;
  // true when a symbolic link stands at the name itself.
  bool is_link(std::string_view dos_path) const;
  // What stands at the name itself (a link not followed): the one look that
  // is_plain_file and is_link each take. Missing also when the path names no file.
  PathInfo::Kind kind_at(std::string_view dos_path) const;
  // The operator's hint for a symbolic link found at the name of a file that is
  // written new: it was replaced, not written through.
  static std::string replaced_link_note(std::string_view dos_path);
  // Whole minutes from 1980-01-01 00:00 UTC to the file's modification time, 0 for
  // anything older; nullopt when the file cannot be opened (or is a directory).
  std::optional<std::int64_t> stamp_minutes(std::string_view dos_path) const;
  // Sets the file's modification time to `unix_seconds`. false: *err says why.
  bool set_stamp(std::string_view dos_path, std::int64_t unix_seconds,
                 std::string* err = nullptr) const;
  // Size in bytes; nullopt when there is no such file.
  std::optional<std::uint64_t> file_size(std::string_view dos_path) const;

  // Removes what replacements of the file `target` (a name in the directory
  // `dos_dir`) left behind when they were killed: the temporaries
  // ".<target>.XXXXXX" of write_file_atomic and of sortf's output. Only for a
  // caller that holds the lock under which such replacements are made.
  void remove_stale_temporaries(std::string_view dos_dir, std::string_view target) const;
  // Deletes a file. false: *err says why (a missing file is an error too).
  bool remove(std::string_view dos_path, std::string* err = nullptr) const;
  // Gives the file `from` the second name `to` (a hard link), which must not
  // exist. false: *err says why (a file system without such links among others).
  bool link(std::string_view from, std::string_view to, std::string* err = nullptr) const;
  // Waits, for a bounded time, until nothing keeps the file from being renamed
  // over or removed (on Windows, another program that holds it open without
  // sharing delete). false: *err says why.
  bool wait_until_replaceable(std::string_view dos_path, std::string* err) const;
  // Renames, replacing `to` atomically when it exists; the file keeps the mode
  // and owner (on Windows the attributes) of the regular file it replaces.
  // false: *err says why.
  bool rename(std::string_view from, std::string_view to, std::string* err = nullptr) const;

 private:
  // The host path of `parts` below `root`, matched as to_host says.
  std::string resolve_parts(std::string_view root, std::span<const std::string_view> parts) const;
  // The file opened for reading; nullptr: *err says why, in DOS terms.
  std::unique_ptr<InputFile> open_input(std::string_view dos_path, std::string* err) const;
  // true on Windows when the host path of an output passes through a device
  // name; *err (may be null) then says so.
  bool is_device_output(std::string_view dos_path, const std::string& host, std::string* err) const;
  // The same, for a regular file only.
  std::unique_ptr<InputFile> open_own(std::string_view dos_path, std::string* err) const;
  // "<dos path>: <reason>" into *err, when err is given; false.
  bool fail(std::string* err, std::string_view dos_path, int errnum) const;

  std::shared_ptr<const Disk> disk_;
  bool native_drives_;                 // DriveRules::Native
  std::array<std::string, 26> roots_;  // host directory of each drive, "" if unmapped
  std::string host_cwd_;
  char current_drive_ = 0;
  std::vector<std::string> current_parts_;  // current directory of the current drive
};

// Whole minutes from 1980-01-01 00:00 UTC to a POSIX time, 0 for anything older.
std::int64_t minutes_since_1980(std::int64_t unix_seconds);

}  // namespace tav
