#include "find/random_file.h"

#include <cerrno>
#include <cstring>

namespace tav {

std::optional<RandomFile> RandomFile::open(const DosFs& fs, std::string_view dos_path,
                                           std::string* err) {
  // The platform layer decides what opens: it refuses directories and names
  // that name no file, and words the reason.
  if (!fs.is_readable_file(dos_path)) {
    if (!fs.open_text(dos_path, err) && err != nullptr && err->empty()) {
      *err = std::string(dos_path) + ": cannot be opened";
    }
    return std::nullopt;
  }
  std::optional<std::string> host = fs.to_host(dos_path, err);
  std::optional<std::uint64_t> size = fs.file_size(dos_path);
  if (!host || !size) {
    if (err != nullptr && err->empty()) {
      *err = std::string(dos_path) + ": cannot be opened";
    }
    return std::nullopt;
  }
  RandomFile file;
  file.file_.reset(std::fopen(host->c_str(), "rb"));
  if (!file.file_) {
    if (err != nullptr) {
      *err = std::string(dos_path) + ": " + std::strerror(errno);
    }
    return std::nullopt;
  }
  // Every read is a positioned read of what the caller asks for: a stdio buffer
  // would only read more than a probe needs.
  std::setvbuf(file.file_.get(), nullptr, _IONBF, 0);
  file.size_ = *size;
  file.name_ = std::string(dos_path);
  return file;
}

bool RandomFile::read_at(std::uint64_t offset, std::size_t count, char* out, std::size_t* got,
                         std::string* err) const {
  *got = 0;
  if (offset >= size_ || count == 0) {
    return true;
  }
  if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
    if (err != nullptr) {
      *err = name_ + ": " + std::strerror(errno);
    }
    return false;
  }
  *got = std::fread(out, 1, count, file_.get());
  if (*got < count && std::ferror(file_.get())) {
    if (err != nullptr) {
      *err = name_ + ": read error";
    }
    std::clearerr(file_.get());
    return false;
  }
  return true;
}

}  // namespace tav
