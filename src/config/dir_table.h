#pragma once

// The directory table: every file listing that the index covers, each in the slot
// whose number becomes its listing number, and the routines that fill it from the
// conference file and the conference directory lists. Nothing outside this folder
// sees the table; the rest of the program reads tavxh.dat.
//
// Slots, for one run (N entries from the first conference directory list that
// opens):
//   0                    the second distinct upload directory, else empty
//   1 .. N               the entries of that first list, in its line order
//   N + 1                main_upload_slot: the first distinct upload directory
//   N + 2 .. dir_count-1 the entries of the later lists, list by list
// When no list opens, or the table fills before the first list ends, no slot is
// reserved (main_upload_slot stays 0) and both upload directories go to slot 0.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"

namespace tav {

inline constexpr int kDirSlots = 100;
// load_dir_list and add_upload_dirs: the file does not open.
inline constexpr int kNotOpened = -1;
// extract_list_paths: confdl.dat cannot be created or written, or the conference
// file cannot be read.
inline constexpr int kNoPathFile = -1;
// load_conferences: the conference file or confdl.dat could not be used.
inline constexpr int kConferencesNotRead = -1;

// One listing. The fields are kept exactly as cut from their source, blanks
// included; a line of tavxh.dat is the three of them one after the other.
struct DirEntry {
  std::string list_file;   // at most 29 characters
  std::string files_path;  // at most 29 characters
  std::string title;       // at most 34 characters
};

// The state that the routines below share for one run of write_dir_list.
struct DirConfig {
  std::array<DirEntry, kDirSlots> dir_table;
  int dir_count = 1;         // slots 0 .. dir_count - 1 are in use; slot 0 is reserved
  int main_upload_slot = 0;  // 0 until the first list that opens has been loaded
  std::string conf_path;     // home_dir + "\main\cnames"
};

// Collects the conference directory list paths through home_dir\confdl.dat and
// loads each list in the order of first occurrence; confdl.dat is deleted at the
// end. Returns 0, or kConferencesNotRead when the conference file or confdl.dat
// cannot be used (*err says which and why): the table then is not the one the
// conference file describes.
// *notes (may be null) receives the operator's hints that are no failure.
int load_conferences(const DosFs& fs, DirConfig& config, std::string_view home_dir,
                     std::string* err = nullptr, std::vector<std::string>* notes = nullptr);

// Every distinct non-empty path on line 31 of a conference block, exactly as read
// and ending in a line feed, in the order of first occurrence, into *paths. false
// when the conference file cannot be opened or read to its end: *err says why.
bool collect_list_paths(const DosFs& fs, const DirConfig& config, std::vector<std::string>* paths,
                        std::string* err = nullptr);

// Writes every distinct non-empty path on line 31 of a conference block to
// `confdl_path`, a new file, one per line, in the order of first occurrence.
// Returns the number kept, or kNoPathFile when the conference file cannot be read
// or the file of paths cannot be created or written (*err says why).
int extract_list_paths(const DosFs& fs, const DirConfig& config, std::string_view confdl_path,
                       std::string* err = nullptr, std::vector<std::string>* notes = nullptr);

// Whether `path` (trailing blanks allowed) names home_dir's file of list paths,
// confdl.dat, in any case. That file is the run's own scratch file and never a
// conference directory list: a run, which has it on disk while it loads the
// lists, and a preview, which has not, must load the same lists.
// `paths_file` is that file's host path, as list_paths_file_host gives it: the
// same for every list of a run, so it is resolved once.
std::optional<std::string> list_paths_file_host(const DosFs& fs, std::string_view home_dir);
bool is_list_paths_file(const DosFs& fs, const std::optional<std::string>& paths_file,
                        std::string_view path);

// Appends the entries of one conference directory list at slot dir_count and, after
// the first list that opens, reserves main_upload_slot. Returns dir_count after
// loading, or kNotOpened (nothing changed; *why, when given, then says why).
// `path` may carry trailing blanks.
int load_dir_list(const DosFs& fs, DirConfig& config, std::string_view path,
                  std::string* why = nullptr);

// Stores the first two distinct upload pairs of the conference file into
// main_upload_slot and slot 0. Returns 0, or kNotOpened when the conference file
// does not open (nothing stored).
int add_upload_dirs(const DosFs& fs, DirConfig& config);

// Fills `slot` from an entry text of 29 + 29 characters and a title. Returns 0.
int store_upload_entry(DirConfig& config, std::string_view entry_text, int slot);

// The bytes of tavxh.dat for the table: one line per slot in use, CR LF.
std::string format_dir_list(const DirConfig& config);

// Cuts off the line end and the blanks and control characters that trail a text
// read from a file, and appends one blank (which the DOS layer ignores in a name).
// Every other character stays, so a name ending in 'z', '~' or a CP437 letter
// keeps its last character.
void trim_line_text(std::string& text);

// true for a line with no text before its line end (a blank line, or a piece that
// began with a NUL byte).
inline bool is_empty_line(std::string_view line) { return line.empty() || line.front() == '\n'; }

}  // namespace tav
