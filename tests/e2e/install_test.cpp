// Installing the programs and their manual pages, running the installed
// programs on the sample host, and the nightly run: the systemd units in dist/,
// their generator and the cron script.

// cmake --install and the Debian tools: POSIX hosts only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run/exit_codes.h"
#include "support/test_util.h"

namespace tav::test {
namespace {

// Length of one record of xh.xdb. The sample host test requires the file's size to be a multiple
// of it and compares neighbouring records over this many bytes.
constexpr std::size_t kRecordBytes = 13;

// The build directory: the parent of its bin/.
std::string build_dir() { return std::filesystem::path(TAV_BIN_DIR).parent_path().string(); }

// The host path of a tool on this process's PATH; empty when there is none.
std::string find_tool(const std::string& name) {
  // getenv gives null when PATH is unset. The fallback is the same as in tool_env, so a tool is
  // looked up on the path that it is later run with.
  const char* path = std::getenv("PATH");
  std::stringstream entries(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(entries, dir, ':')) {
    // POSIX reads an empty entry as the current directory. Skipping it keeps the result
    // independent of where the tests are started: "/usr/bin::/bin" searches two directories.
    if (dir.empty()) {
      continue;
    }
    std::string candidate = dir + "/" + name;
    struct stat st;
    // stat follows symbolic links, so a link to a program counts, while a directory of the same
    // name does not. Only the owner's execute bit is asked for here.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) {
      return candidate;
    }
  }
  return "";
}

// Stricter than find_tool: owner, group and others must all have the execute bit, so mode 0755
// passes and 0744 does not. A failed stat ends the expression before `st` is read.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == (S_IXUSR | S_IXGRP | S_IXOTH);
}

// The programs that this build made and that are installed.
std::vector<std::string> built_programs() {
  std::vector<std::string> programs{"sortf", "tavindex"};
  // tavfind is optional in a build. The tests take their expected lists from here, so an
  // installation without it passes only when the build did not make it either.
  if (is_executable_file(bin_path("tavfind"))) {
    programs.push_back("tavfind");
  }
  // The list is compared element by element with what list_files returns, so its order matters.
  // With tavfind it is sortf, tavfind, tavindex, not the order of insertion.
  std::sort(programs.begin(), programs.end());
  return programs;
}

// The environment for running the tools themselves (cmake, man, dpkg-deb).
std::map<std::string, std::string> tool_env() {
  // LC_ALL=C fixes the language of the tools' messages and page headings, which tests search for
  // words such as SYNOPSIS.
  const char* path = std::getenv("PATH");
  return {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"LC_ALL", "C"}};
}

// The version of the newest entry of debian/changelog, "tavindex (1.0.0) ...".
std::string package_version() {
  std::optional<std::string> changelog = read_file(source_path("debian/changelog"));
  if (!changelog) {
    ADD_FAILURE() << "no debian/changelog";
    return "";
  }
  // For "tavindex (1.0.0) ..." the parentheses are at 9 and 15, so the result is the 5 characters
  // from 10, "1.0.0". `open` needs no check of its own, because the prefix test below proves that
  // there is a "(" before any ")".
  std::size_t open = changelog->find('(');
  std::size_t close = changelog->find(')');
  if (changelog->rfind("tavindex (", 0) != 0 || close == std::string::npos) {
    ADD_FAILURE() << "debian/changelog does not start with tavindex (VERSION)";
    return "";
  }
  return changelog->substr(open + 1, close - open - 1);
}

// The plain version, of CMakeLists.txt's project(tavindex VERSION ...).
std::string project_version() {
  std::optional<std::string> text = read_file(source_path("CMakeLists.txt"));
  const std::string start = "project(tavindex VERSION ";
  // An unreadable file and a missing project line both end as npos, so a single check below covers
  // the two.
  std::size_t at = text ? text->find(start) : std::string::npos;
  if (at == std::string::npos) {
    ADD_FAILURE() << "CMakeLists.txt names no project version";
    return "";
  }
  at += start.size();
  // The version ends at a blank or at the closing parenthesis, so both "VERSION 1.0.0 LANGUAGES
  // CXX)" and "VERSION 1.0.0)" give "1.0.0".
  return text->substr(at, text->find_first_of(" )", at) - at);
}

// Text for failure messages: a failed run in a scratch directory leaves little else to look at, so
// both output streams are given in full.
std::string describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + " signal " + std::to_string(r.signal) +
         "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Runs `cmake --install <build> --prefix <prefix>` with `extra_env` added.
RunResult cmake_install(const std::string& prefix,
                        const std::map<std::string, std::string>& extra_env = {}) {
  // Callers check first that cmake is on PATH and skip the test if not; otherwise the program name
  // here would be empty.
  RunRequest request{
      find_tool("cmake"), {"--install", build_dir(), "--prefix", prefix}, tool_env(), ""};
  // insert keeps entries that exist already, so `extra_env` can add a variable such as DESTDIR but
  // cannot replace PATH or LC_ALL.
  request.env.insert(extra_env.begin(), extra_env.end());
  return run_program(request);
}

// The installed manual page of a program: compressed or not, whichever is there.
std::string installed_page(const std::string& prefix, const std::string& program) {
  // When neither form exists the uncompressed name comes back, so a result does not prove that
  // there is a page. Callers that need one check it with file_exists.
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
    // A blank is written only when another character follows and something precedes it, so leading
    // and trailing white space vanishes: "  a \n b " becomes "a b".
    if (blank && !out.empty()) {
      out += ' ';
    }
    blank = false;
    out += c;
  }
  return out;
}

