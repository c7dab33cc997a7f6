/*
 * Prints matches as tab-separated lines or as JSON objects, one to a line, by two routes that
 * share one layout. print_found() builds a whole match from a FoundEntry. For a search,
 * listing_head() first builds the part that matches of one listing share, and print() then puts
 * that head before each entry. The head stops in the middle of a line or object, so it must come
 * from a printer of the same form. The methods only append to the caller's string and change
 * nothing in the printer.
 */
#include "find/match_printer.h"

#include <charconv>

#include "find/json_text.h"
#include "find/listing_table.h"

namespace tav {
namespace {

void append_number(std::uint64_t value, std::string* out) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. No NUL is
  // written, which is why the length comes from end.ptr.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, end.ptr);
}

}  // namespace

void MatchPrinter::print_found(const FoundEntry& entry, std::string* out) const {
  if (form_ == PrintForm::Lines) {
    *out += std::to_string(entry.listing);
    *out += '\t';
    append_shown(shown_text(entry.where->path), shown_, out);
    *out += '\t';
    append_shown(entry.where->files_dir, shown_, out);
    *out += '\t';
    append_shown(entry.line, shown_, out);
    *out += '\n';
    // Three tabs leave the first three fields empty, so the description text stays in the fourth
    // column.
    for (const std::string& line : entry.continuation) {
      *out += "\t\t\t";
      append_shown(line, shown_, out);
      *out += '\n';
    }
    return;
  }
  std::string json = "{\"ref\":";
  json += std::to_string(entry.listing);
  json += ",\"listing\":";
  append_json_string(shown_text(entry.where->path), &json);
  json += ",\"files\":";
  append_json_string(entry.where->files_dir, &json);
  json += ",\"position\":";
  json += std::to_string(entry.position);
  json += ",\"name\":";
  append_json_string(entry.file_name, &json);
  json += ",\"line\":";
  append_json_string(entry.line, &json);
  // An entry without description lines gets no "desc" key at all, rather than an empty array.
  if (!entry.continuation.empty()) {
    json += ",\"desc\":[";
    for (std::size_t i = 0; i < entry.continuation.size(); ++i) {
      json += i == 0 ? "" : ",";
      append_json_string(entry.continuation[i], &json);
    }
    json += ']';
  }
  json += "}\n";
  *out += shown_json(json, shown_);
}

void MatchPrinter::listing_head(std::uint32_t listing, const ListingLine& where,
                                std::string* head) const {
  if (form_ == PrintForm::Lines) {
    append_number(listing, head);
    *head += '\t';
    append_shown(shown_text(where.path), shown_, head);
    *head += '\t';
    append_shown(where.files_dir, shown_, head);
    *head += '\t';
    return;
  }
  std::string json = "{\"ref\":";
  append_number(listing, &json);
  json += ",\"listing\":";
  append_json_string(shown_text(where.path), &json);
  json += ",\"files\":";
  append_json_string(where.files_dir, &json);
  // The object stays open after this key: print_json_tail() goes on with the number itself.
  json += ",\"position\":";
  // The JSON text is whole characters up to here and from here on, so that
  // it shows in two pieces as it does whole.
  *head += shown_json(json, shown_);
}

void MatchPrinter::print(std::string_view head, const EntryView& entry, std::string* out) const {
  out->append(head);
  if (form_ == PrintForm::Json) {
    if (shown_ == ShownAs::Bytes) {
      print_json_tail(entry, out);
    } else {
      // The tail is converted on its own, because `out` already holds the head and perhaps earlier
      // matches in their shown form.
      std::string tail;
      print_json_tail(entry, &tail);
      *out += shown_json(tail, shown_);
    }
    return;
  }
  // The lines stand in entry.text with no separator, and ends[i] is where line i stops. With ends
  // {40, 65}, the entry line is bytes 0 to 39 and its description line the 25 bytes from 40.
  std::size_t begin = 0;
  for (std::size_t i = 0; i < entry.ends.size(); ++i) {
    if (i != 0) {
      out->append("\t\t\t");
    }
    append_shown(entry.text.substr(begin, entry.ends[i] - begin), shown_, out);
    out->push_back('\n');
    begin = entry.ends[i];
  }
}

// Needs at least one element in entry.ends, as ends[0] bounds the entry line.
void MatchPrinter::print_json_tail(const EntryView& entry, std::string* out) const {
  append_number(entry.position, out);
  // The name begins the line: one look at the line tells how much of both
  // goes into JSON as it is.
  const std::string_view line = entry.text.substr(0, entry.ends[0]);
  const std::size_t plain = json_plain_size(line);
  out->append(",\"name\":");
  append_json_string(line.substr(0, entry.name_size), out, plain);
  out->append(",\"line\":");
  append_json_string(line, out, plain);
  if (entry.ends.size() > 1) {
    out->append(",\"desc\":[");
    for (std::size_t i = 1; i < entry.ends.size(); ++i) {
      if (i != 1) {
        out->push_back(',');
      }
      // `plain` was measured on the entry line alone, so it is not passed for a description line.
      append_json_string(entry.text.substr(entry.ends[i - 1], entry.ends[i] - entry.ends[i - 1]),
                         out);
    }
    out->push_back(']');
  }
  out->append("}\n");
}

}  // namespace tav
