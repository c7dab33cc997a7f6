#include "gobatch/go_batch.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dos/dos_fs.h"

namespace tav {
namespace {

constexpr std::string_view kBat1 = "bat1";
constexpr std::string_view kBat2 = "bat2";
constexpr std::string_view kFourGo = "4go.bat";
constexpr std::string_view kGo = "go.bat";
constexpr std::string_view kPairLock = "go.lck";
constexpr std::string_view kGoEnd = "\n:end\n";
// Another run holds the pair's lock only while it writes two small files and
// puts its index and the pair in place: a wait beyond this means it is stuck.
constexpr auto kPairLockWait = std::chrono::seconds(30);
constexpr auto kPairLockStep = std::chrono::milliseconds(10);

void set_err(std::string* err, std::string text) {
  if (err != nullptr) {
    *err = std::move(text);
  }
}

std::string join(const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& failure : failures) {
    if (!text.empty()) {
      text += "; ";
    }
    text += failure;
  }
  return text;
}

// A directory as the operator's hint shows it, appended to *out: in quotes,
// with every byte that is no printable ASCII as \xNN, so that nothing from
// tavxh.dat reaches the terminal raw.
void append_shown(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"') {
      *out += c;
    } else {
      const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      out->append(escaped, sizeof escaped);
    }
  }
  *out += '"';
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool stands_for_itself(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x80 && byte != 0xFF) || is_ascii_letter(c) || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("\\._-$#'()@{}~+").find(c) != std::string_view::npos;
}

// Why a character of a directory cannot be written, in the hint's words,
// appended to *out.
void append_why_not_written(char c, std::string* out) {
  struct Kind {
    std::string_view chars;
    std::string_view why;
  };
  static constexpr Kind kKinds[] = {
      {"&", "which separates commands under cmd.exe but not under COMMAND.COM"},
      {"^", "which escapes under cmd.exe and separates commands under 4DOS"},
      {"<>|", "which redirects a command"},
      {" \t,;=", "which ends an argument under COMMAND.COM"},
      {"\xFF", "the no-break blank, which ends an argument under cmd.exe"},
      {"\"`", "which quotes under cmd.exe or 4DOS but not under COMMAND.COM"},
      {"!", "which cmd.exe expands when its delayed expansion is on"},
      {"*?[]", "which is a wildcard to cd or cdd"},
      {":", "a colon after the drive's"},
  };
  *out += "holds ";
  append_shown(std::string_view(&c, 1), out);
  *out += ", ";
  for (const Kind& kind : kKinds) {
    if (kind.chars.find(c) != std::string_view::npos) {
      *out += kind.why;
      return;
    }
  }
  *out += "a control character";
}

// Why a files directory is left out.
struct LeftOut {
  enum class Why { Kept, NoDrive, Character, TooLong } why = Why::Kept;
  char character = 0;  // the character that cannot be written (Why::Character)
};

constexpr std::string_view kNoDrive = "does not begin with a drive letter and a colon";

// Appends to *out the target directory of a files directory (trailing blank
// already gone), as the batch files spell it; false, with *left_out, when it
// cannot be written (*out then holds part of it).
bool append_batch_directory(std::string_view dir, std::string* out, LeftOut* left_out) {
  if (dir.size() < 2 || !is_ascii_letter(dir[0]) || dir[1] != ':') {
    left_out->why = LeftOut::Why::NoDrive;
    return false;
  }
  if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) {
    dir.remove_suffix(1);  // the closing backslash; a drive's root keeps its own
  }
  out->append(dir.substr(0, 2));
  for (char c : dir.substr(2)) {
    if (stands_for_itself(c)) {
      *out += c;
    } else if (c == '/') {
      *out += '\\';
    } else if (c == '%') {
      *out += "%%";
    } else {
      left_out->why = LeftOut::Why::Character;
      left_out->character = c;
      return false;
    }
  }
  return true;
}

