// Directory names that a shell would read as more than a directory, and
// control bytes: the go batch fuzz target found that such a name reached
// go.bat and 4go.bat as it stood. The writer now leaves such a listing out, or
// escapes the sign; each case holds whichever it does, as long as no line of
// either file carries the sign.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gobatch/go_batch.h"
#include "support/memory_disk.h"

namespace tav {
namespace {

// The bytes of `text` after each "if %1 = " that the writer puts itself.
std::string without_dispatch_percent(std::string text) {
  for (std::size_t at = text.find("if %1 = "); at != std::string::npos;
       at = text.find("if %1 = ", at)) {
    text.erase(at + 3, 2);
  }
  return text;
}

// No shell sign but the %1 of the dispatch lines; no control byte but the CR LF
// that ends each line.
void expect_plain(const std::string& name, const std::string& text) {
  const std::string rest = without_dispatch_percent(text);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    const bool line_end = (c == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n') ||
                          (c == '\n' && i > 0 && rest[i - 1] == '\r');
    EXPECT_TRUE(line_end || (c >= 0x20 && c != 0x7F && c != '&' && c != '|' && c != '<' &&
                             c != '>' && c != '%'))
        << name << " holds byte " << static_cast<int>(c) << " at " << i << ":\n"
        << text;
  }
}

TEST(GoBatchDirectorySigns, NoShellSignOrControlByteReachesTheBatchFiles) {
  const struct {
    const char* what;
    std::string files_dir;
  } cases[] = {
      {"an ampersand", "C:\\UP&DEL *.*\\"},
      {"a pipe", "C:\\UP|FORMAT\\"},
      {"a redirection in", "C:\\UP<CON\\"},
      {"a redirection out", "C:\\UP>NUL\\"},
      {"a percent sign", "C:\\100%PATH%\\"},
      {"a lone carriage return", std::string("C:\\UP\rDEL\\")},
      {"a Ctrl-Z", std::string("C:\\UP\x1A"
                               "X\\")},
      {"a NUL", std::string("C:\\UP\0X\\", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemoryHost host;
    const DosFs fs = host.fs();
    std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    go->write_entry("C:\\L\\1  C:\\FILES\\\n", 0);
    go->write_entry("C:\\L\\2  " + c.files_dir + "  listing two\n", 1);
    go->finish(&err);
    go.reset();
    expect_plain("go.bat", host.disk->get("/c/go.bat").value_or(""));
    expect_plain("4go.bat", host.disk->get("/c/4go.bat").value_or(""));
  }
}

}  // namespace
}  // namespace tav
