#include "find/find_engine.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "dos/text_pieces.h"
#include "find/listing_file.h"
#include "index/listing_scan.h"

namespace tav {
namespace {

constexpr std::uint64_t kWrap = 65536;           // what ref and offset keep: 16 bits
constexpr std::uint64_t kChunkRecords = 4096;    // records read at a time
constexpr std::size_t kOpenListings = 256;       // listings kept open at once
constexpr std::size_t kStopCheckRecords = 4096;  // records between looks at the stop check
// A listing larger than one wrap is read whole, once, when more records than
// this may point into it: a record probes every wrap of its offset, one block
// read each, so from here on one read of the listing costs less.
constexpr std::size_t kProbedRecords = 16;
// The listings read whole are held in memory, up to this many bytes in all, so
// that their matches' lines cost no read.
constexpr std::uint64_t kHeldBytes = 256 * 1024 * 1024;

// The file entries of one listing as the index run reads them, each with the
// name field of its record and the file name of its line; sorted by that name
// field, then by the low 16 bits of the position, then by position.
class EntryTable {
 public:
  struct Entry {
    std::uint64_t name;  // the name field, its bytes as one big-endian number
    std::uint64_t position;
    std::uint32_t file_name_at;  // in file_names_
    std::uint32_t file_name_size;
  };

  // Reads the listing from its start; false when it cannot be read so, or is
  // not the file `opened` (it was replaced since): the caller probes instead,
  // and the probes meet and tell what is wrong.
  bool build(const DosFs& fs, std::string_view path, const PathInfo& opened) {
    std::optional<TextReader> reader = fs.open_text(path, nullptr);
    if (!reader || !reader->reads_at_offsets()) {
      return false;
    }
    const PathInfo& info = reader->info();
    if (info.volume != opened.volume || info.file_id != opened.file_id ||
        info.size != opened.size || info.mtime_seconds != opened.mtime_seconds) {
      return false;
    }
    reader->for_each_piece(kListingPieceChars, [&](std::string_view piece, std::uint64_t at) {
      if (const std::optional<std::array<char, kNameWidth>> name = piece_record_name(piece)) {
        const std::string_view file_name = entry_file_name(piece);
        entries_.push_back(Entry{key_of(*name), at, static_cast<std::uint32_t>(file_names_.size()),
                                 static_cast<std::uint32_t>(file_name.size())});
        file_names_.append(file_name);
      }
      return true;
    });
    if (reader->failed() || file_names_.size() > UINT32_MAX) {
      return false;
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return std::make_tuple(a.name, a.position % kWrap, a.position) <
             std::make_tuple(b.name, b.position % kWrap, b.position);
    });
    return true;
  }

  // The entries whose record would hold `name` and `offset`, by position.
  std::pair<const Entry*, const Entry*> find(const std::array<char, kNameWidth>& name,
                                             std::uint16_t offset) const {
    const std::pair<std::uint64_t, std::uint64_t> wanted{key_of(name), offset};
    const auto before = [](const Entry& e, const std::pair<std::uint64_t, std::uint64_t>& w) {
      return std::make_pair(e.name, e.position % kWrap) < w;
    };
    const auto after = [](const std::pair<std::uint64_t, std::uint64_t>& w, const Entry& e) {
      return w < std::make_pair(e.name, e.position % kWrap);
    };
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), wanted, before);
    const auto last = std::upper_bound(first, entries_.end(), wanted, after);
    return {entries_.data() + (first - entries_.begin()),
            entries_.data() + (last - entries_.begin())};
  }

  // The file name of the line of `entry`: what entry_file_name gives of its piece.
  std::string_view file_name(const Entry& entry) const {
    return std::string_view(file_names_).substr(entry.file_name_at, entry.file_name_size);
  }

 private:
  static std::uint64_t key_of(const std::array<char, kNameWidth>& name) {
    static_assert(kNameWidth <= sizeof(std::uint64_t));
    std::uint64_t key = 0;
    for (char c : name) {
      key = key << 8 | static_cast<unsigned char>(c);
    }
    return key;
  }

  std::vector<Entry> entries_;
  std::string file_names_;
};