// The operator's hint for a listing left out, into *hint (emptied first).
void write_left_out_hint(std::string_view number, std::string_view files_dir,
                         const LeftOut& left_out, std::string* hint) {
  constexpr std::string_view kHead = "listing ";
  constexpr std::string_view kMiddle = " is left out of go.bat and 4go.bat: its files directory ";
  constexpr std::size_t kLongestWhy = 96;  // the longest reason, its character shown
  hint->clear();
  // One block for the whole hint: a directory byte shows as up to four.
  hint->reserve(kHead.size() + number.size() + kMiddle.size() + 4 * files_dir.size() + 3 +
                kLongestWhy);
  *hint += kHead;
  *hint += number;
  *hint += kMiddle;
  append_shown(files_dir, hint);
  *hint += ' ';
  switch (left_out.why) {
    case LeftOut::Why::NoDrive:
      *hint += kNoDrive;
      break;
    case LeftOut::Why::Character:
      append_why_not_written(left_out.character, hint);
      break;
    case LeftOut::Why::TooLong:
      *hint += "would give a line longer than the ";
      *hint += std::to_string(kLongestBatchLine);
      *hint += " characters that COMMAND.COM reads";
      break;
    case LeftOut::Why::Kept:
      break;
  }
}

// LF to CR LF: the batch files are DOS text. A line at a time, into one block
// of the size the line feeds make.
std::string dos_text(std::string_view text) {
  // The line feeds are counted as the lines are found, by a search for the
  // byte: a count that compares each byte is traced byte by byte in the fuzz
  // build.
  std::size_t feeds = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    ++feeds;
  }
  std::string out;
  out.reserve(text.size() + feeds);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.append(text.substr(start, end - start));
    if (end == text.size()) {
      break;
    }
    out += "\r\n";
    start = end + 1;
  }
  return out;
}

class GoBatchWriter : public GoBatchSink {
 public:
  GoBatchWriter(const DosFs& fs, StopCheck stop) : fs_(fs), stop_(std::move(stop)) {}
  GoBatchWriter(const GoBatchWriter&) = delete;
  GoBatchWriter& operator=(const GoBatchWriter&) = delete;

  bool open(std::string* err) override;
  void write_entry(std::string_view line, std::uint32_t ref) override;
  bool prepare(std::string* err) override;
  bool finish(std::string* err) override;
  std::vector<std::string> notes() const override { return notes_; }

 private:
  enum class State { NotOpen, Open, Prepared, Failed, Finished };

  // One of the pair: its name, its new DOS bytes and, once prepared, the file.
  struct Batch {
    std::string_view name;
    std::string bytes;
    std::optional<ReplacementFile> file;
    bool placed = false;
  };

  bool fail(std::string text, std::string* err) {
    state_ = State::Failed;
    failure_ = std::move(text);
    bat1_.reset();
    bat2_.reset();
    for (Batch& batch : pair_) {
      batch.file.reset();  // nothing is left of it
    }
    lock_.reset();
    set_err(err, failure_);
    return false;
  }
  void note(std::string text) {
    if (!text.empty()) {
      notes_.push_back(std::move(text));
    }
  }
  bool read_fragment(const ScratchFile& fragment, std::string* text, std::string* failure) const;
  // Takes go.lck, waiting while another run holds it. false: *failure says why.
  bool lock_pair(std::string* failure);
  // After a failed finish(): removes what stands at a batch file's name and is
  // not what this run would have written there.
  void remove_unfitting(const Batch& batch);

  DosFs fs_;
  StopCheck stop_;
  State state_ = State::NotOpen;
  std::string failure_;
  std::optional<ScratchFile> bat1_;
  std::optional<ScratchFile> bat2_;
  std::string write_failure_;  // the first write to a fragment that failed
  // 4go.bat's lines (one per listing) wait here until it is written whole.
  std::string four_go_;
  GoEntryLines entry_;  // the lines of the last entry, whose strings the next one reuses
  std::unique_ptr<HeldLock> lock_;
  Batch pair_[2] = {{kGo, {}, std::nullopt}, {kFourGo, {}, std::nullopt}};
  std::vector<std::string> notes_;
};

bool GoBatchWriter::open(std::string* err) {
  if (state_ != State::NotOpen) {
    set_err(err, "go batch opened twice");
    return false;
  }
  if (!fs_.has_working_directory()) {
    return fail(
        "go batch not written: the working directory cannot be found (it may have been removed)",
        err);
  }
  // Files at the fragments' names are what earlier versions of the program
  // left; they are removed, never opened.
  for (std::string_view name : {kBat1, kBat2}) {
    const PathInfo::Kind kind = fs_.kind_at(name);
    if (kind == PathInfo::Kind::Link) {
      note(std::string(name) + " was a symbolic link; it has been removed, not written through");
      fs_.remove(name);
    } else if (kind == PathInfo::Kind::File) {
      fs_.remove(name);
    }
  }
  std::string reason;
  bat1_ = fs_.create_scratch_beside(kBat1, kBat1, &reason);
  if (bat1_) {
    bat2_ = fs_.create_scratch_beside(kBat2, kBat2, &reason);
  }
  if (!bat1_ || !bat2_) {
    return fail("go batch not written: " + reason, err);
  }
  state_ = State::Open;
  return true;
}

