#include "e2e/host_fixture.h"

#include <filesystem>

namespace tav::test {

HostFixture::HostFixture() {
  make_dirs(c("BBS"));
  env["PATH"] = bin_dir();
  env["TAVDIR"] = "C:\\BBS";
  env["TAVDRIVE_C"] = dir_ / "c";
}

void HostFixture::put_sample_host() {
  copy_tree(source_path("examples/host/c"), c(""));
  copy_tree(source_path("examples/host/d"), dir_ / "d");
  env["TAVDRIVE_D"] = dir_ / "d";
  for (const std::string& name : list_files(c(""))) {
    set_mtime(c(name), kSampleHostTime);
  }
}

bool HostFixture::put_built_sample_host_with_a_new_entry(std::string* why) {
  put_sample_host();
  const RunResult first = run("tavindex", {"/T"});
  if (first.exit_code != 0) {
    *why = first.out + first.err;
    return false;
  }
  set_mtime(c("BBS/tavxh.dat"), kSampleHostTime);
  set_mtime(c("BBS/xh.xdb"), kSampleHostTime + 60);
  set_mtime(c("BBS/xh.txt"), kSampleHostTime + 60);
  put("BBS/LISTS/DIR1.LST", read_file(c("BBS/LISTS/DIR1.LST")).value_or("") +
                                "NEWFILE.ZIP    100  01-01-95  Arrived today\r\n");
  return true;
}

void HostFixture::use_fake_sortf(const std::string& script_body) {
  std::string path = dir_ / "fakebin/sortf";
  write_file(path, "#!/bin/sh\n" + script_body + "\n");
  chmod(path.c_str(), 0755);
  env["PATH"] = dir_ / "fakebin";
}

RunResult HostFixture::run(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd) const {
  RunRequest request;
  request.program = bin_path(program);
  request.args = args;
  request.env = env;
  request.cwd = cwd.empty() ? c("BBS") : cwd;
  return run_program(request);
}

std::map<std::string, std::pair<std::string, long long>> HostFixture::snapshot() const {
  std::map<std::string, std::pair<std::string, long long>> files;
  for (const std::string& name : list_files(dir_ / "c")) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(c(name), ec);
    files[name] = {read_file(c(name)).value_or("?"),
                   static_cast<long long>(written.time_since_epoch().count())};
  }
  return files;
}

}  // namespace tav::test
