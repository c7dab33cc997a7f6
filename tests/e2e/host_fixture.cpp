#include "e2e/host_fixture.h"

#include <sys/stat.h>

namespace tav::test {

HostFixture::HostFixture() {
  make_dirs(c("BBS"));
  env["PATH"] = TAV_BIN_DIR;
  env["TAVDIR"] = "C:\\BBS";
  env["TAVDRIVE_C"] = dir_ / "c";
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
    struct stat st;
    stat(c(name).c_str(), &st);
    files[name] = {read_file(c(name)).value_or("?"),
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return files;
}

}  // namespace tav::test