// Each test gets its own installation in its own scratch directory. `prefix` is built from `dir`,
// and members are initialised in the order of declaration, so `dir` must stay first.
struct Installed : ::testing::Test {
  TempDir dir;
  std::string prefix = dir / "usr";

  void SetUp() override {
    // A skip or a fatal failure in SetUp also keeps the test body from running, so the tests may
    // take a finished installation for granted.
    if (find_tool("cmake").empty()) {
      GTEST_SKIP() << "cmake is not on PATH";
    }
    RunResult r = cmake_install(prefix);
    ASSERT_EQ(0, r.exit_code) << describe(r);
  }
};

TEST_F(Installed, PutsTheProgramsInBinAndTheirPagesInMan1) {
  // Comparing the whole list also catches a program that is installed but not expected, which a
  // check for each name would miss.
  EXPECT_EQ(built_programs(), list_files(prefix + "/bin"));
  std::vector<std::string> pages;
  for (const std::string& program : built_programs()) {
    EXPECT_TRUE(is_executable_file(prefix + "/bin/" + program)) << program;
    std::string page = installed_page(prefix, program);
    ASSERT_TRUE(file_exists(page)) << page;
    // The name is recorded as found, .1 or .1.gz, so the comparison with the directory holds
    // whether or not the installation compresses pages.
    pages.push_back(std::filesystem::path(page).filename().string());
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, list_files(prefix + "/share/man/man1"));
  // Nothing but the programs and the pages.
  EXPECT_EQ(std::vector<std::string>({"bin", "share"}), [&] {
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(prefix)) {
      top.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so the names are sorted before the comparison.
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
  // The build's version is the package's, or the package's with the commit of
  // an untagged build after it.
  const std::string version = TAV_VERSION;
  const std::string packaged = package_version();
  // With "1.0.0" in the changelog, "1.0.0" and "1.0.0+git20261225.abc1234" pass, while "1.0.1"
  // fails. The second form is the one that dist/version prints for an untagged commit.
  EXPECT_TRUE(version == packaged || version.rfind(packaged + "+git", 0) == 0)
      << "version " << version << ", debian/changelog " << packaged;
  for (const std::string& program : built_programs()) {
    RunResult r = run_program({prefix + "/bin/" + program, {"--version"}, {}, ""});
    EXPECT_EQ(0, r.exit_code) << program << ": " << describe(r);
    // The whole output is compared, so an extra line or a missing newline fails as well.
    EXPECT_EQ(program + " " + version + "\n", r.out) << program;
  }
}

// dist/version, on a scratch repository of the files it reads.
struct BuildVersion : ::testing::Test {
  TempDir dir;
  std::string tree = dir / "tree";

  void SetUp() override {
    // Only git is needed here: the version script is run from source files and nothing is
    // installed.
    if (find_tool("git").empty()) {
      GTEST_SKIP() << "git is not on PATH";
    }
    make_dirs(tree + "/dist");
    copy_tree(source_path("CMakeLists.txt"), tree + "/CMakeLists.txt");
    copy_tree(source_path("dist/version"), tree + "/dist/version");
  }

  // Runs git on the scratch tree with everything that could vary pinned down. HOME in the scratch
  // directory and GIT_CONFIG_NOSYSTEM keep the user's and the system's git settings out, and the
  // fixed name, address and date serve both author and committer.
  RunResult git(const std::vector<std::string>& args) const {
    std::map<std::string, std::string> env = tool_env();
    env["HOME"] = dir.path();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    // 23:30 at two hours behind UTC is 01:30 UTC on the next day. The date is chosen so that a
    // version made from the local date would differ from one made from the UTC date.
    env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = "2026-12-24T23:30:00-02:00";
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "t";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@t.invalid";
    std::vector<std::string> argv{"-C", tree};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program({find_tool("git"), argv, env, ""});
  }

  // Runs the script from "/", so it has to find its tree from its own path and not from the
  // working directory. The result keeps its final newline, which the comparisons allow for. The
  // checks are EXPECTs because a fatal assertion cannot be used in a function that returns a
  // value.
  std::string version() const {
    RunResult r = run_program({"/bin/sh", {tree + "/dist/version"}, tool_env(), "/"});
    EXPECT_EQ(0, r.exit_code) << describe(r);
    EXPECT_EQ("", r.err);
    return r.out;
  }
};

TEST_F(BuildVersion, IsPlainForATaggedCommitOrNoGitAndNamesAnyOtherCommit) {
  const std::string plain = project_version();
  // The changelog version must begin with the project version but may go on after it.
  ASSERT_EQ(0u, package_version().rfind(plain, 0)) << "debian/changelog is of another version";
  // Without git: a tree unpacked from a tarball.
  EXPECT_EQ(plain + "\n", version());

  ASSERT_EQ(0, git({"init", "-q"}).exit_code);
  ASSERT_EQ(0, git({"add", "."}).exit_code);
  ASSERT_EQ(0, git({"commit", "-q", "-m", "first"}).exit_code);
  // The output ends in a newline, just as the script's does, so it can be joined to the expected
  // text below without adding one.
  RunResult head = git({"rev-parse", "--short=7", "HEAD"});
  ASSERT_EQ(0, head.exit_code) << describe(head);
  // The commit's date in UTC: 25 December, not the 24th of its own zone.
  EXPECT_EQ(plain + "+git20261225." + head.out, version());

  // Only a tag of the plain version, with or without a "v", makes it plain.
  const std::vector<std::pair<std::string, bool>> tags{
      {"v0.9.0", false}, {"release", false}, {"v" + plain, true}, {plain, true}};
  for (const auto& [tag, is_plain] : tags) {
    SCOPED_TRACE(tag);
    // Each tag is deleted again at the end of its round, so every case sees the commit with
    // exactly one tag and a matching tag cannot hide the effect of the next.
    ASSERT_EQ(0, git({"tag", tag}).exit_code);
    EXPECT_EQ(is_plain, version() == plain + "\n") << version();
    ASSERT_EQ(0, git({"tag", "-d", tag}).exit_code);
  }

  // A commit after the tag names its commit again.
  ASSERT_EQ(0, git({"tag", "v" + plain}).exit_code);
  // The new file gives the second commit something to record. The tag stays on the first commit,
  // and the fixed date keeps 20261225 in the expected version.
  write_file(tree + "/NEWS", "more\n");
  ASSERT_EQ(0, git({"add", "NEWS"}).exit_code);
  ASSERT_EQ(0, git({"commit", "-q", "-m", "second"}).exit_code);
  EXPECT_NE(plain + "\n", version());
  // Only the part before the commit's short hash is compared. The hash was already checked in full
  // for the first commit.
  EXPECT_EQ(0u, version().rfind(plain + "+git20261225.", 0)) << version();
}

TEST_F(Installed, BuildsTheSampleHostIndexWithTheInstalledSortf) {
  if (kUnderEmulator) {
    GTEST_SKIP() << "under user-mode emulation tavindex cannot start the installed sortf";
  }
  const std::string host = dir / "host";
  copy_tree(source_path("examples/host"), host);
  ASSERT_TRUE(file_exists(host + "/c/BBS/MAIN/CNAMES")) << "no sample host in examples/host";
  // PATH holds the installed bin directory and nothing else, so a sortf elsewhere on the machine
  // cannot stand in for the installed one.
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
  // A remainder would mean a cut-off record, and the loop below would then read past the end of
  // the data for its last comparison.
  ASSERT_EQ(0u, index->size() % kRecordBytes);
  // Starts at the second record and compares each with the one before it: in a file of 39 bytes, 0
  // with 13 and then 13 with 26. Equal neighbours are allowed, so duplicate records pass.
  for (std::size_t at = kRecordBytes; at < index->size(); at += kRecordBytes) {
    EXPECT_LE(std::memcmp(index->data() + at - kRecordBytes, index->data() + at, kRecordBytes), 0)
        << "record " << at / kRecordBytes << " is out of order";
  }
  for (const char* name : {"tavxh.dat", "xh.txt", "go.bat", "4go.bat"}) {
    EXPECT_TRUE(file_exists(home + "/" + name)) << name;
  }
  // Names that must not be there once the run has ended successfully.
  for (const char* name : {"xh.tmp", "$$temp", "xhtxt.tmp", "confdl.dat", "bat1", "bat2"}) {
    EXPECT_FALSE(file_exists(home + "/" + name)) << name << " was left behind";
  }

  if (is_executable_file(prefix + "/bin/tavfind")) {
    RunResult found = run_program({prefix + "/bin/tavfind", {"UTILS15.ZIP"}, env, home});
    // Uses the same environment and working directory as the indexing run, so tavfind has to find
    // the file through the index just built.
    EXPECT_EQ(0, found.exit_code) << describe(found);
    EXPECT_NE(std::string::npos, found.out.find("UTILS15")) << found.out;
  }

  // The same run with a PATH that leads to no sortf stops at the first check.
  env["PATH"] = dir / "empty";
  // The directory exists but is empty, so the failure comes from the missing sortf and not from a
  // bad PATH entry.
  make_dirs(env["PATH"]);
  RunResult no_sortf = run_program({prefix + "/bin/tavindex", {"/F"}, env, home});
  EXPECT_EQ(1, no_sortf.exit_code) << describe(no_sortf);
  // The message is expected on standard output, followed by exactly one newline and with nothing
  // else around it.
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
    // -l makes man format the given file instead of searching its own paths. With --warnings the
    // formatter's complaints go to standard error, so that stream must be empty even when the exit
    // code is 0.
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
  // man fills lines to the width of 80, so a message may be broken across lines and indented.
  // Squeezing both the page and the message lets a plain search find it.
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
  // CMake puts DESTDIR in front of the prefix, so the files land in stage +
  // "/opt/tavindex-staged".
  RunResult r = cmake_install("/opt/tavindex-staged", {{"DESTDIR", stage}});
  ASSERT_EQ(0, r.exit_code) << describe(r);
  EXPECT_EQ(built_programs(), list_files(stage + "/opt/tavindex-staged/bin"));
  for (const std::string& program : built_programs()) {
    EXPECT_TRUE(file_exists(installed_page(stage + "/opt/tavindex-staged", program))) << program;
  }
  // Shows that nothing went to the real prefix. The test therefore needs a machine on which this
  // directory does not exist.
  EXPECT_FALSE(file_exists("/opt/tavindex-staged"));
}

// The settings of a unit file: key to values, in order, over all sections.
std::map<std::string, std::vector<std::string>> unit_settings(const std::string& path) {
  std::map<std::string, std::vector<std::string>> settings;
  std::optional<std::string> text = read_file(path);
  // A missing file is reported, and the function then carries on with empty text, so the caller
  // gets an empty map and its own checks fail too.
  EXPECT_TRUE(text.has_value()) << path;
  std::istringstream lines(text.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    // The line is split at its first "=", so a value may contain more of them: "Environment=A=b"
    // gives the key "Environment" and the value "A=b".
    std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[' ||
        eq == std::string::npos) {
      continue;
    }
    // A repeated key adds a value instead of replacing one, which lets the tests check that a
    // setting is given exactly once.
    settings[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return settings;
}

std::string trim_blanks(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r");
  std::size_t end = text.find_last_not_of(" \t\r");
  // Text of blanks alone has no first character to keep, and the result is empty.
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The variables of a systemd environment file, read by its rules for one-line
// values: unquoted (a backslash keeps the next character), in single quotes
// (verbatim) or in double quotes (\" \\ \$ \` escaped).
std::map<std::string, std::string> environment_file(const std::string& path) {
  std::map<std::string, std::string> vars;
  std::optional<std::string> text = read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  std::istringstream lines(text.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    line = trim_blanks(line);
    std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos) {
      continue;
    }
    const std::string raw = trim_blanks(line.substr(eq + 1));
    std::string value;
    // Nothing is unescaped in single quotes, so 'C:\BBS' keeps its backslash.
    if (!raw.empty() && raw[0] == '\'') {
      EXPECT_EQ('\'', raw.back()) << path << ": " << line;
      value = raw.substr(1, raw.size() - 2);
    } else if (!raw.empty() && raw[0] == '"') {
      EXPECT_EQ('"', raw.back()) << path << ": " << line;
      for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        // Only the four listed characters lose their backslash: "a\$b" becomes a$b, while "a\nb"
        // stays as written. The bound i + 2 keeps the closing quote from being taken as an escaped
        // character.
        if (raw[i] == '\\' && i + 2 < raw.size() && std::strchr("\"\\$`", raw[i + 1]) != nullptr) {
          ++i;
        }
        value += raw[i];
      }
    } else {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // An unquoted C:\\BBS gives C:\BBS, but C:\BBS gives C:BBS. This is why a DOS path in a
        // host file needs quotes or doubled backslashes.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          ++i;
        }
        value += raw[i];
      }
    }
    // A later assignment of the same name replaces the earlier one.
    vars[trim_blanks(line.substr(0, eq))] = value;
  }
  return vars;
}

// A unit's command line as systemd makes it: %i is the instance, a word "$NAME"
// becomes the words of that variable, "${NAME}" its whole value in one word.
std::vector<std::string> expand_command(const std::string& command, const std::string& instance,
                                        const std::map<std::string, std::string>& vars) {
  // An unset variable counts as empty.
  auto value_of = [&](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) {
    // With TAVINDEX_OPTIONS set to "/T /G" the word $TAVINDEX_OPTIONS becomes two words, and with
    // an empty or unset variable none at all. The parts are cut at white space only.
    if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
      std::istringstream split(value_of(word.substr(1)));
      for (std::string part; split >> part;) {
        words.push_back(part);
      }
      continue;
    }
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word.compare(i, 2, "%i") == 0) {
        out += instance;
        ++i;
      } else if (word.compare(i, 2, "${") == 0 && word.find('}', i) != std::string::npos) {
        std::size_t close = word.find('}', i);
        out += value_of(word.substr(i + 2, close - i - 2));
        i = close;
      } else {
        out += word[i];
      }
    }
    // The word is kept even when it came out empty, so "${NAME}" of an empty variable still takes
    // up one argument, unlike the bare form above.
    words.push_back(out);
  }
  return words;
}

