// tavfind while tavindex puts a new index and a new tavxh.dat in place. The run
// gives the old index the second name xh.bak (an empty file where it cannot),
// renames $$temp over xh.xdb, then tavxh.new over tavxh.dat, and takes xh.bak
// away. Here the test does those
// steps itself on a host in memory, between two steps of tavfind, so that each
// moment of them is met for certain. The two lists number the same listings
// the other way round: an index read with the other list finds no entry.

#include <gtest/gtest.h>

#include "find/find_fixture.h"
#include "find/find_in_memory.h"

namespace tav::test {
namespace {

const std::string kListingA = dos("ALPHA.ZIP       100  01-01-94  In A\n");
const std::string kListingB = dos("BETA.ZIP        200  01-01-94  In B\n");
const std::string kListA = dir_line("C:\\LISTS\\A.LST", "D:\\A\\", "A");
const std::string kListB = dir_line("C:\\LISTS\\B.LST", "D:\\B\\", "B");

constexpr std::int64_t kOldRun = 1700000000;
constexpr std::int64_t kNewRun = kOldRun + 3600;

class IndexPair : public ::testing::Test {
 public:
  void SetUp() override {
    find_.put("LISTS/A.LST", kListingA, kOldRun - 60);
    find_.put("LISTS/B.LST", kListingB, kOldRun - 60);
    // The old pair: A is listing 0, B listing 1.
    find_.put("BBS/tavxh.dat", dos(kListA + "\n" + kListB + "\n"), kOldRun - 30);
    find_.put("BBS/xh.xdb", index_bytes({{"ALPHA", 0, 0}, {"BETA", 1, 0}}), kOldRun);
  }

  MemoryDisk& disk() { return *find_.host.disk; }
  std::string at(const std::string& name) const { return find_.path("BBS/" + name); }

  // What tavindex has ready when it starts to put its files in place: the new
  // list (written before its scan) and the sorted index, stamped with the
  // scan's start.
  void stage_new_pair() {
    find_.put("BBS/tavxh.new", dos(kListB + "\n" + kListA + "\n"), kNewRun - 10);
    find_.put("BBS/$$temp", index_bytes({{"ALPHA", 1, 0}, {"BETA", 0, 0}}), kNewRun);
  }
  void give_old_index_second_name() { ASSERT_EQ(disk().link(at("xh.xdb"), at("xh.bak")), 0); }
  void rename_index() { ASSERT_EQ(disk().rename(at("$$temp"), at("xh.xdb")), 0); }
  void rename_list_and_finish() {
    ASSERT_EQ(disk().rename(at("tavxh.new"), at("tavxh.dat")), 0);
    ASSERT_EQ(disk().remove(at("xh.bak")), 0);
  }
  // The run up to the moment between its two renames.
  void place_up_to_the_list() {
    stage_new_pair();
    give_old_index_second_name();
    rename_index();
  }
  void place_all() {
    place_up_to_the_list();
    rename_list_and_finish();
  }

  FindInMemory find_;
};

const std::string kOldAnswer =
    "0\tC:\\LISTS\\A.LST\tD:\\A\\\tALPHA.ZIP       100  01-01-94  In A\n";
const std::string kNewAnswer =
    "1\tC:\\LISTS\\A.LST\tD:\\A\\\tALPHA.ZIP       100  01-01-94  In A\n";

TEST_F(IndexPair, AReaderSeesTheOldPairOrTheNewOneNeverOneOfEach) {
  struct Case {
    const char* what;
    std::function<void(IndexPair*)> before;    // what the run has done when tavfind starts
    std::string opened;                        // the file after whose open the run goes on
    std::function<void(IndexPair*)> then;      // what it does then
    std::function<void(IndexPair*)> at_pause;  // what it does while tavfind waits
    std::string answer;
    int pauses;
  } cases[] = {
      {"no run", nullptr, "", nullptr, nullptr, kOldAnswer, 0},
      {"the run puts both files in place right after the old index is opened", nullptr,
       "BBS/xh.xdb", &IndexPair::place_all, nullptr, kNewAnswer, 1},
      {"the run puts both in place right after the old list is opened", nullptr, "BBS/tavxh.dat",
       &IndexPair::place_all, nullptr, kNewAnswer, 1},
      {"the run renames its index right after the old list is opened", nullptr, "BBS/tavxh.dat",
       &IndexPair::place_up_to_the_list, &IndexPair::rename_list_and_finish, kNewAnswer, 1},
      {"tavfind starts between the two renames, the run ends while it waits",
       &IndexPair::place_up_to_the_list, "", nullptr, &IndexPair::rename_list_and_finish,
       kNewAnswer, 1},
      {"tavfind starts between the two renames; the list follows once it has opened the old one",
       &IndexPair::place_up_to_the_list, "BBS/tavxh.dat", &IndexPair::rename_list_and_finish,
       nullptr, kNewAnswer, 1},
      {"tavfind starts between the two renames on a file system without hard links, where "
       "an empty file stands for the second name",
       [](IndexPair* t) {
         t->stage_new_pair();
         t->find_.put("BBS/xh.bak", "", kNewRun);
         t->rename_index();
       },
       "", nullptr, &IndexPair::rename_list_and_finish, kNewAnswer, 1},
      {"the run has given the old index its second name, and renamed nothing yet",
       [](IndexPair* t) {
         t->stage_new_pair();
         t->give_old_index_second_name();
       },
       "", nullptr, nullptr, kOldAnswer, 0},
      {"a new list that a killed run left, without the second name", &IndexPair::stage_new_pair, "",
       nullptr, nullptr, kOldAnswer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const char* left : {"xh.bak", "tavxh.new", "$$temp"}) {
      disk().remove(at(left));
    }
    if (c.before) {
      c.before(this);
    }
    if (c.then) {
      disk().when_opened(find_.path(c.opened), [this, &c] { c.then(this); });
    }
    const FindOutcome found =
        find_.find({"ALPHA.ZIP"}, ShownAs::Bytes, ShownAs::Bytes, [this, &c](int) {
          if (c.at_pause) {
            c.at_pause(this);
          }
        });
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.exit, FindExit::Found);
    EXPECT_EQ(found.out, c.answer);
    EXPECT_EQ(found.pauses, c.pauses);
  }
}

TEST_F(IndexPair, ARunKilledBetweenItsRenamesFailsTheReaderWithoutAWrongAnswer) {
  place_up_to_the_list();
  const FindOutcome found = find_.find({"ALPHA.ZIP"});
  EXPECT_EQ(found.exit, FindExit::Failed);
  EXPECT_EQ(found.out, "");
  EXPECT_EQ(found.err,
            "tavfind: C:\\BBS\\xh.xdb and C:\\BBS\\tavxh.dat are being replaced and did not "
            "settle: try again (should no tavindex run, one that was killed left them so; "
            "tavindex /F builds them anew)\n");
  EXPECT_EQ(found.pauses, 7);
}

TEST_F(IndexPair, TheIndexAndTheListAreClosedBeforeAListingIsRead) {
  std::size_t index_readers = 99;
  std::size_t list_readers = 99;
  disk().when_opened(find_.path("LISTS/A.LST"), [&] {
    index_readers = disk().open_readers(at("xh.xdb"));
    list_readers = disk().open_readers(at("tavxh.dat"));
  });
  const FindOutcome found = find_.find({"ALPHA.ZIP"});
  EXPECT_EQ(found.out, kOldAnswer);
  EXPECT_EQ(index_readers, 0u);
  EXPECT_EQ(list_readers, 0u);
}

}  // namespace
}  // namespace tav::test
