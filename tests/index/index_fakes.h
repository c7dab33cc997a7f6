#pragma once

// Stand-ins for the index run's partners: a sortf that sorts through DosFs or
// fails in a chosen way, and recorders of the progress and go batch calls.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"
#include "host/process.h"
#include "index/index_record.h"
#include "support/go_batch_sink.h"
#include "support/progress.h"

namespace tav::test {

enum class SortOutcome {
  Sorts,           // sorts the records of its first argument into its second
  NotStarted,      // the program cannot be started
  ExitsOne,        // exits with code 1, writing nothing
  Killed,          // killed by signal 9, writing nothing
  EndedByCtrlC,    // ended as a Ctrl-C ends a program, writing nothing
  LeavesShort,     // exits 0 but leaves only the first record
  LeavesNothing,   // exits 0 and leaves no output
  LeavesUnsorted,  // exits 0 and leaves the records in the order it found them
  LeavesOthers,    // exits 0 and leaves sorted records, one of them changed
};

class FakeSortf : public ProgramRunner {
 public:
  FakeSortf(const DosFs& fs, SortOutcome outcome) : fs_(fs), outcome_(outcome) {}

  ExitStatus run(const std::string& program, const std::vector<std::string>& args) override {
    program_ = program;
    args_ = args;
    if (before_run) {
      before_run();
    }
    ExitStatus status;
    status.kind = ExitStatus::Kind::Exited;
    switch (outcome_) {
      case SortOutcome::NotStarted:
        status.kind = ExitStatus::Kind::NotStarted;
        status.error = "No such file or directory";
        return status;
      case SortOutcome::ExitsOne:
        status.code = 1;
        return status;
      case SortOutcome::Killed:
        status.kind = ExitStatus::Kind::Signaled;
        status.code = 9;
        return status;
      case SortOutcome::EndedByCtrlC:
#if defined(_WIN32)
        status.code = static_cast<int>(0xC000013AU);
#else
        status.kind = ExitStatus::Kind::Signaled;
        status.code = SIGINT;
#endif
        return status;
      case SortOutcome::LeavesNothing:
        return status;
      case SortOutcome::Sorts:
      case SortOutcome::LeavesShort:
      case SortOutcome::LeavesUnsorted:
      case SortOutcome::LeavesOthers:
        break;
    }
    std::string bytes;
    if (args.size() < 2 || fs_.read_file(args[0], &bytes, nullptr) != ReadStatus::Ok ||
        bytes.size() % kRecordSize != 0) {
      status.code = 2;
      return status;
    }
    std::vector<std::string> records;
    for (std::size_t at = 0; at < bytes.size(); at += kRecordSize) {
      records.push_back(bytes.substr(at, kRecordSize));
    }
    // Unsigned byte order, as the real sort compares.
    if (outcome_ != SortOutcome::LeavesUnsorted) {
      std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
              return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
      });
    }
    if (outcome_ == SortOutcome::LeavesShort) {
      records.resize(std::min<std::size_t>(records.size(), 1));
    }
    if (outcome_ == SortOutcome::LeavesOthers && !records.empty()) {
      records.back()[12] ^= 1;  // the high byte of the last record's offset
    }
    std::string sorted;
    for (const std::string& record : records) {
      sorted += record;
    }
    if (!fs_.write_file_atomic(args[1], sorted, WriteMode::Binary, nullptr)) {
      status.code = 3;
    }
    return status;
  }

  bool ran() const { return !program_.empty(); }
  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }

  std::function<void()> before_run;

 private:
  const DosFs& fs_;
  SortOutcome outcome_;
  std::string program_;
  std::vector<std::string> args_;
};

// Every call as one line of text, in order.
class RecordingProgress : public Progress {
 public:
  void open() override { calls.push_back("open"); }
  void show_listing(std::string_view path) override {
    calls.push_back("listing " + std::string(path));
  }
  void show_entry(std::string_view base_name, std::uint32_t ref,
                  std::uint64_t found_count) override {
    calls.push_back("entry " + std::string(base_name) + " " + std::to_string(ref) + " " +
                    std::to_string(found_count));
  }
  void show_sorting() override { calls.push_back("sorting"); }
  void close() override { calls.push_back("close"); }

  std::vector<std::string> calls;
};

class RecordingGoBatch : public GoBatchSink {
 public:
  bool open(std::string* err) override {
    calls.push_back("open");
    if (!opens) {
      *err = "go batch not written: bat1: Permission denied";
    }
    return opens;
  }
  void write_entry(std::string_view line, std::uint32_t ref) override {
    calls.push_back("entry " + std::to_string(ref) + " " + std::string(line));
  }
  bool prepare(std::string* err) override {
    calls.push_back("prepare");
    if (on_prepare) {
      on_prepare();
    }
    if (!prepares) {
      *err = "go.bat not written: go.bat: No space left on device";
    }
    return prepares;
  }
  bool finish(std::string* err) override {
    calls.push_back("finish");
    if (on_finish) {
      on_finish();
    }
    if (!finishes) {
      *err = "go.bat not written: go.bat -> go.bat: Input/output error";
    }
    return finishes;
  }

  bool opens = true;
  bool prepares = true;
  bool finishes = true;
  std::function<void()> on_prepare;  // called within prepare(), before the index is in place
  std::function<void()> on_finish;   // called within finish(), after the index is in place
  std::vector<std::string> calls;
};

}  // namespace tav::test