// Every file below `dir` gets the same old modification time.
void age_tree(const std::string& dir, long long unix_seconds) {
  for (const std::string& name : list_files(dir)) {
    set_mtime(dir + "/" + name, unix_seconds);
  }
}

// Tests set the host's files to this time and then the index to one day (86400 seconds) later, so
// that the index is newer than everything it was built from.
constexpr long long kLongAgo = 1600000000;  // 2020-09-13

// The commented example host file with the values of a copy of the sample host.
std::string sample_host_config(const std::string& host) {
  std::optional<std::string> example = read_file(source_path("dist/host.conf"));
  EXPECT_TRUE(example.has_value()) << "no dist/host.conf";
  std::istringstream lines(example.value_or(""));
  std::string config;
  // TAVDIR is put in single quotes so that its backslash survives the reading of the file. The
  // other values are host paths in the scratch directory.
  const std::map<std::string, std::string> values{{"TAVDIR", "'C:\\BBS'"},
                                                  {"TAVDRIVE_C", host + "/c"},
                                                  {"TAVDRIVE_D", host + "/d"},
                                                  {"TAVINDEX_WORKDIR", host + "/c/BBS"}};
  std::set<std::string> replaced;
  for (std::string line; std::getline(lines, line);) {
    std::size_t eq = line.find('=');
    // A "=" was found, so the line is not empty and line[0] may be read. A setting that is
    // commented out is left alone and does not count as present.
    if (eq != std::string::npos && line[0] != '#') {
      const std::string key = line.substr(0, eq);
      if (key == "TAVINDEX_USER") {
        continue;  // the test's own user
      }
      if (values.count(key) != 0) {
        line = key + "=" + values.at(key);
        replaced.insert(key);
      }
    }
    // Lines that are not replaced pass through, so the tests run with the options that the example
    // file itself gives.
    config += line + "\n";
  }
  // `replaced` is a set, so a key given twice counts once. A smaller size means that the example
  // file has lost one of the settings or commented it out.
  EXPECT_EQ(values.size(), replaced.size()) << "dist/host.conf lacks a setting:\n" << config;
  return config;
}

