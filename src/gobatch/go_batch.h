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
// directory, drive included. All four are DOS text files (CR LF). go.bat and
// 4go.bat each take their places whole, by a rename: a run that fails or is
// stopped keeps the old ones. For listings 0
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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"
#include "support/go_batch_sink.h"

namespace tav {

// The lines of one listing, each text ending in its line feeds.
struct GoEntryLines {
  std::string bat1;     // "if %1 = N goto dirN"
  std::string four_go;  // "if %1 = N cdd <target directory>"
  std::string bat2;     // ":dirN", the drive line, "cd <directory>", "goto end", ""
};

// The go batch lines of one tavxh.dat line as read (line feed included) with its
// listing number, of which the low 16 bits are written, as in the index records.
// The target directory is the text after the listing path up to the first two
// consecutive blanks, less its last character (the closing backslash); the drive
// line is its first character and a colon, the cd line the rest from its third
// character. Lines are written whole, however long.
GoEntryLines go_entry_lines(std::string_view line, std::uint32_t ref);

// The go batch writer over bat1, bat2, 4go.bat and go.bat in the working directory
// of `fs` (which is copied). open() creates bat1 and bat2 new (never through what
// stood at their names) and stops at the first that cannot be created, or when
// the working directory cannot be found, removing the fragments already made; the
// writer then writes nothing and finish() reports the same failure. finish()
// closes the fragments, writes go.bat from bat1, bat2 and "\n:end\n" and 4go.bat
// from the lines kept for it, each replacing the old file only once the new one
// is complete (a symbolic link at the name is replaced, and noted), and deletes
// bat1 and bat2. Every write and close is checked: false means *err says which
// file failed and why. Fragments of a run that never reaches finish() are deleted
// when the writer is destroyed.
std::unique_ptr<GoBatchSink> make_go_batch(const DosFs& fs);

}  // namespace tav
