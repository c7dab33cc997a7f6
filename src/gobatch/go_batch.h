#pragma once

// The go batch: go.bat and 4go.bat in the working directory, which change to the
// files directory of a listing given by its number (the listing's line in
// tavxh.dat, counted from 0, as in the index records).
//
// go.bat is run as "go N": one dispatch line per listing jumps to the label dirN,
// whose block makes the drive current, changes the directory and jumps to the
// label end on the last line. It is put together at the end of the run from two
// fragments that grow while tavxh.dat is read: bat1 (the dispatch lines) and bat2
// (the blocks). 4go.bat holds one line per listing that runs cdd with the target
// directory, drive included. Both are DOS text files (CR LF). For listings 0
// (C:\UP\) and 1 (D:\FILES\) go.bat reads:
//
//   if %1 = 0 goto dir0
//   if %1 = 1 goto dir1
//   :dir0
//   C:
//   cd \UP
//   goto end
//
//   :dir1
//   D:
//   cd \FILES
//   goto end
//
//
//   :end
//
// How a directory is written. The batch files are run by COMMAND.COM or 4DOS,
// and by cmd.exe or 4NT, and no quoting reads the same to all of them:
// COMMAND.COM has none, cmd.exe escapes with '^', which 4DOS takes for its
// command separator, and '&' separates commands under cmd.exe and 4NT but is a
// plain character to COMMAND.COM. So a directory is written only when it is a
// drive letter and a colon followed by characters that stand for themselves to
// all of them:
//
//   letters, digits, \ . _ - $ # ' ( ) @ { } ~ + and the bytes 0x80..0xFE
//   (CP437 characters), as they stand;
//   '/' as '\' (both separate the parts of a DOS path here);
//   '%' as "%%", which every one of them reads in a batch file as one '%'
//   (a single one would name a variable: C:\100%\ would become another
//   directory);
//
// and when its 4go.bat line fits the 127 characters of a COMMAND.COM command
// line, beyond which the line would be cut to another directory. The rest is
// never written: '&', '^', '<', '>', '|' (commands and redirections), a blank,
// a tab, ',', ';', '=' and 0xFF (which end an argument under COMMAND.COM or
// cmd.exe), '"' and '`' (quotes under cmd.exe and 4DOS only), '!' (taken by
// cmd.exe's delayed expansion), '*', '?', '[' and ']' (wildcards to cd and
// cdd), a second ':' and control characters. '(' and ')' group commands under
// cmd.exe only in a block, and no line here is in one. Such a listing keeps its dispatch line and
// its label, with "goto end" alone under it, so that "go N" ends the batch where it stands instead
// of running on into the block of listing 0; its 4go.bat line is left out, and a hint names it. An
// empty files directory (an unfilled slot) keeps its lines, which change nothing: an empty drive
// line and "cd " alone.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/dos_fs.h"
#include "support/go_batch_sink.h"

namespace tav {

// The longest line COMMAND.COM reads from a batch file.
inline constexpr std::size_t kLongestBatchLine = 127;

// The lines of one listing, each text ending in its line feeds.
struct GoEntryLines {
  std::string bat1;      // "if %1 = N goto dirN"
  std::string four_go;   // "if %1 = N cdd <target directory>"; empty when left out
  std::string bat2;      // ":dirN", the drive line, "cd <directory>", "goto end", ""
  std::string left_out;  // when the directory is left out: the operator's hint
};

// The go batch lines of one tavxh.dat line as read (line feed included) with its
// listing number, of which the low 16 bits are written, as in the index records.
// The files directory is the text after the listing path up to the first two
// consecutive blanks, less a blank at its end; the target directory is the files
// directory less its closing backslash, except at a drive's root (D:\ stays
// D:\). The drive line is its first two characters, the cd line the rest.
// Lines are written whole, however long, within the rule above.
GoEntryLines go_entry_lines(std::string_view line, std::uint32_t ref);
// The same into *lines, whose strings keep their blocks from an entry before.
void go_entry_lines(std::string_view line, std::uint32_t ref, GoEntryLines* lines);

// The go batch writer over go.bat and 4go.bat in the working directory of `fs`
// (which is copied). open() makes bat1 and bat2 as files without a name in the
// working directory (where the file system has none, under a unique name that
// goes at once), so that no two runs ever share them and nothing that stands at
// a name is opened; it fails when the working directory cannot be found or
// written. prepare() takes the working directory's lock go.lck (waiting, while
// `stop` allows, for another run to put its pair in place), and writes go.bat
// from bat1, bat2 and "\n:end\n" and 4go.bat from the lines kept for it, each
// whole beside its place. finish() renames both into place (a symbolic link at
// the name is replaced, and noted) and lets the lock go: the last run's pair
// wins, never a mix of two. When a file could not be put in place, whatever
// stands at either name and does not hold what this run would have written is
// removed. Every failure says which file failed and why; a writer destroyed
// before finish() leaves the old pair as it was.
std::unique_ptr<GoBatchSink> make_go_batch(const DosFs& fs, StopCheck stop = {});

}  // namespace tav
