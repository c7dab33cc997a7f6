#include "find/listing_table.h"

#include "support/strings.h"

namespace tav {

ListingLine split_listing_line(std::string_view piece) {
  ListingLine line;
  line.path = std::string(piece);
  if (str_cut_at(line.path, "  ") == kNotCut) {
    return line;  // the whole piece, line feed and all, as the index run takes it
  }
  std::string_view rest = piece.substr(line.path.size());
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
  rest = rest.substr(0, rest.find("  "));
  line.files_dir = std::string(shown_text(rest));
  return line;
}

bool read_listing_table(const DosFs& fs, std::string_view list_path,
                        std::vector<ListingLine>* table, std::string* err) {
  table->clear();
  std::optional<TextReader> reader = fs.open_text(list_path, err);
  return reader && read_listing_table(*reader, table, err);
}

bool read_listing_table(TextReader& reader, std::vector<ListingLine>* table, std::string* err) {
  table->clear();
  std::string piece;
  while (reader.read_line(kDirListPieceChars, &piece)) {
    table->push_back(split_listing_line(piece));
  }
  if (reader.failed()) {
    if (err != nullptr) {
      *err = reader.error();
    }
    return false;
  }
  return true;
}

std::string_view shown_text(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace tav