// The listings of one query, opened on first use and kept open (the least
// recently used closed beyond kOpenListings). A listing that does not open is
// reported once.
class ListingCache {
 public:
  ListingCache(const FindQuery& query, FindSink& sink, FindCounts* counts)
      : query_(query), sink_(sink), counts_(counts) {}

  // nullptr when the listing does not open, or did not read.
  ListingFile* get(std::uint32_t listing) {
    if (failed_.count(listing) != 0) {
      return nullptr;
    }
    auto found = open_.find(listing);
    if (found != open_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return check(listing, &found->second->second);
    }
    std::string err;
    std::optional<ListingFile> file =
        ListingFile::open(query_.fs, query_.listings[listing].path, &err);
    if (!file) {
      fail(listing, err);
      return nullptr;
    }
    if (open_.size() == kOpenListings) {
      held_bytes_ -= order_.back().second.held_bytes();
      open_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(listing, std::move(*file));
    open_[listing] = order_.begin();
    return &order_.front().second;
  }

  // The entry table of a listing that opened as `file`, read on first use and
  // kept for the query; nullptr when the listing is not read whole.
  const EntryTable* table(std::uint32_t listing, ListingFile* file) {
    auto found = tables_.find(listing);
    if (found == tables_.end()) {
      auto table = std::make_unique<EntryTable>();
      if (!table->build(query_.fs, query_.listings[listing].path, file->info())) {
        table.reset();
      }
      found = tables_.emplace(listing, std::move(table)).first;
    }
    if (found->second != nullptr && file->held_bytes() == 0 &&
        held_bytes_ + file->size() <= kHeldBytes && file->hold_whole()) {
      held_bytes_ += file->held_bytes();
    }
    return found->second.get();
  }

  // Reports a listing whose read failed and forgets it.
  ListingFile* check(std::uint32_t listing, ListingFile* file) {
    if (!file->failed()) {
      return file;
    }
    fail(listing, file->error());
    held_bytes_ -= file->held_bytes();
    auto at = open_.find(listing);
    order_.erase(at->second);
    open_.erase(at);
    return nullptr;
  }

 private:
  void fail(std::uint32_t listing, const std::string& why) {
    failed_.insert(listing);
    ++counts_->listing_errors;
    sink_.problem("listing " + std::to_string(listing) + ": " + why);
  }

  const FindQuery& query_;
  FindSink& sink_;
  FindCounts* counts_;
  using Entry = std::pair<std::uint32_t, ListingFile>;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> open_;
  std::set<std::uint32_t> failed_;
  std::unordered_map<std::uint32_t, std::unique_ptr<EntryTable>> tables_;
  std::uint64_t held_bytes_ = 0;
};

struct Hit {
  std::uint32_t listing = 0;
  std::uint64_t position = 0;
  std::string piece;            // the piece at `position`, when it was read
  std::string_view table_name;  // or its file name, as a listing's entry table holds it

  std::string_view file_name() const {
    return table_name.data() != nullptr ? table_name : entry_file_name(piece);
  }
};

// The entry lines of one run of identical records, found one by one.
class RunResolver {
 public:
  // `probes` counts the candidates of each record ref: how many records may
  // point into the listings of that number.
  explicit RunResolver(const std::vector<std::size_t>& probes) : probes_(probes) {}

  void start(const IndexRecord& record) {
    record_ = record;
    hits_.clear();
    listing_step_ = 0;
    position_step_ = 0;
    exhausted_ = false;
    has_listing_line_ = false;
    opened_listing_ = false;
  }

  // The n-th entry line of the run (from 0), or nullptr when there is none.
  const Hit* nth(std::size_t n, const FindQuery& query, ListingCache& cache) {
    while (hits_.size() <= n && !exhausted_) {
      advance(query, cache);
    }
    return n < hits_.size() ? &hits_[n] : nullptr;
  }