// The installed programs, the units and the host file of instance "main" in a
// scratch root, as the package lays them out.
struct NightlyUnits : ::testing::Test {
  TempDir dir;
  std::string root = dir / "root";
  std::string host = dir / "host";
  std::string config = root + "/etc/tavindex/main.conf";

  void SetUp() override {
    if (find_tool("cmake").empty()) {
      GTEST_SKIP() << "cmake is not on PATH";
    }
    // The programs go to usr/ of the scratch root, so that the /usr/bin paths in the units lead to
    // them once the root is put in front.
    RunResult r = cmake_install(root + "/usr");
    ASSERT_EQ(0, r.exit_code) << describe(r);
    make_dirs(root + "/lib/systemd/system");
    for (const char* unit : {"tavindex@.service", "tavindex@.timer"}) {
      copy_tree(source_path(std::string("dist/") + unit), root + "/lib/systemd/system/" + unit);
    }
    copy_tree(source_path("examples/host"), host);
    age_tree(host, kLongAgo);
    write_file(config, sample_host_config(host));
  }

  // Runs the generator on the host files of the scratch root into `out_dir`.
  RunResult generate(const std::string& out_dir) const {
    std::map<std::string, std::string> env = tool_env();
    // Points the generator at the scratch host files instead of the machine's own configuration.
    env["TAVINDEX_CONFIG_DIR"] = root + "/etc/tavindex";
    return run_program({source_path("dist/tavindex-generator"), {out_dir}, env, ""});
  }

