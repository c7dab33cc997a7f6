// The whole configuration step on any conference file, any conference directory
// lists and any old tavxh.dat, on the memory disk with a fault from the input's
// first bytes. The checks:
// - preview_dir_list and the "would rebuild" question (its reason) only
//   read: nothing is written; a preview that differs from tavxh.dat is the
//   reason given for a rebuild;
// - stage_dir_list without a fault stages exactly the preview (or finds it in
//   tavxh.dat already), and never fails when the preview could be built;
// - with a fault it either gives a list or fails saying why, and whatever it
//   does, tavxh.dat is left as it was and no file but tavxh.new (when staged)
//   and confdl.dat is added to the drive.
//
// A run does one of the two: the reading (the preview and the question), or
// the staging, with the preview first when there is no fault to compare with.
//
// The input: the fault (4 bytes), a byte whose low bit says whether an old
// tavxh.dat stands (its text is the first part then) and whose next bit asks
// for the staging, then the conference file and up to nine lists, separated by
// the line "=====": the n-th list is C:\L\n.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/currency.h"
#include "config/dir_list.h"
#include "fuzz_host.h"

namespace {

using tav::fuzz::check;

struct Setup {
  std::optional<std::string> old_list;
  std::vector<std::string> files;  // the files put, relative to the drive
};

Setup put_input(const tav::fuzz::MemoryDrive& drive, bool with_old,
                std::vector<std::string_view> parts) {
  Setup setup;
  if (with_old) {
    setup.old_list = std::string(parts.front());
    parts.erase(parts.begin());
    drive.put("BBS/tavxh.dat", *setup.old_list);
    setup.files.push_back("BBS/tavxh.dat");
  }
  drive.put("BBS/main/cnames", parts.empty() ? std::string_view() : parts[0]);
  setup.files.push_back("BBS/main/cnames");
  for (std::size_t i = 1; i < parts.size() && i <= 9; ++i) {
    drive.put("L/" + std::to_string(i), parts[i]);
    setup.files.push_back("L/" + std::to_string(i));
  }
  return setup;
}

// The files of the drive that the step added.
std::vector<std::string> added_files(const tav::fuzz::MemoryDrive& drive, const Setup& setup) {
  std::vector<std::string> added;
  for (const std::string& file : drive.files_below("")) {
    if (std::find(setup.files.begin(), setup.files.end(), file) == setup.files.end()) {
      added.push_back(file);
    }
  }
  return added;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::InputReader input(data, size);
  const tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const std::uint8_t flags = input.take<std::uint8_t>();
  const bool with_old = (flags & 1) != 0;
  const bool staging = (flags & 2) != 0;
  const bool faultless = fault.fault == tav::fuzz::Fault::None;
  const std::string_view text = input.rest_view();
  const std::vector<std::string_view> parts = tav::fuzz::split_input(text, "\n=====\n");

  const tav::fuzz::MemoryDrive drive;
  const Setup setup = put_input(drive, with_old, parts);
  const tav::DosFs& fs = drive.fs();
  if (!staging) {
    // Reading only, without a fault.
    const std::optional<std::string> preview = tav::preview_dir_list(fs, "C:\\BBS");
    // index_would_rebuild is whether this reason is not empty.
    const std::string reason = tav::rebuild_reason(fs, "C:\\BBS");
    check(drive.disk().bytes_written() == 0, "the preview and the currency check write nothing");
    check(added_files(drive, setup).empty(), "the preview and the currency check make no file");
    // The list is asked about before the index: whatever the index, a list
    // that changes is the reason given.
    if (preview && *preview != setup.old_list) {
      check(reason.starts_with("the conference file gives another directory list"),
            "a directory list that changes is the reason for a rebuild");
    }
    return 0;
  }

  // The list that staging without a fault must give, read before the staging.
  std::optional<std::string> preview;
  if (faultless) {
    preview = tav::preview_dir_list(fs, "C:\\BBS");
    check(drive.disk().bytes_written() == 0, "the preview writes nothing");
  }
  // A tavxh.dat that leaves its directory as it is read is gone for good: the
  // check that tavxh.dat stays would not hold, whatever the step did.
  std::vector<std::string> struck = setup.files;
  if (fault.fault == tav::fuzz::Fault::Vanished) {
    struck.erase(std::remove(struck.begin(), struck.end(), "BBS/tavxh.dat"), struck.end());
  }
  drive.arm(fault, struck, "BBS/tavxh.new");
  const std::optional<std::string> old_list = drive.get("BBS/tavxh.dat");  // perhaps cut
  std::string err;
  const tav::DirListStatus status = tav::stage_dir_list(fs, "C:\\BBS", &err);
  const std::optional<std::string> staged = drive.get("BBS/tavxh.new");
  if (faultless && preview) {
    check(status == tav::DirListStatus::Unchanged || status == tav::DirListStatus::Staged,
          [&] { return "a list that can be previewed can be staged: " + err; });
  }
  switch (status) {
    case tav::DirListStatus::Unchanged:
      check(!staged, "an unchanged list stages nothing");
      check(!faultless || preview == setup.old_list, "an unchanged list is the preview");
      break;
    case tav::DirListStatus::Staged:
      check(staged.has_value(), "a staged list stands in tavxh.new");
      // A tavxh.dat that cannot be read cannot be compared: the list is staged then.
      check(fault.fault == tav::fuzz::Fault::ReadError || staged != old_list,
            "a staged list differs from tavxh.dat");
      check(!faultless || staged == preview, "the staged list is the preview");
      break;
    case tav::DirListStatus::NotBuilt:
    case tav::DirListStatus::NotWritten:
      check(!err.empty(), "a list not staged says why");
      check(!staged, "a list not staged leaves no tavxh.new");
      break;
  }
  check(drive.get("BBS/tavxh.dat") == old_list, "staging never touches tavxh.dat");
  for (const std::string& file : added_files(drive, setup)) {
    check(file == "BBS/tavxh.new" || file == "BBS/confdl.dat",
          [&] { return "staging makes no file but tavxh.new and confdl.dat: " + file; });
  }
  return 0;
}