  // Whether tavxh.dat has any line whose number the record's ref stands for.
  bool has_listing_line() const { return has_listing_line_; }
  // Whether any of those listings opened (and so was looked at).
  bool opened_listing() const { return opened_listing_; }

 private:
  void advance(const FindQuery& query, ListingCache& cache) {
    const std::uint64_t listing = record_.ref + listing_step_ * kWrap;
    if (listing >= query.listings.size()) {
      exhausted_ = true;
      return;
    }
    has_listing_line_ = true;
    ListingFile* file = cache.get(static_cast<std::uint32_t>(listing));
    const std::uint64_t position = record_.offset + position_step_ * kWrap;
    opened_listing_ = opened_listing_ || file != nullptr;
    if (file == nullptr || position >= file->size()) {
      ++listing_step_;
      position_step_ = 0;
      return;
    }
    if (position_step_ == 0 && file->size() > kWrap && probes_[record_.ref] > kProbedRecords) {
      if (const EntryTable* table = cache.table(static_cast<std::uint32_t>(listing), file)) {
        const auto [first, last] = table->find(record_.name, record_.offset);
        for (const EntryTable::Entry* e = first; e != last; ++e) {
          // What is matched of the piece is its file name, which the table holds.
          hits_.push_back(
              Hit{static_cast<std::uint32_t>(listing), e->position, {}, table->file_name(*e)});
        }
        if (cache.check(static_cast<std::uint32_t>(listing), file) == nullptr) {
          hits_.resize(hits_.size() - static_cast<std::size_t>(last - first));
        }
        ++listing_step_;
        return;
      }
    }
    ++position_step_;
    if (!file->is_piece_start(position)) {
      cache.check(static_cast<std::uint32_t>(listing), file);
      return;
    }
    std::string piece = file->piece_at(position);
    if (piece_gives_name(piece, record_.name)) {
      hits_.push_back(Hit{static_cast<std::uint32_t>(listing), position, std::move(piece), {}});
    }
  }

  const std::vector<std::size_t>& probes_;
  IndexRecord record_;
  std::vector<Hit> hits_;
  std::uint64_t listing_step_ = 0;
  std::uint64_t position_step_ = 0;
  bool exhausted_ = false;
  bool has_listing_line_ = false;
  bool opened_listing_ = false;
};

struct Span {
  RecordRange range;
  std::size_t pattern = 0;
};

std::string record_text(const IndexRecord& record) {
  return "the entry " + record.trimmed_name() + " (listing " + std::to_string(record.ref) +
         ", offset " + std::to_string(record.offset) + ")";
}

}  // namespace

bool is_continuation_line(std::string_view line) {
  if (line.empty() || std::string_view(" \t|+").find(line[0]) == std::string_view::npos) {
    return false;
  }
  return line.find_first_not_of(" \t") != std::string_view::npos;
}

bool read_candidates(const IndexFile& index, const std::vector<NamePattern>& patterns,
                     Candidates* out, std::string* err) {
  out->records.clear();
  out->pattern_sets.clear();
  // Where each pattern's candidates lie.
  std::vector<Span> spans;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const IndexLookup lookup = index_lookup(patterns[i]);
    if (lookup.scan_all) {
      spans.push_back(Span{RecordRange{0, index.record_count()}, i});
    }
    for (const std::string& prefix : lookup.prefixes) {
      Span span{RecordRange{}, i};
      if (!index.prefix_range(prefix, &span.range, err)) {
        return false;
      }
      if (span.range.begin < span.range.end) {
        spans.push_back(span);
      }
    }
  }
  // The stretches between all range ends, in index order, each with the patterns
  // that cover it: every record is looked at once.
  std::vector<std::uint64_t> cuts;
  for (const Span& span : spans) {
    cuts.push_back(span.range.begin);
    cuts.push_back(span.range.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::string chunk;
  std::vector<std::size_t> active;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::uint64_t begin = cuts[c];
    const std::uint64_t end = cuts[c + 1];
    active.clear();
    for (const Span& span : spans) {
      if (span.range.begin <= begin && end <= span.range.end &&
          std::find(active.begin(), active.end(), span.pattern) == active.end()) {
        active.push_back(span.pattern);
      }
    }
    if (active.empty()) {
      continue;
    }
    const auto covered = static_cast<std::uint32_t>(out->pattern_sets.size());
    out->pattern_sets.push_back(active);
    for (std::uint64_t first = begin; first < end; first += kChunkRecords) {
      const std::uint64_t n = std::min(kChunkRecords, end - first);
      if (!index.read_records(first, n, &chunk, err)) {
        return false;
      }
      for (std::uint64_t k = 0; k < n; ++k) {
        Candidate candidate{{}, first + k, covered};
        std::memcpy(candidate.bytes.data(), chunk.data() + k * kRecordSize, kRecordSize);
        const IndexRecord record = decode_record(candidate.bytes);
        const bool may_match = std::any_of(active.begin(), active.end(), [&](std::size_t p) {
          return name_field_may_match(patterns[p], record.name);
        });
        if (may_match) {
          out->records.push_back(candidate);
        }
      }
    }
  }
  return true;
}