void GoBatchWriter::write_entry(std::string_view line, std::uint32_t ref) {
  if (state_ != State::Open) {
    return;
  }
  GoEntryLines& lines = entry_;
  go_entry_lines(line, ref, &lines);
  note(std::move(lines.left_out));
  four_go_ += lines.four_go;
  if (write_failure_.empty()) {
    // The first failure is kept and shows in prepare(); nothing after it is written.
    if (!bat1_->append(lines.bat1.data(), lines.bat1.size(), &write_failure_)) {
      return;
    }
    bat2_->append(lines.bat2.data(), lines.bat2.size(), &write_failure_);
  }
}

bool GoBatchWriter::read_fragment(const ScratchFile& fragment, std::string* text,
                                  std::string* failure) const {
  const std::size_t at = text->size();
  text->resize(at + fragment.size());
  return fragment.read_at(0, text->data() + at, fragment.size(), failure);
}

bool GoBatchWriter::lock_pair(std::string* failure) {
  const auto deadline = std::chrono::steady_clock::now() + kPairLockWait;
  for (;;) {
    switch (fs_.try_lock(kPairLock, &lock_, failure)) {
      case LockStatus::Taken:
        return true;
      case LockStatus::Failed:
        return false;
      case LockStatus::Held:
        break;
    }
    if (stop_requested(stop_) || std::chrono::steady_clock::now() >= deadline) {
      *failure = "another run holds " + std::string(kPairLock) +
                 ", the lock of the batch files in the working directory";
      return false;
    }
    std::this_thread::sleep_for(kPairLockStep);
  }
}

bool GoBatchWriter::prepare(std::string* err) {
  if (state_ == State::Failed) {
    set_err(err, failure_);
    return false;
  }
  if (state_ != State::Open) {
    set_err(err, "go batch prepared without being opened");
    return false;
  }
  std::string reason;
  if (!write_failure_.empty()) {
    return fail("go.bat not written: " + write_failure_, err);
  }
  std::string go;
  if (!read_fragment(*bat1_, &go, &reason) || !read_fragment(*bat2_, &go, &reason)) {
    return fail("go.bat not written: " + reason, err);
  }
  bat1_.reset();
  bat2_.reset();
  go += kGoEnd;
  pair_[0].bytes = dos_text(go);
  pair_[1].bytes = dos_text(four_go_);

  // The pair is made and put in place under the lock, so that two runs in one
  // working directory never leave one's go.bat beside the other's 4go.bat, and
  // what a killed run left can go.
  if (!lock_pair(&reason)) {
    return fail("go.bat not written: " + reason, err);
  }
  for (Batch& batch : pair_) {
    fs_.remove_stale_temporaries("", batch.name);
  }
  for (Batch& batch : pair_) {
    batch.file = fs_.create_replacement(batch.name, DeviceTarget::Replace, &reason);
    if (!batch.file || !batch.file->write(batch.bytes.data(), batch.bytes.size(), &reason)) {
      return fail(std::string(batch.name) + " not written: " + reason, err);
    }
  }
  state_ = State::Prepared;
  return true;
}

void GoBatchWriter::remove_unfitting(const Batch& batch) {
  std::string bytes;
  std::string reason;
  if (fs_.is_directory(batch.name)) {
    return;  // the reason it failed: nothing of ours stands there
  }
  const bool is_link = fs_.is_link(batch.name);
  if (!is_link && !fs_.is_plain_file(batch.name)) {
    return;  // nothing there (or what no run of ours made)
  }
  if (!is_link && fs_.file_size(batch.name) == batch.bytes.size() &&
      fs_.read_file(batch.name, &bytes, &reason) == ReadStatus::Ok && bytes == batch.bytes) {
    return;  // the old file is what this run wrote: it still fits
  }
  const std::string name(batch.name);
  if (fs_.remove(batch.name, &reason)) {
    note("the old " + name + " was removed: it does not fit the new tavxh.dat");
  } else {
    note("the old " + name + " does not fit the new tavxh.dat and could not be removed: " + reason);
  }
}

