#pragma once

// A small BBS host on disk for end-to-end runs of the programs: drive C: is a
// temporary directory, TAVDIR is C:\BBS, and PATH leads to the built sortf.

#include <map>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace tav::test {

// When the sample host's files were written: 2020-09-13, older than any run.
inline constexpr long long kSampleHostTime = 1600000000;

class HostFixture {
 public:
  HostFixture();

  const TempDir& dir() const { return dir_; }
  // Host path of a file on drive C:, given relative to its root ("BBS/tavxh.dat").
  std::string c(const std::string& relative) const { return dir_ / ("c/" + relative); }
  void put(const std::string& relative, const std::string& bytes) {
    write_file(c(relative), bytes);
  }

  // Puts the sample host of examples/host here: its drive C: and drive D:
  // (TAVDRIVE_D set), every file written long ago (kSampleHostTime).
  void put_sample_host();
  // The sample host with its index and name list built (tavindex /T), then a
  // listing given a new entry: the next run rebuilds. false, with *why, when
  // the first run failed.
  bool put_built_sample_host_with_a_new_entry(std::string* why);

  // The environment of the next run: PATH, TAVDIR, TAVDRIVE_C.
  std::map<std::string, std::string> env;
  // Puts a stand-in `sortf` script on PATH instead of the built one.
  void use_fake_sortf(const std::string& script_body);

  // Runs a built program with `env`, in C:\BBS unless `cwd` is given.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = "") const;

  // Every file under drive C: with its bytes and modification time, to show that a
  // run changed nothing.
  std::map<std::string, std::pair<std::string, long long>> snapshot() const;

 private:
  TempDir dir_;
};

}  // namespace tav::test
