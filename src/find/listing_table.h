#pragma once

// The listings of tavxh.dat as the index run numbers them: the file is read in
// pieces of at most 119 characters, and every piece is one listing number, from 0.
// A line names its listing by the text before its first run of two blanks (the
// whole line when it has none), and its files directory by the text after the
// blanks that follow, up to the next run of two blanks.

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"
#include "support/dir_list_file.h"

namespace tav {

struct ListingLine {
  std::string path;       // as the index run opens it
  std::string files_dir;  // empty when the line has none
};

// Splits one piece of tavxh.dat (line feed included, if any).
ListingLine split_listing_line(std::string_view piece);

// Reads every piece of the list file. false: *err says why.
bool read_listing_table(const DosFs& fs, std::string_view list_path,
                        std::vector<ListingLine>* table, std::string* err);
// The same from the list opened as `reader`.
bool read_listing_table(TextReader& reader, std::vector<ListingLine>* table, std::string* err);

// A path or directory fit for a message: without its line feed.
std::string_view shown_text(std::string_view text);

}  // namespace tav
