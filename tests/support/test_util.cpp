#include "support/test_util.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tav::test {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path().generic_string()) {}

#if !defined(_WIN32)
TempDir::TempDir(const std::string& parent) {
  std::string pattern = (fs::path(parent) / "tavtest.XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::fprintf(stderr, "Test data has been left in %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  // Make everything writable again, so that tests of unreadable files clean up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + "/" + relative; }

#if !defined(_WIN32)
std::string memory_temp_root() {
  const char* shm = "/dev/shm";
  return access(shm, W_OK | X_OK) == 0 ? std::string(shm) : fs::temp_directory_path().string();
}
#endif

void make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) {
    make_dirs(p.parent_path().string());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#if !defined(_WIN32)
void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::map<std::uint64_t, std::string>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : pieces) {
    ok = ok && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(bytes.size());
  }
  if (fd < 0 || close(fd) != 0 || !ok) {
    ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
  }
}

std::optional<std::string> read_file_at(const std::string& path, std::uint64_t offset,
                                        std::size_t count) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes(count, '\0');
  const ssize_t n = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  close(fd);
  if (n < 0) {
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void set_mtime(const std::string& path, long long unix_seconds) {
  struct utimbuf times;
  times.actime = static_cast<time_t>(unix_seconds);
  times.modtime = static_cast<time_t>(unix_seconds);
  if (utime(path.c_str(), &times) != 0) {
    ADD_FAILURE() << "cannot set the time of " << path;
  }
}
#endif

std::vector<std::string> list_files(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_directory()) {
      names.push_back(fs::relative(it->path(), dir).generic_string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void copy_tree(const std::string& from, const std::string& to) {
  // Entry by entry: fs::copy into a directory that exists already is not the
  // same on every standard library.
  std::error_code ec;
  if (!fs::is_directory(from)) {
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
    }
    return;
  }
  fs::create_directories(to, ec);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path target = fs::path(to) / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
      break;
    }
  }
  if (ec) {
    ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
  }
}

#if !defined(_WIN32)
namespace {

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

#if defined(TAV_EMULATOR)
// The ELF class and machine of a file (bytes 4 and 18-19 of its header); empty
// when it is no ELF file.
std::string elf_machine(const std::string& path) {
  char header[20];
  std::ifstream in(path, std::ios::binary);
  if (!in.read(header, sizeof header) || std::string_view(header, 4) !=
                                             "\x7f"
                                             "ELF") {
    return "";
  }
  return {header[4], header[18], header[19]};
}
#endif

}  // namespace

Launch launch_of(const std::string& program, const std::vector<std::string>& args) {
#if defined(TAV_EMULATOR)
  // The emulator shows the tests' own executable as /proc/self/exe.
  static const std::string own_machine = elf_machine("/proc/self/exe");
  if (!own_machine.empty() && elf_machine(program) == own_machine) {
    std::istringstream words(TAV_EMULATOR);
    Launch launch;
    words >> launch.file;
    for (std::string word; words >> word;) {
      launch.args.push_back(word);
    }
    launch.args.insert(launch.args.end(), {"-0", program, program});
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return launch;
  }
#endif
  return {program, args};
}

RunResult run_program(const RunRequest& request) {
  const Launch launch = launch_of(request.program, request.args);
  RunResult result;
  std::string out_path = (fs::temp_directory_path() / "tavrun.out.XXXXXX").string();
  std::string err_path = (fs::temp_directory_path() / "tavrun.err.XXXXXX").string();
  int out_fd = mkstemp(out_path.data());
  int err_fd = mkstemp(err_path.data());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) {
      _exit(126);
    }
    ExecVectors vectors(launch.file, launch.args, request.env);
    execve(launch.file.c_str(), vectors.argv(), vectors.envp());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  result.out = drain(out_fd);
  result.err = drain(err_fd);
  close(out_fd);
  close(err_fd);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}
#endif

ExecVectors::ExecVectors(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  texts_.push_back(program);
  texts_.insert(texts_.end(), args.begin(), args.end());
  for (const auto& [key, value] : env) {
    texts_.push_back(key + "=" + value);
  }
  const std::size_t arg_count = 1 + args.size();
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    (i < arg_count ? argv_ : envp_).push_back(texts_[i].data());
  }
  argv_.push_back(nullptr);
  envp_.push_back(nullptr);
}

#if !defined(_WIN32)
std::string bin_path(const std::string& name) { return std::string(TAV_BIN_DIR) + "/" + name; }

std::string bin_dir() { return TAV_BIN_DIR; }

std::string copy_program(const std::string& name, const std::string& dir) {
  const std::string copy = dir + "/" + name;
#if defined(TAV_EMULATOR)
  // bin_path gives the launcher; the program lies in bin/ beside its directory.
  const std::string program = fs::path(TAV_BIN_DIR).parent_path().string() + "/bin/" + name;
  const std::string moved = dir + "/." + name + ".program";
  fs::copy_file(program, moved, fs::copy_options::overwrite_existing);
  std::string words;
  std::istringstream emulator(TAV_EMULATOR);
  for (std::string word; emulator >> word;) {
    words += "'" + word + "' ";
  }
  write_file(copy, "#!/bin/sh\nexec " + words + "-0 \"$0\" '" + moved + "' \"$@\"\n");
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
#else
  fs::copy_file(bin_path(name), copy, fs::copy_options::overwrite_existing);
#endif
  return copy;
}

std::string source_path(const std::string& relative) {
  return std::string(TAV_SOURCE_DIR) + "/" + relative;
}
#endif

std::string dos(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

namespace {

Environment drive_c_env(const TempDir& dir) {
  make_dirs(dir / "c");
  Environment env;
  env.set("TAVDRIVE_C", dir / "c");
  return env;
}

}  // namespace

MappedDrive::MappedDrive(const std::string& cwd) : env(drive_c_env(dir)), fs(env, cwd) {}

void MappedDrive::put(const std::string& relative, const std::string& bytes) const {
  write_file(c(relative), bytes);
}

}  // namespace tav::test
