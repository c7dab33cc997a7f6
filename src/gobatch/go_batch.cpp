#include "gobatch/go_batch.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/dos_fs.h"
#include "support/strings.h"

namespace tav {
namespace {

constexpr std::string_view kBat1 = "bat1";
constexpr std::string_view kBat2 = "bat2";
constexpr std::string_view kFourGo = "4go.bat";
constexpr std::string_view kGo = "go.bat";
constexpr std::string_view kGoEnd = "\n:end\n";
// Piece size for reading the fragments back; a longer line comes in several
// pieces, which are copied in order, so nothing is cut.
constexpr std::size_t kFragmentPieceChars = 4096;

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

class GoBatchWriter : public GoBatchSink {
 public:
  explicit GoBatchWriter(const DosFs& fs) : fs_(fs) {}
  GoBatchWriter(const GoBatchWriter&) = delete;
  GoBatchWriter& operator=(const GoBatchWriter&) = delete;
  ~GoBatchWriter() override;

  bool open(std::string* err) override;
  void write_entry(std::string_view line, std::uint32_t ref) override;
  bool finish(std::string* err) override;
  std::vector<std::string> notes() const override { return notes_; }

 private:
  enum class State { NotOpen, Open, Failed, Finished };

  bool fail_open(std::string_view reason, std::string* err);
  void drop_fragments();
  // Appends the whole text of a fragment to *text. false: *failure says why.
  bool read_fragment(std::string_view name, std::string* text, std::string* failure) const;
  void note(const std::string& text) {
    if (!text.empty()) {
      notes_.push_back(text);
    }
  }

  DosFs fs_;
  State state_ = State::NotOpen;
  std::string open_failure_;
  std::optional<FileWriter> bat1_;
  std::optional<FileWriter> bat2_;
  // 4go.bat takes its place whole at the end, like go.bat; until then its lines
  // (one per listing) wait here.
  std::string four_go_;
  std::vector<std::string> notes_;
};

GoBatchWriter::~GoBatchWriter() {
  if (state_ == State::Open) {
    drop_fragments();  // the run ended early: the fragments were only for it
  }
}

void GoBatchWriter::drop_fragments() {
  std::string ignored;
  if (bat1_) {
    bat1_->close(&ignored);
    bat1_.reset();
    fs_.remove(kBat1);
  }
  if (bat2_) {
    bat2_->close(&ignored);
    bat2_.reset();
    fs_.remove(kBat2);
  }
}

bool GoBatchWriter::fail_open(std::string_view reason, std::string* err) {
  drop_fragments();
  state_ = State::Failed;
  open_failure_ = "go batch not written: " + std::string(reason);
  set_err(err, open_failure_);
  return false;
}

bool GoBatchWriter::open(std::string* err) {
  if (state_ != State::NotOpen) {
    set_err(err, "go batch opened twice");
    return false;
  }
  if (!fs_.has_working_directory()) {
    return fail_open("the working directory cannot be found (it may have been removed)", err);
  }
  for (std::string_view target : {kGo, kFourGo}) {
    fs_.remove_stale_temporaries("", target);  // left by a run that was killed
  }
  std::string reason;
  std::string link_note;
  bat1_ = fs_.create_new(kBat1, WriteMode::Text, &reason, &link_note);
  if (!bat1_) {
    return fail_open(reason, err);
  }
  note(link_note);
  link_note.clear();
  bat2_ = fs_.create_new(kBat2, WriteMode::Text, &reason, &link_note);
  if (!bat2_) {
    return fail_open(reason, err);
  }
  note(link_note);
  state_ = State::Open;
  return true;
}

void GoBatchWriter::write_entry(std::string_view line, std::uint32_t ref) {
  if (state_ != State::Open) {
    return;
  }
  // A write error is kept by the writer, which refuses every later write, and
  // shows at its close in finish().
  GoEntryLines lines = go_entry_lines(line, ref);
  bat1_->write(lines.bat1);
  four_go_ += lines.four_go;
  bat2_->write(lines.bat2);
}

bool GoBatchWriter::read_fragment(std::string_view name, std::string* text,
                                  std::string* failure) const {
  std::optional<TextReader> reader = fs_.open_text(name, failure);
  if (!reader) {
    return false;
  }
  std::string piece;
  while (reader->read_line(kFragmentPieceChars, &piece)) {
    *text += piece;
  }
  if (reader->failed()) {
    *failure = reader->error();
    return false;
  }
  return true;
}

bool GoBatchWriter::finish(std::string* err) {
  if (state_ == State::Failed) {
    set_err(err, open_failure_);
    return false;
  }
  if (state_ != State::Open) {
    set_err(err, "go batch finished without being opened");
    return false;
  }
  state_ = State::Finished;
  std::vector<std::string> failures;
  std::string reason;
  std::string link_note;

  bool fragments_ok = true;
  for (FileWriter* fragment : {&*bat1_, &*bat2_}) {
    if (!fragment->close(&reason)) {
      failures.push_back("go.bat not written: " + reason);
      fragments_ok = false;
    }
  }
  bat1_.reset();
  bat2_.reset();

  if (fragments_ok) {
    std::string go;
    if (read_fragment(kBat1, &go, &reason) && read_fragment(kBat2, &go, &reason)) {
      go += kGoEnd;
      if (fs_.write_file_atomic(kGo, go, WriteMode::Text, &reason, &link_note)) {
        note(link_note);
      } else {
        failures.push_back("go.bat not written: " + reason);
      }
    } else {
      failures.push_back("go.bat not written: " + reason);
    }
  }
  link_note.clear();
  if (fs_.write_file_atomic(kFourGo, four_go_, WriteMode::Text, &reason, &link_note)) {
    note(link_note);
  } else {
    failures.push_back("4go.bat not written: " + reason);
  }

  for (std::string_view fragment : {kBat1, kBat2}) {
    if (!fs_.remove(fragment, &reason)) {
      failures.push_back("temporary file not deleted: " + reason);
    }
  }
  if (!failures.empty()) {
    set_err(err, join(failures));
    return false;
  }
  return true;
}

}  // namespace

GoEntryLines go_entry_lines(std::string_view line, std::uint32_t ref) {
  // The first word is the listing path; what follows starts at the files
  // directory and carries no line feed.
  std::string target(line);
  std::string listing_path;
  str_split_word(target, &listing_path);
  str_cut_at(target, "  ");
  if (!target.empty()) {
    target.pop_back();
  }
  const std::string number = std::to_string(ref & 0xFFFFu);

  GoEntryLines lines;
  std::string dispatch = "if %1 = " + number + " goto dir" + number;
  lines.bat1 = dispatch + "\n";
  str_cut_at(dispatch, "goto");  // keeps the blank before it
  lines.four_go = dispatch + "cdd " + target + "\n";

  lines.bat2 = ":dir" + number + "\n";
  if (!target.empty()) {
    lines.bat2 += target.front();
    lines.bat2 += ':';
  }
  lines.bat2 += "\n";
  str_delete(target, 1, 2);  // the drive letter and its colon
  lines.bat2 += "cd " + target + "\n";
  lines.bat2 += "goto end\n\n";
  return lines;
}

std::unique_ptr<GoBatchSink> make_go_batch(const DosFs& fs) {
  return std::make_unique<GoBatchWriter>(fs);
}

}  // namespace tav
