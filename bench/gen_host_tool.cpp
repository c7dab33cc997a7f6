// Writes a large synthetic BBS host for timing the index run:
//
//   gen_host_tool OUT_DIR [--entries N] [--listings M] [--seed S]
//
// OUT_DIR/c is drive C:, the home directory is C:\BBS, and C:\BBS\tavxh.dat names
// M listings C:\BBS\LISTS\DIRnnnnn.LST holding N file entries between them (the
// sizes of the listings vary from a fifth to nearly twice the mean). The
// listings are shaped like real ones, DOS text (CR LF):
//
//   - a banner of heading lines and a column header, none of them entries;
//   - entry lines "NAME.EXT      12345  01-02-93  Description", names of 3 to 8
//     characters, now and then a name that runs on to the size column;
//   - about half the entries with one to three description lines continued on
//     lines indented by 31 blanks ("| more text"), as long descriptions are;
//   - every few hundred entries a section heading of ordinary words, a blank
//     line, or a line that marks a file as missing or deleted.
//
// The output is the same for the same parameters (fixed seed). The tool prints
// the environment with which tavindex runs on the host.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kWords[] = {
    "utility", "archive", "terminal", "program", "shareware", "version", "update",  "fast",
    "small",   "for",     "the",      "BBS",     "with",      "source",  "docs",    "games",
    "modem",   "viewer",  "editor",   "disk",    "memory",    "DOS",     "Windows", "fixes",
    "new",     "release", "graphics", "sound",   "driver",    "network", "mail",    "door",
};
constexpr const char* kExtensions[] = {"ZIP", "ARC", "LZH", "ARJ", "EXE", "TXT", "COM", "PAK"};

struct Generator {
  explicit Generator(std::uint32_t seed) : rng(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  std::string name() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(1, static_cast<char>('A' + pick(0, 25)));
    for (int n = pick(2, 7); n > 0; --n) {
      text += kChars[pick(0, 35)];
    }
    return text + "." + kExtensions[pick(0, 7)];
  }

  std::string words(std::size_t max_chars) {
    std::string text = kWords[pick(0, 31)];
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    for (;;) {
      std::string word = kWords[pick(0, 31)];
      if (text.size() + 1 + word.size() > max_chars) {
        return text;
      }
      text += " " + word;
    }
  }

  void entry(std::string& out) {
    std::string file = name();
    if (pick(0, 49) == 0) {
      file = file.substr(0, file.find('.')) + "LONGER.ZIP";  // runs into the size column
    }
    char line[160];
    std::snprintf(line, sizeof line, "%-12s %8d  %02d-%02d-%02d  %s\r\n", file.c_str(),
                  pick(100, 2000000), pick(1, 12), pick(1, 28), pick(85, 99),
                  words(static_cast<std::size_t>(pick(20, 45))).c_str());
    out += line;
    if (pick(0, 1) == 0) {
      for (int n = pick(1, 3); n > 0; --n) {
        out += std::string(31, ' ') + "| " + words(static_cast<std::size_t>(pick(20, 45))) + "\r\n";
      }
    }
  }

  void oddity(std::string& out) {
    switch (pick(0, 3)) {
      case 0:
        out += "\r\nNEW FILES FOR THIS MONTH\r\n\r\n";
        break;
      case 1:
        out += "\r\n";
        break;
      case 2:
        out += name() + "   ---- MISSING ----\r\n";
        break;
      default:
        out += name() + "   DELETED by the sysop\r\n";
        break;
    }
  }

  std::mt19937 rng;
};

std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.resize(width, ' ');
  }
  return text;
}

bool write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::cerr << "gen_host_tool: cannot write " << path << "\n";
    return false;
  }
  return true;
}

int usage() {
  std::cerr << "usage: gen_host_tool OUT_DIR [--entries N] [--listings M] [--seed S]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  const std::filesystem::path out_dir = argv[1];
  long long entries = 1000000;
  long long listings = 200;
  std::uint32_t seed = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const long long value = std::atoll(argv[i + 1]);
    if (option == "--entries" && value >= 0) {
      entries = value;
    } else if (option == "--listings" && value > 0) {
      listings = value;
    } else if (option == "--seed") {
      seed = static_cast<std::uint32_t>(value);
    } else {
      return usage();
    }
  }
  if ((argc - 2) % 2 != 0) {
    return usage();
  }

  const std::filesystem::path home = out_dir / "c" / "BBS";
  std::filesystem::create_directories(home / "LISTS");
  Generator gen(seed);

  // Shares of the entries: from a fifth to nearly twice the mean.
  std::vector<double> shares(static_cast<std::size_t>(listings));
  double total_share = 0;
  for (double& share : shares) {
    share = 0.2 + gen.pick(0, 1700) / 1000.0;
    total_share += share;
  }

  std::string list;
  std::string listing;
  long long written = 0;
  for (long long k = 0; k < listings; ++k) {
    long long count = k + 1 == listings ? entries - written
                                        : static_cast<long long>(entries * shares[k] / total_share);
    count = std::max(0LL, std::min(count, entries - written));
    written += count;

    char name[32];
    std::snprintf(name, sizeof name, "DIR%05lld.LST", k);
    const std::string title = gen.words(34);
    listing.clear();
    listing += std::string(70, '=') + "\r\n";
    listing += "   " + title + "\r\n";
    listing += std::string(70, '=') + "\r\n\r\n";
    listing += "Filename        Size    Date    Description\r\n";
    listing += "------------ -------- --------  " + std::string(38, '-') + "\r\n";
    for (long long e = 0; e < count; ++e) {
      gen.entry(listing);
      if (gen.pick(0, 299) == 0) {
        gen.oddity(listing);
      }
    }
    if (!write_bytes(home / "LISTS" / name, listing)) {
      return 1;
    }
    char files_dir[32];
    std::snprintf(files_dir, sizeof files_dir, "D:\\FILES\\D%05lld\\", k);
    list += pad(std::string("C:\\BBS\\LISTS\\") + name, 29) + pad(files_dir, 29) + pad(title, 34) +
            "\r\n";
  }
  if (!write_bytes(home / "tavxh.dat", list)) {
    return 1;
  }
  std::cout << "TAVDRIVE_C=" << std::filesystem::absolute(out_dir / "c").string()
            << " TAVDIR='C:\\BBS'\n";
  return 0;
}
