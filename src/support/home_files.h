#pragma once

// The files of a host's home directory (TAVDIR), each named here once. Every one
// is a DOS path below the home directory: home_file(home_dir, kIndexFile).

#include <string>
#include <string_view>

namespace tav {

inline constexpr std::string_view kConferenceFile = "main\\cnames";
inline constexpr std::string_view kDirListFile = "tavxh.dat";
inline constexpr std::string_view kIndexFile = "xh.xdb";
inline constexpr std::string_view kNameListFile = "xh.txt";
// Held by a run from before its first write to its end.
inline constexpr std::string_view kLockFile = "tavindex.lck";

// Temporaries of a run.
inline constexpr std::string_view kListPathsFile = "confdl.dat";   // the conference list paths
inline constexpr std::string_view kNewDirListFile = "tavxh.new";   // a changed directory list
inline constexpr std::string_view kUnsortedFile = "xh.tmp";        // the records as found
inline constexpr std::string_view kSortedFile = "$$temp";          // sortf's output
inline constexpr std::string_view kNewNameListFile = "xhtxt.tmp";  // the new name list
inline constexpr std::string_view kOldIndexFile = "xh.bak";        // the old index, and
inline constexpr std::string_view kOldNameListFile =
    "xhtxt.bak";  // the old name list, while
                  // the new files take their places

// home_dir + "\" + name.
inline std::string home_file(std::string_view home_dir, std::string_view name) {
  std::string path(home_dir);
  path += '\\';
  path += name;
  return path;
}

}  // namespace tav