  // What the service's ExecStart runs, as systemd would run it for instance
  // "main", with the installed programs standing in for /usr/bin.
  RunResult start_service() const {
    // The map is not const because [] is used on it: a missing key yields an empty list, which the
    // size checks report without a crash.
    auto unit = unit_settings(root + "/lib/systemd/system/tavindex@.service");
    EXPECT_EQ(1u, unit["ExecStart"].size());
    EXPECT_EQ(std::vector<std::string>{"/etc/tavindex/%i.conf"}, unit["EnvironmentFile"]);
    std::map<std::string, std::string> env = environment_file(config);
    std::vector<std::string> argv =
        expand_command(unit["ExecStart"].empty() ? "" : unit["ExecStart"][0], "main", env);
    for (std::string& word : argv) {
      // Only words that begin with this path are moved to the scratch root. Other programs on the
      // command line stay the system's own.
      if (word.rfind("/usr/bin/tav", 0) == 0) {
        word = root + word;
      }
    }
    // The PATH systemd gives a service, with the installed /usr/bin first.
    env["PATH"] = root + "/usr/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    // Without an ExecStart there is no argv[0] to run. The expectation above has already recorded
    // the failure.
    if (argv.empty()) {
      return RunResult{};
    }
    return run_program({argv[0], {argv.begin() + 1, argv.end()}, env, "/"});
  }
};

TEST_F(NightlyUnits, PassSystemdAnalyzeVerifyInAScratchRoot) {
  const std::string analyze = find_tool("systemd-analyze");
  if (analyze.empty() || !std::filesystem::exists("/lib/systemd/system/sysinit.target")) {
    GTEST_SKIP() << "no systemd-analyze, or no systemd units to verify against";
  }
  // The system's own units (timers.target, sysinit.target) that the units need,
  // env(1) that the service runs, the page its Documentation names, and the
  // generator's drop-in, placed where an operator's drop-in would go.
  for (const auto& entry : std::filesystem::directory_iterator("/lib/systemd/system")) {
    const std::string target = root + "/lib/systemd/system/" + entry.path().filename().string();
    // symlink_status does not follow links, so a dangling link counts as present. Units that SetUp
    // placed are kept, and copy is not called on an existing target, which would throw.
    if (!std::filesystem::exists(std::filesystem::symlink_status(target))) {
      // Links are copied as links and directories with their contents, so enablement directories
      // and aliases look as they do on the system.
      std::filesystem::copy(
          entry.path(), target,
          std::filesystem::copy_options::copy_symlinks | std::filesystem::copy_options::recursive);
    }
  }
  copy_tree("/usr/bin/env", root + "/usr/bin/env");
  make_dirs(root + "/etc/systemd/system");
  RunResult generated = generate(root + "/etc/systemd/system");
  ASSERT_EQ(0, generated.exit_code) << describe(generated);
  // Without this check the verification could pass with no drop-in present.
  ASSERT_TRUE(file_exists(root + "/etc/systemd/system/tavindex@main.service.d/host.conf"));

  std::map<std::string, std::string> env = tool_env();
  env["MANPATH"] = root + "/usr/share/man";
  RunResult r =
      run_program({analyze,
                   {"verify", "--root=" + root, "tavindex@main.service", "tavindex@main.timer"},
                   env,
                   ""});
  EXPECT_EQ(0, r.exit_code) << describe(r);
  // A warning that leaves the exit code at 0 fails the test too.
  EXPECT_EQ("", r.out + r.err) << describe(r);
}