bool find_entries(const FindQuery& query, FindSink& sink, FindCounts* counts, std::string* err) {
  ListingCache cache(query, sink, counts);
  std::vector<std::size_t> probes(kWrap);
  for (const Candidate& candidate : query.candidates.records) {
    ++probes[decode_record(candidate.bytes).ref];
  }
  RunResolver resolver(probes);
  const bool wants_entries = sink.wants_entries();
  const Candidate* previous = nullptr;  // to find runs of identical records
  std::size_t run_index = 0;
  FoundEntry entry;

  std::size_t looked_at = 0;
  for (const Candidate& candidate : query.candidates.records) {
    if (++looked_at % kStopCheckRecords == 0 && query.stop && query.stop()) {
      return true;
    }
    const IndexRecord record = decode_record(candidate.bytes);
    // Identical records stand side by side: the same bytes at the next place.
    if (previous != nullptr && candidate.at == previous->at + 1 &&
        candidate.bytes == previous->bytes) {
      ++run_index;
    } else {
      run_index = 0;
      resolver.start(record);
    }
    previous = &candidate;
    const std::vector<std::size_t>& active = query.candidates.pattern_sets[candidate.covered];

    const Hit* hit = resolver.nth(run_index, query, cache);
    if (hit == nullptr) {
      if (!resolver.has_listing_line()) {
        *err = std::string(query.list_path) + " has no line for listing " +
               std::to_string(record.ref) + " of the index: the two do not fit together";
        return false;
      }
      if (resolver.opened_listing()) {
        ++counts->gone;
        sink.problem(std::string(shown_text(query.listings[record.ref].path)) + ": " +
                     record_text(record) +
                     " is gone: the listing has changed since the index was built");
      }
      continue;
    }
    const std::string_view file_name = hit->file_name();
    const bool matches = std::any_of(active.begin(), active.end(), [&](std::size_t p) {
      return matches_file_name(query.patterns[p], file_name);
    });
    if (!matches) {
      continue;
    }
    ListingFile* file = cache.get(hit->listing);
    if (file == nullptr) {
      continue;
    }
    if (!wants_entries) {
      // Only counted: the line is not read, and the match stands by its name.
      if (cache.check(hit->listing, file) != nullptr) {
        ++counts->matches;
      }
      continue;
    }
    entry.listing = hit->listing;
    entry.where = &query.listings[hit->listing];
    entry.position = hit->position;
    entry.file_name = file_name;
    entry.continuation.clear();
    std::uint64_t next = 0;
    file->line_at(hit->position, &entry.line, &next);
    if (query.description == ShowDescription::Yes) {
      std::string line;
      std::uint64_t after = 0;
      while (file->line_at(next, &line, &after) && is_continuation_line(line)) {
        entry.continuation.push_back(line);
        next = after;
      }
    }
    if (cache.check(hit->listing, file) == nullptr) {
      continue;
    }
    ++counts->matches;
    if (!sink.found(entry)) {
      return true;
    }
  }
  return true;
}

}  // namespace tav
