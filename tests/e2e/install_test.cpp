// Installing the programs and their manual pages, running the installed
// programs on the sample host, and the Debian package.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run/exit_codes.h"
#include "support/test_util.h"

namespace tav::test {
namespace {

constexpr std::size_t kRecordBytes = 13;

// The build directory: the parent of its bin/.
std::string build_dir() {
  return std::filesystem::path(TAV_BIN_DIR).parent_path().string();
}

// The host path of a tool on this process's PATH; empty when there is none.
std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(entries, dir, ':')) {
    if (dir.empty()) {
      continue;
    }
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) {
      return candidate;
    }
  }
  return "";
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == (S_IXUSR | S_IXGRP | S_IXOTH);
}

// The programs that this build made and that are installed.
std::vector<std::string> built_programs() {
  std::vector<std::string> programs{"sortf", "tavindex"};
  if (is_executable_file(bin_path("tavfind"))) {
    programs.push_back("tavfind");
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

// The environment for running the tools themselves (cmake, man, dpkg-deb).
std::map<std::string, std::string> tool_env() {
  const char* path = std::getenv("PATH");
  return {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"LC_ALL", "C"}};
}

std::string describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + " signal " + std::to_string(r.signal) +
         "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Runs `cmake --install <build> --prefix <prefix>` with `extra_env` added.
RunResult cmake_install(const std::string& prefix,
                        const std::map<std::string, std::string>& extra_env = {}) {
  RunRequest request{find_tool("cmake"), {"--install", build_dir(), "--prefix", prefix}, tool_env(), ""};
  request.env.insert(extra_env.begin(), extra_env.end());
  return run_program(request);
}

// The installed manual page of a program: compressed or not, whichever is there.
std::string installed_page(const std::string& prefix, const std::string& program) {
  std::string page = prefix + "/share/man/man1/" + program + ".1";
  return file_exists(page + ".gz") ? page + ".gz" : page;
}

// Runs of white space become one blank, so that filled text can be searched.
std::string squeeze_blanks(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) {
      out += ' ';
    }
    blank = false;
    out += c;
  }
  return out;
}

struct Installed : ::testing::Test {
  TempDir dir;
  std::string prefix = dir / "usr";

  void SetUp() override {
    if (find_tool("cmake").empty()) {
      GTEST_SKIP() << "cmake is not on PATH";
    }
    RunResult r = cmake_install(prefix);
    ASSERT_EQ(0, r.exit_code) << describe(r);
  }
};

TEST_F(Installed, PutsTheProgramsInBinAndTheirPagesInMan1) {
  EXPECT_EQ(built_programs(), list_files(prefix + "/bin"));
  std::vector<std::string> pages;
  for (const std::string& program : built_programs()) {
    EXPECT_TRUE(is_executable_file(prefix + "/bin/" + program)) << program;
    std::string page = installed_page(prefix, program);
    ASSERT_TRUE(file_exists(page)) << page;
    pages.push_back(std::filesystem::path(page).filename().string());
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, list_files(prefix + "/share/man/man1"));
  // Nothing but the programs and the pages.
  EXPECT_EQ(std::vector<std::string>({"bin", "share"}),
            [&] {
              std::vector<std::string> top;
              for (const auto& entry : std::filesystem::directory_iterator(prefix)) {
                top.push_back(entry.path().filename().string());
              }
              std::sort(top.begin(), top.end());
              return top;
            }());
}

TEST_F(Installed, ProgramsAnswerHelpAndVersion) {
  for (const std::string& program : built_programs()) {
    RunResult help = run_program({prefix + "/bin/" + program, {"--help"}, {}, ""});
    EXPECT_EQ(0, help.exit_code) << program << ": " << describe(help);
    EXPECT_NE(std::string::npos, help.out.find(program)) << program << ": " << help.out;
  }
  RunResult version = run_program({prefix + "/bin/tavindex", {"--version"}, {}, ""});
  EXPECT_EQ(0, version.exit_code) << describe(version);
  EXPECT_EQ(0u, version.out.rfind("tavindex ", 0)) << version.out;
}