TEST_F(NightlyUnits, ServiceBuildsTheIndexAndASecondStartIsCurrentAndASuccess) {
  if (kUnderEmulator) {
    GTEST_SKIP()
        << "under user-mode emulation the service's shell cannot start the installed tavindex";
  }
  auto unit = unit_settings(root + "/lib/systemd/system/tavindex@.service");
  // Fatal, because the lambda below reads element 0 of this list.
  ASSERT_EQ(std::vector<std::string>{"4"}, unit["SuccessExitStatus"]);
  // Applies the unit's own idea of success: 0, or the code listed in SuccessExitStatus. With "4"
  // listed, 4 counts and 1 does not.
  auto counts_as_success = [&](int code) {
    return code == 0 || (code > 0 && std::to_string(code) == unit["SuccessExitStatus"][0]);
  };
  const std::string home = host + "/c/BBS";

  RunResult first = start_service();
  ASSERT_EQ(0, first.exit_code) << describe(first);
  EXPECT_EQ("", first.out);
  std::optional<std::string> index = read_file(home + "/xh.xdb");
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->empty());
  // The options of the example file: /T and /G, with go.bat in the working directory.
  for (const char* name : {"xh.txt", "go.bat", "4go.bat"}) {
    EXPECT_TRUE(file_exists(home + "/" + name)) << name;
  }

  // A night later: nothing has changed.
  age_tree(host, kLongAgo);
  // Must come after age_tree, which also resets the index. In the other order the index would be
  // no newer than the files it is compared with.
  set_mtime(home + "/xh.xdb", kLongAgo + 86400);
  RunResult second = start_service();
  EXPECT_EQ(static_cast<int>(ExitCode::IndexCurrent), second.exit_code) << describe(second);
  EXPECT_EQ(std::string(exit_message(ExitCode::IndexCurrent)) + "\n", second.out);
  EXPECT_TRUE(counts_as_success(second.exit_code));
  // The contents are the same as after the first run, so the second start did not rebuild the
  // index. A missing file would differ as well.
  EXPECT_EQ(index, read_file(home + "/xh.xdb"));

  // A failed run does not count as one.
  write_file(config, "TAVINDEX_WORKDIR=" + home + "\n");
  // The new host file has no TAVDIR, and the run must end with a code that the unit does not list
  // as a success.
  RunResult unset = start_service();
  EXPECT_EQ(static_cast<int>(ExitCode::NoTavdir), unset.exit_code) << describe(unset);
  EXPECT_FALSE(counts_as_success(unset.exit_code));
}

TEST_F(NightlyUnits, TimerRunsNightlyWithARandomDelayAndCatchesUp) {
  auto timer = unit_settings(root + "/lib/systemd/system/tavindex@.timer");
  // Only the number of settings is fixed, so the time of the run and the length of the delay may
  // change without touching the test.
  EXPECT_EQ(1u, timer["OnCalendar"].size());
  EXPECT_EQ(std::vector<std::string>{"true"}, timer["Persistent"]);
  EXPECT_EQ(1u, timer["RandomizedDelaySec"].size());
  EXPECT_EQ(std::vector<std::string>{"timers.target"}, timer["WantedBy"]);
  auto service = unit_settings(root + "/lib/systemd/system/tavindex@.service");
  EXPECT_EQ(std::vector<std::string>{"idle"}, service["IOSchedulingClass"]);
  EXPECT_EQ(std::vector<std::string>{"strict"}, service["ProtectSystem"]);
  // count is used for keys that must be absent, because [] would add them to the map.
  EXPECT_EQ(0u, service.count("ReadWritePaths")) << "the generator names the writable paths";
  EXPECT_EQ(0u, service.count("WantedBy")) << "the timer starts the service";
}

