#pragma once

// The check of sortf's work before its output may replace the index: the sorted
// file must hold the records in ascending order of their bytes, and the same
// records as the scan wrote (the same RecordDigest). The sort program is found on
// PATH, so it may be another program of that name, or a broken one.

#include <string>
#include <string_view>

#include "dos/dos_fs.h"
#include "index/index_record.h"

namespace tav {

// One pass over the file at `dos_path`. false: *err says what is wrong with it
// (out of order at a record, other records, unreadable).
bool check_sorted_records(const DosFs& fs, std::string_view dos_path, const RecordDigest& expected,
                          std::string* err);

}  // namespace tav