TEST_F(Installed, BuildsTheSampleHostIndexWithTheInstalledSortf) {
  const std::string host = dir / "host";
  copy_tree(source_path("examples/host"), host);
  ASSERT_TRUE(file_exists(host + "/c/BBS/MAIN/CNAMES")) << "no sample host in examples/host";
  std::map<std::string, std::string> env{{"TAVDRIVE_C", host + "/c"},
                                         {"TAVDRIVE_D", host + "/d"},
                                         {"TAVDIR", "C:\\BBS"},
                                         {"PATH", prefix + "/bin"}};
  const std::string home = host + "/c/BBS";

  RunResult r = run_program({prefix + "/bin/tavindex", {"/T", "/G"}, env, home});
  ASSERT_EQ(0, r.exit_code) << describe(r);
  EXPECT_EQ("", r.out);

  std::optional<std::string> index = read_file(home + "/xh.xdb");
  ASSERT_TRUE(index.has_value());
  ASSERT_FALSE(index->empty());
  ASSERT_EQ(0u, index->size() % kRecordBytes);
  for (std::size_t at = kRecordBytes; at < index->size(); at += kRecordBytes) {
    EXPECT_LE(std::memcmp(index->data() + at - kRecordBytes, index->data() + at, kRecordBytes), 0)
        << "record " << at / kRecordBytes << " is out of order";
  }
  for (const char* name : {"tavxh.dat", "xh.txt", "go.bat", "4go.bat"}) {
    EXPECT_TRUE(file_exists(home + "/" + name)) << name;
  }
  for (const char* name : {"xh.tmp", "$$temp", "xhtxt.tmp", "confdl.dat", "bat1", "bat2"}) {
    EXPECT_FALSE(file_exists(home + "/" + name)) << name << " was left behind";
  }

  if (is_executable_file(prefix + "/bin/tavfind")) {
    RunResult found = run_program({prefix + "/bin/tavfind", {"UTILS15.ZIP"}, env, home});
    EXPECT_EQ(0, found.exit_code) << describe(found);
    EXPECT_NE(std::string::npos, found.out.find("UTILS15")) << found.out;
  }

  // The same run with a PATH that leads to no sortf stops at the first check.
  env["PATH"] = dir / "empty";
  make_dirs(env["PATH"]);
  RunResult no_sortf = run_program({prefix + "/bin/tavindex", {"/F"}, env, home});
  EXPECT_EQ(1, no_sortf.exit_code) << describe(no_sortf);
  EXPECT_EQ(std::string(exit_message(ExitCode::NoSortf)) + "\n", no_sortf.out);
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
  const std::string man = find_tool("man");
  if (man.empty()) {
    GTEST_SKIP() << "man is not on PATH";
  }
  std::map<std::string, std::string> env = tool_env();
  env["MANWIDTH"] = "80";
  for (const std::string& program : built_programs()) {
    const std::string page = installed_page(prefix, program);
    RunResult r = run_program({man, {"--warnings", "-l", page}, env, ""});
    EXPECT_EQ(0, r.exit_code) << page << ": " << describe(r);
    EXPECT_EQ("", r.err) << page;
    EXPECT_NE(std::string::npos, r.out.find("SYNOPSIS")) << page << ":\n" << r.out;
  }
}

TEST_F(Installed, TavindexPageGivesEveryExitMessage) {
  const std::string man = find_tool("man");
  if (man.empty()) {
    GTEST_SKIP() << "man is not on PATH";
  }
  std::map<std::string, std::string> env = tool_env();
  env["MANWIDTH"] = "80";
  RunResult r = run_program({man, {"-l", installed_page(prefix, "tavindex")}, env, ""});
  ASSERT_EQ(0, r.exit_code) << describe(r);
  const std::string text = squeeze_blanks(r.out);
  for (ExitCode code : {ExitCode::NoSortf, ExitCode::NoTavdir, ExitCode::NotConfigured,
                        ExitCode::IndexCurrent, ExitCode::IndexRunFailed}) {
    const std::string message = squeeze_blanks(std::string(exit_message(code)));
    EXPECT_NE(std::string::npos, text.find(message)) << "the page lacks: " << message;
  }
  for (const char* name : {"TAVDIR", "TAVDRIVE_X", "PATH", "tavxh.dat", "xh.xdb", "xh.txt",
                           "go.bat", "4go.bat", "xh.tmp", "$$temp", "confdl.dat"}) {
    EXPECT_NE(std::string::npos, text.find(name)) << "the page lacks: " << name;
  }
}