TEST_F(NightlyUnits, GeneratorOpensOnlyTheDrivesAndTheWorkingDirectory) {
  struct Case {
    const char* file;
    const char* text;
    const char* drop_in;  // nullptr: none is made
    const char* warning;  // part of what goes to standard error, "" for nothing
  };
  // Each row is one host file with the drop-in and warning it must give. A "-" before a path lets
  // systemd accept one that does not exist, and "%" is doubled because it starts a specifier in
  // unit files: /srv/100%/c becomes /srv/100%%/c. A bad drive is left out while the good ones
  // stay, but a bad host name or user name yields no drop-in.
  const Case cases[] = {
      {"main.conf",
       "# comment\nTAVDIR='C:\\BBS'\nTAVDRIVE_C=/srv/bbs/c\n  TAVDRIVE_D=\"/srv/bbs/d\"\n"
       "TAVINDEX_WORKDIR='/srv/bbs/c/BBS'\nTAVINDEX_OPTIONS='/T /G'\nTAVINDEX_USER=bbs\n",
       "[Service]\nUser=bbs\nReadWritePaths=-/srv/bbs/c\nReadWritePaths=-/srv/bbs/d\n"
       "ReadWritePaths=-/srv/bbs/c/BBS\n",
       ""},
      {"plain.conf",
       "TAVDIR=C:\\\\\nTAVDRIVE_C=/srv/100%/c\n#TAVDRIVE_D=/srv/d\nTAVINDEX_WORKDIR=/srv/w\n",
       "[Service]\nReadWritePaths=-/srv/100%%/c\nReadWritePaths=-/srv/w\n", ""},
      {"odd.conf", "TAVDRIVE_C='/srv/bbs c'\nTAVDRIVE_D=relative/d\nTAVDRIVE_E=/srv/e\n",
       "[Service]\nReadWritePaths=-/srv/e\n", "TAVDRIVE_C must be an absolute path"},
      // A map that tavindex ignores is not opened, and says so.
      {"lower.conf",
       "TAVDIR='C:\\BBS'\nTAVDRIVE_C=/srv/c\nTAVDRIVE_d=/srv/d\nTAVINDEX_WORKDIR=/srv/c/BBS\n",
       "[Service]\nReadWritePaths=-/srv/c\nReadWritePaths=-/srv/c/BBS\n",
       "TAVDRIVE_d names a drive in lower case, which tavindex ignores (it reads TAVDRIVE_D)"},
      {"nowork.conf", "TAVDIR='C:\\BBS'\nTAVDRIVE_C=/srv/c\n",
       "[Service]\nReadWritePaths=-/srv/c\n",
       "TAVINDEX_WORKDIR is not set: tavindex@nowork.service has no working directory"},
      {"nodrive.conf", "TAVDIR='d:\\BBS'\nTAVDRIVE_C=/srv/c\nTAVINDEX_WORKDIR=/srv/c\n",
       "[Service]\nReadWritePaths=-/srv/c\nReadWritePaths=-/srv/c\n",
       "TAVDIR d:\\BBS is on drive D:, which no TAVDRIVE_D maps to a host directory"},
      {"bad user.conf", "TAVDRIVE_C=/srv/c\n", nullptr, "a host name takes only"},
      {"baduser.conf", "TAVDRIVE_C=/srv/c\nTAVINDEX_USER='bbs;rm'\n", nullptr,
       "TAVINDEX_USER is not a user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir scratch;
    // Removes the main.conf of SetUp and the file of the previous round, so the generator sees
    // exactly one host file.
    std::filesystem::remove_all(root + "/etc/tavindex");
    write_file(root + "/etc/tavindex/" + c.file, c.text);
    RunResult r = generate(scratch / "out");
    // Exit 0 is expected in every case, including the rejected ones: problems are told on standard
    // error only.
    EXPECT_EQ(0, r.exit_code) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find(c.warning)) << r.err;
    // Searching for an empty string always succeeds, so the rows without a warning need this check
    // that nothing was printed.
    if (c.warning[0] == '\0') {
      EXPECT_EQ("", r.err);
    }
    // Drops the 5 characters of ".conf": "main.conf" gives "main", the instance name in the
    // drop-in's directory.
    const std::string host_name = std::string(c.file).substr(0, std::strlen(c.file) - 5);
    std::optional<std::string> made =
        read_file(scratch / ("out/tavindex@" + host_name + ".service.d/host.conf"));
    if (c.drop_in == nullptr) {
      EXPECT_TRUE(list_files(scratch / "out").empty());
      continue;
    }
    ASSERT_TRUE(made.has_value()) << describe(r);
    // The first line names the host file the drop-in came from.
    EXPECT_EQ(c.drop_in, made->substr(made->find('\n') + 1));
  }
}

TEST_F(NightlyUnits, CronScriptIsQuietUnlessTheRunFails) {
  if (kUnderEmulator) {
    GTEST_SKIP() << "under user-mode emulation the script cannot start the installed tavindex";
  }
  if (std::filesystem::exists("/run/systemd/system")) {
    GTEST_SKIP() << "systemd runs this machine: the script steps aside for the timer";
  }
  std::map<std::string, std::string> env{{"PATH", root + "/usr/bin:/usr/bin:/bin"},
                                         {"TAVINDEX_CONFIG_DIR", root + "/etc/tavindex"}};
  const std::string script = source_path("dist/tavindex-nightly");
  // TAVDIR and the drive maps are not in this environment, so the script has to take them from the
  // host file of "main".
  RunResult first = run_program({"/bin/sh", {script, "main"}, env, "/"});
  EXPECT_EQ(0, first.exit_code) << describe(first);
  EXPECT_EQ("", first.out + first.err);
  ASSERT_TRUE(file_exists(host + "/c/BBS/xh.xdb"));
  EXPECT_TRUE(file_exists(host + "/c/BBS/go.bat"));

  age_tree(host, kLongAgo);
  set_mtime(host + "/c/BBS/xh.xdb", kLongAgo + 86400);
  RunResult current = run_program({"/bin/sh", {script, "main"}, env, "/"});
  // tavindex reports a current index with a code other than 0, but the script turns it into 0 and
  // prints nothing. Cron mails whatever a job prints, so a normal night must be silent.
  EXPECT_EQ(0, current.exit_code) << describe(current);
  EXPECT_EQ("", current.out + current.err);

  write_file(config, "TAVINDEX_WORKDIR=" + host + "/c/BBS\n");
  RunResult failed = run_program({"/bin/sh", {script, "main"}, env, "/"});
  // A real failure passes tavindex's own exit code on, and all of its text goes to standard error.
  EXPECT_EQ(static_cast<int>(ExitCode::NoTavdir), failed.exit_code) << describe(failed);
  EXPECT_EQ("", failed.out);
  EXPECT_NE(std::string::npos, failed.err.find(exit_message(ExitCode::NoTavdir))) << failed.err;
  EXPECT_NE(std::string::npos, failed.err.find("TAVDIR (not set)")) << failed.err;

  // A failure names the host path of TAVDIR beside its DOS path.
  write_file(config, "TAVDIR='c:\\NOSUCH\\BBS'\nTAVDRIVE_C=" + host +
                         "/c/\nTAVINDEX_WORKDIR=" + host + "/c/BBS\n");
  // TAVDRIVE_C ends in a slash here and TAVDIR has a lower-case drive letter. The expected path
  // must still have a single slash at the join and use the map of drive C.
  RunResult unconfigured = run_program({"/bin/sh", {script, "main"}, env, "/"});
  EXPECT_EQ(static_cast<int>(ExitCode::NotConfigured), unconfigured.exit_code)
      << describe(unconfigured);
  EXPECT_NE(std::string::npos,
            unconfigured.err.find("main: tavindex exit 3 in " + host +
                                  "/c/BBS; TAVDIR c:\\NOSUCH\\BBS is " + host + "/c/NOSUCH/BBS\n"))
      << unconfigured.err;
}

