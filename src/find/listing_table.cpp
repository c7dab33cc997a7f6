#include "find/listing_table.h"

#include <utility>

namespace tav {

bool read_listing_table(const DosFs& fs, std::string_view list_path,
                        std::vector<ListingLine>* table, std::string* err) {
  table->clear();
  std::optional<TextReader> reader = fs.open_text(list_path, err);
  return reader && read_listing_table(*reader, table, err);
}

bool read_listing_table(TextReader& reader, std::vector<ListingLine>* table, std::string* err) {
  table->clear();
  // Room for the listings of most boards at once, rather than a copy of the
  // table at every doubling.
  table->reserve(16);
  DirListLine line;
  while (read_dir_list_line(reader, &line)) {
    table->push_back(ListingLine{std::move(line.path), std::move(line.files_dir)});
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
