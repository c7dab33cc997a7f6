// The small wrappers that word the errors of the Disk's streams.

#include "dos/streams.h"

#include <errno.h>

#include "dos/io_error.h"

namespace tav {
namespace {

// Gives false in every case, so a caller can end with `errnum == 0 || fail(...)`; a null `err`
// drops the wording but not the failure.
bool fail(std::string* err, const std::string& name, int errnum) {
  if (err != nullptr) {
    *err = io_error(name, errnum);
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> BinaryReader::size() const {
  if (file_->info().kind != PathInfo::Kind::File) {
    return std::nullopt;
  }
  return file_->info().size;
}

bool BinaryReader::read(char* buf, std::size_t len, std::size_t* got, std::string* err) {
  *got = 0;
  // One read may bring fewer bytes than asked for, so it is repeated until `len` is reached or a
  // read brings none. With `len` 100 and reads of 60, then 0, *got is 60 and the result true. On
  // an error *got still counts the bytes that came before it.
  while (*got < len) {
    std::size_t n = 0;
    if (const int errnum = file_->read(buf + *got, len - *got, &n); errnum != 0) {
      return fail(err, name_, errnum);
    }
    if (n == 0) {
      break;
    }
    *got += n;
  }
  return true;
}

bool BinaryReader::read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got,
                           std::string* err) const {
  // A single call, unlike read(): that a short count means the end of the file rests on
  // InputFile::read_at.
  const int errnum = file_->read_at(offset, buf, len, got);
  return errnum == 0 || fail(err, name_, errnum);
}

bool PositionalReader::read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got,
                               std::string* err) const {
  const int errnum = file_->read_at(offset, buf, len, got);
  return errnum == 0 || fail(err, name_, errnum);
}

bool ScratchFile::append(const char* data, std::size_t len, std::string* err) {
  const int errnum = store_->append(data, len);
  return errnum == 0 || fail(err, name_, errnum);
}

bool ScratchFile::read_at(std::uint64_t offset, char* buf, std::size_t len,
                          std::string* err) const {
  const int errnum = store_->read_at(offset, buf, len);
  return errnum == 0 || fail(err, name_, errnum);
}

bool ScratchFile::clear(std::string* err) {
  const int errnum = store_->clear();
  return errnum == 0 || fail(err, name_, errnum);
}

bool ReplacementFile::write(const char* data, std::size_t len, std::string* err) {
  if (!file_) {
    return fail(err, name_, EBADF);
  }
  if (const int errnum = file_->write(data, len); errnum != 0) {
    // Dropped without a commit, so content with a gap can't replace the target: each later write()
    // or commit() finds no file and fails with EBADF.
    file_.reset();
    return fail(err, name_, errnum);
  }
  return true;
}

bool ReplacementFile::commit(std::string* err) {
  if (!file_) {
    return fail(err, name_, EBADF);
  }
  const int errnum = file_->commit();
  // Let go whether or not the commit succeeded, so a second commit() fails with EBADF.
  file_.reset();
  return errnum == 0 || fail(err, name_, errnum);
}

}  // namespace tav