// The nightly script runs tavindex at the lowest CPU and idle I/O priority, as
// the service does.
TEST_F(NightlyUnits, CronScriptRunsAtTheServicesPriority) {
  if (std::filesystem::exists("/run/systemd/system")) {
    GTEST_SKIP() << "systemd runs this machine: the script steps aside for the timer";
  }
  // A tavindex that tells its own priorities, and fails so that it is heard.
  const std::string bin = dir / "bin";
  // nice without arguments prints the current niceness. Where ionice is absent the text
  // "no-ionice" takes its place, so the line always has the same shape. Exit code 5 makes the
  // script pass the output on.
  write_file(bin + "/tavindex",
             "#!/bin/sh\necho \"nice $(nice) $(ionice 2>/dev/null || echo no-ionice)\"\nexit 5\n");
  ASSERT_EQ(0, chmod((bin + "/tavindex").c_str(), 0755));
  std::map<std::string, std::string> env{{"PATH", bin + ":/usr/bin:/bin"},
                                         {"TAVINDEX_CONFIG_DIR", root + "/etc/tavindex"}};
  RunResult r = run_program({"/bin/sh", {source_path("dist/tavindex-nightly"), "main"}, env, "/"});
  EXPECT_EQ(5, r.exit_code) << describe(r);
  // 19 is the lowest CPU priority. The I/O class can be checked only where ionice exists.
  const std::string expected = find_tool("ionice").empty() ? "nice 19 no-ionice" : "nice 19 idle";
  // The newlines on both sides require a whole line, so "nice 19 idle" with more text after it
  // would not match.
  EXPECT_NE(std::string::npos, r.err.find("\n" + expected + "\n")) << r.err;
}

// Purging the package removes the hosts' enablement and the timers' records,
// and nothing else of the system's.
TEST(PackageScripts, PurgeRemovesEveryHostsEnablement) {
  TempDir root;
  // Covers two hosts, a timer and a service enablement and a timer's stamp, so a script that
  // cleaned up only one host or one directory would fail.
  const std::vector<std::string> ours{
      "etc/systemd/system/timers.target.wants/tavindex@main.timer",
      "etc/systemd/system/timers.target.wants/tavindex@second.timer",
      "etc/systemd/system/multi-user.target.wants/tavindex@main.service",
      "var/lib/systemd/timers/stamp-tavindex@main.timer"};
  const std::vector<std::string> others{"etc/systemd/system/timers.target.wants/apt-daily.timer",
                                        "etc/systemd/system/tavindex@main.service.d/override.conf",
                                        "var/lib/systemd/timers/stamp-apt-daily.timer"};
  for (const std::string& name : ours) {
    make_dirs(std::filesystem::path(root / name).parent_path().string());
    // Every entry gets the same link target, which need not exist on this machine. Only the
    // presence of the link matters to the checks.
    std::filesystem::create_symlink("/lib/systemd/system/tavindex@.timer", root / name);
  }
  for (const std::string& name : others) {
    make_dirs(std::filesystem::path(root / name).parent_path().string());
    write_file(root / name, "");
  }
  std::map<std::string, std::string> env = tool_env();
  // Makes the maintainer script work below the scratch root and not on the running system.
  env["DPKG_ROOT"] = root.path();
  const std::string postrm = source_path("debian/tavindex.postrm");

  // Removal is run before the purge on the same tree, so the first loop shows that the links
  // survive it and the second that the purge is what deletes them.
  RunResult removed = run_program({"/bin/sh", {postrm, "remove"}, env, "/"});
  EXPECT_EQ(0, removed.exit_code) << describe(removed);
  for (const std::string& name : ours) {
    EXPECT_TRUE(std::filesystem::is_symlink(root / name)) << name << " went on removal";
  }
  RunResult purged = run_program({"/bin/sh", {postrm, "purge"}, env, "/"});
  EXPECT_EQ(0, purged.exit_code) << describe(purged);
  for (const std::string& name : ours) {
    // exists on the plain path would follow the link and report a dangling one as absent.
    // symlink_status looks at the link itself, so a link left behind is noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / name))) << name;
  }
  for (const std::string& name : others) {
    EXPECT_TRUE(file_exists(root / name)) << name << " went too";
  }
}
}  // namespace
}  // namespace tav::test
