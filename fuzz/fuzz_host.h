#pragma once

// A scratch host for the fuzz targets that need files: one temporary directory,
// made once per process, mapped as drive C:, with the working directory standing
// for C:\ so that drive-less paths land on the drive too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/environment.h"

namespace tav::fuzz {

// Stops the run as a finding: libFuzzer saves the input that led here.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "property violated: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const std::string& what) {
  if (!ok) {
    fail(what);
  }
}

class ScratchDrive {
 public:
  ScratchDrive() {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/tavfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fail("cannot make a scratch directory");
    }
    root_ = pattern;
    env_.set("TAVDRIVE_C", root_);
  }
  ~ScratchDrive() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  const std::string& root() const { return root_; }
  const Environment& env() const { return env_; }
  DosFs fs() const { return DosFs(env_, root_); }
  std::string host(const std::string& relative) const { return root_ + "/" + relative; }

  // Empties the drive.
  void clear() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }

  void put(const std::string& relative, std::string_view bytes) const {
    std::filesystem::path path = host(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write " + path.string());
  }

  std::optional<std::string> get(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Names of the files and directories directly in a directory of the drive.
  std::vector<std::string> names_in(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(host(relative), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string root_;
  Environment env_;
};

// Takes values from the front of the input, so that a seed reads as it is written:
// its leading bytes are the numbers, the rest the text. Missing bytes count as 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  template <typename T>
  T take() {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::uint8_t byte = 0;
      if (!rest_.empty()) {
        byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
      }
      value = static_cast<std::make_unsigned_t<T>>(
          value | (static_cast<std::make_unsigned_t<T>>(byte) << (8 * i)));
    }
    return static_cast<T>(value);
  }
  // The next `length` bytes, fewer at the end.
  std::string take_text(std::size_t length) {
    std::string text(rest_.substr(0, length));
    rest_.remove_prefix(text.size());
    return text;
  }
  std::string rest() const { return std::string(rest_); }

 private:
  std::string_view rest_;
};

// Splits the input at each occurrence of `separator`.
inline std::vector<std::string_view> split_input(std::string_view data,
                                                 std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = data.find(separator);
    if (at == std::string_view::npos) {
      parts.push_back(data);
      return parts;
    }
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + separator.size());
  }
}

}  // namespace tav::fuzz