TEST(InstallDestdir, StagesTheTreeBelowDestdir) {
  if (find_tool("cmake").empty()) {
    GTEST_SKIP() << "cmake is not on PATH";
  }
  TempDir dir;
  const std::string stage = dir / "stage";
  RunResult r = cmake_install("/opt/tavindex-staged", {{"DESTDIR", stage}});
  ASSERT_EQ(0, r.exit_code) << describe(r);
  EXPECT_EQ(built_programs(), list_files(stage + "/opt/tavindex-staged/bin"));
  for (const std::string& program : built_programs()) {
    EXPECT_TRUE(file_exists(installed_page(stage + "/opt/tavindex-staged", program))) << program;
  }
  EXPECT_FALSE(file_exists("/opt/tavindex-staged"));
}

// One field of a package's control file.
std::string control_field(const std::string& dpkg_deb, const std::string& deb,
                          const std::string& field) {
  RunResult r = run_program({dpkg_deb, {"-f", deb, field}, tool_env(), ""});
  EXPECT_EQ(0, r.exit_code) << describe(r);
  while (!r.out.empty() && r.out.back() == '\n') {
    r.out.pop_back();
  }
  return r.out;
}

TEST(DebianPackage, HoldsTheProgramsAndPagesAndNamesItsDependencies) {
  const std::string cpack = find_tool("cpack");
  const std::string dpkg_deb = find_tool("dpkg-deb");
  if (cpack.empty() || dpkg_deb.empty()) {
    GTEST_SKIP() << "cpack or dpkg-deb is not on PATH";
  }
  TempDir dir;
  RunResult made = run_program(
      {cpack, {"-G", "DEB", "--config", build_dir() + "/CPackConfig.cmake", "-B", dir.path()},
       tool_env(), dir.path()});
  ASSERT_EQ(0, made.exit_code) << describe(made);
  std::string deb;
  for (const std::string& name : list_files(dir.path())) {
    if (name.find('/') == std::string::npos && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".deb") == 0) {
      deb = dir / name;
    }
  }
  ASSERT_FALSE(deb.empty()) << describe(made);

  RunResult version = run_program({bin_path("tavindex"), {"--version"}, {}, ""});
  EXPECT_EQ("tavindex " + control_field(dpkg_deb, deb, "Version") + "\n", version.out);
  EXPECT_EQ("tavindex", control_field(dpkg_deb, deb, "Package"));
  EXPECT_EQ("utils", control_field(dpkg_deb, deb, "Section"));
  EXPECT_NE(std::string::npos, control_field(dpkg_deb, deb, "Maintainer").find('@'));
  // A summary line, then the extended description: every line starts with one
  // blank, and an empty line is written " ."; no line carries a second blank.
  std::istringstream description(control_field(dpkg_deb, deb, "Description"));
  std::string summary;
  std::getline(description, summary);
  EXPECT_NE("", summary);
  EXPECT_NE(' ', summary.empty() ? ' ' : summary[0]) << summary;
  int extended_lines = 0;
  for (std::string line; std::getline(description, line); ++extended_lines) {
    ASSERT_GE(line.size(), 2u) << "[" << line << "]";
    EXPECT_EQ(' ', line[0]) << "[" << line << "]";
    EXPECT_TRUE(line == " ." || line[1] != ' ') << "[" << line << "]";
  }
  EXPECT_GT(extended_lines, 0);
  const std::string depends = control_field(dpkg_deb, deb, "Depends");
  EXPECT_TRUE(depends.find("libncurses") != std::string::npos ||
              depends.find("libtinfo") != std::string::npos)
      << "Depends: " << depends;

  RunResult listing = run_program({dpkg_deb, {"-c", deb}, tool_env(), ""});
  ASSERT_EQ(0, listing.exit_code) << describe(listing);
  // Each line: mode owner/group size date time path.
  std::map<std::string, std::string> mode_of;
  std::istringstream lines(listing.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ("root/root", owner) << line;
    if (!mode.empty() && mode[0] == '-') {
      mode_of[path] = mode;
    }
  }
  std::map<std::string, std::string> expected;
  for (const std::string& program : built_programs()) {
    expected["./usr/bin/" + program] = "-rwxr-xr-x";
    expected["./usr/share/man/man1/" + program + ".1.gz"] = "-rw-r--r--";
  }
  EXPECT_EQ(expected, mode_of) << listing.out;
}

}  // namespace
}  // namespace tav::test