bool GoBatchWriter::finish(std::string* err) {
  if (state_ == State::Failed) {
    set_err(err, failure_);
    return false;
  }
  if (state_ != State::Prepared) {
    set_err(err, "go batch finished without being prepared");
    return false;
  }
  state_ = State::Finished;
  std::vector<std::string> failures;
  std::string reason;
  for (Batch& batch : pair_) {
    const bool was_link = fs_.is_link(batch.name);
    batch.placed = batch.file->commit(&reason);
    batch.file.reset();
    if (!batch.placed) {
      failures.push_back(std::string(batch.name) + " not written: " + reason);
    } else if (was_link) {
      note(DosFs::replaced_link_note(batch.name));
    }
  }
  if (!failures.empty()) {
    for (const Batch& batch : pair_) {
      if (!batch.placed) {
        remove_unfitting(batch);
      }
    }
  }
  lock_.reset();
  if (!failures.empty()) {
    set_err(err, join(failures));
    return false;
  }
  return true;
}

}  // namespace

void go_entry_lines(std::string_view line, std::uint32_t ref, GoEntryLines* out) {
  // The first word is the listing path; what follows its blanks starts at the
  // files directory and carries no line feed. A view into the line: the
  // directory is copied only into the lines that hold it.
  std::string_view files_dir;
  if (const std::size_t end = line.find_first_of(" \n"); end != std::string_view::npos) {
    files_dir = line.substr(end + 1);
    files_dir.remove_prefix(std::min(files_dir.size(), files_dir.find_first_not_of(' ')));
    files_dir = files_dir.substr(0, files_dir.find('\n'));
  }
  files_dir = files_dir.substr(0, files_dir.find("  "));
  if (!files_dir.empty() && files_dir.back() == ' ') {
    files_dir.remove_suffix(1);  // DOS ignores blanks at the end of a path
  }
  char digits[8];
  const std::string_view number(
      digits, static_cast<std::size_t>(
                  std::to_chars(digits, digits + sizeof digits, ref & 0xFFFFu).ptr - digits));

  // Each line is made anew in the blocks its string holds from the entry before.
  GoEntryLines& lines = *out;
  lines.four_go.clear();
  lines.left_out.clear();
  // "if %1 = N ", the head of the lines of both files.
  std::string dispatch = "if %1 = ";
  dispatch += number;
  dispatch += ' ';
  lines.bat1.assign(dispatch);
  lines.bat1 += "goto dir";
  lines.bat1 += number;
  lines.bat1 += '\n';
  lines.bat2.reserve(4 + number.size() + 1 + 3 + files_dir.size() + 15);
  lines.bat2.assign(":dir");
  lines.bat2 += number;
  lines.bat2 += '\n';
  if (files_dir.empty()) {
    // An unfilled slot: an empty drive line and a cd that changes nothing.
    lines.four_go.assign(dispatch);
    lines.four_go += "cdd \n";
    lines.bat2 += "\ncd \ngoto end\n\n";
    return;
  }
  // The target directory is spelled into 4go.bat's line, which go.bat's lines copy.
  LeftOut left_out;
  lines.four_go.reserve(dispatch.size() + 4 + files_dir.size() + 8);  // a few %% fit too
  lines.four_go.assign(dispatch);
  lines.four_go += "cdd ";
  const std::size_t target_at = lines.four_go.size();
  if (append_batch_directory(files_dir, &lines.four_go, &left_out) &&
      lines.four_go.size() > kLongestBatchLine) {
    left_out.why = LeftOut::Why::TooLong;
  }
  if (left_out.why != LeftOut::Why::Kept) {
    lines.four_go.clear();
    lines.bat2 += "goto end\n\n";
    write_left_out_hint(number, files_dir, left_out, &lines.left_out);
    return;
  }
  const std::string_view target = std::string_view(lines.four_go).substr(target_at);
  lines.bat2.append(target.substr(0, 2));
  lines.bat2 += "\ncd ";
  lines.bat2.append(target.substr(2));
  lines.bat2 += "\ngoto end\n\n";
  lines.four_go += '\n';
}

GoEntryLines go_entry_lines(std::string_view line, std::uint32_t ref) {
  GoEntryLines lines;
  go_entry_lines(line, ref, &lines);
  return lines;
}

std::unique_ptr<GoBatchSink> make_go_batch(const DosFs& fs, StopCheck stop) {
  return std::make_unique<GoBatchWriter>(fs, std::move(stop));
}

}  // namespace tav
