/*
 * Tests the corvel state store. It covers how a record becomes compact JSON text with all twelve
 * members in a fixed order and back, and how loading falls back to a default record as a whole. It
 * also covers file transactions with partial or cut files, failed writes, a missing folder and the
 * lock file beside the state file. To reach other processes, the test program starts itself again
 * through child_process, with a gtest filter and environment variables naming the files. The
 * worker tests skip when those variables are absent.
 */
#include "corvel/store.hpp"
#include "base/platform/native_file.hpp"
#include "base/utf8.hpp"
#include "corvel_test_support.hpp"
#include "platform/system_facts.hpp"

namespace {

using corvel::store;
using corvel::store_data;
using namespace corvel_test;
using ordered = nlohmann::ordered_json;

// The twelve member names in the order the writer emits them.
constexpr const char* all_members[] = {
  "last_update_check_ts",     "update_available_version",         "update_url",
  "update_changelog",         "update_setup_url",                 "update_setup_sha256",
  "feedback_pending_threads", "feedback_seen_reply_ids",          "feedback_reply_show_counts",
  "feedback_announcements",   "feedback_seen_announcement_ids",   "feedback_announcement_show_counts",
};

std::vector<std::string> member_names(const std::string& text)
{
  std::vector<std::string> names;
  auto object = ordered::parse(text);
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// Every member is set, with values that exercise escaping (an apostrophe, a newline, non-ASCII
// text) and the largest 32-bit show count, which the round trip must keep.
store_data full_record()
{
  store_data data;
  data.last_update_check_ts = 1'700'000'000;
  data.update_available_version = "1.0.10";
  data.update_url = "https://velmaris.example/it's";
  data.update_changelog = "修复\n若干问题";
  data.update_setup_url = "https://dl.example/download/velmaris-setup-1.0.10.exe";
  data.update_setup_sha256 = std::string(64, 'a');
  data.feedback_pending_threads = {ordered::parse(R"({"id":"t1","replies":[{"id":"r1","show_count":3}],"z":1,"a":2})")};
  data.feedback_seen_reply_ids = {"r0"};
  data.feedback_reply_show_counts = {{"r1", 2}, {"r2", 4294967295u}};
  data.feedback_announcements = {ordered::parse(R"({"id":"a1","show_once":false})")};
  data.feedback_seen_announcement_ids = {"a0"};
  data.feedback_announcement_show_counts = {{"a1", 1}};
  return data;
}

TEST(CorvelStore, WritesAllTwelveMembersInOrderCompactly)
{
  auto text = corvel::store_to_json_text(full_record());
  EXPECT_EQ(member_names(text), std::vector<std::string>(std::begin(all_members), std::end(all_members)));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(corvel::store_from_json_text(text), full_record());
  // Objects from the server keep their member order.
  EXPECT_NE(text.find(R"({"id":"t1","replies":[{"id":"r1","show_count":3}],"z":1,"a":2})"), std::string::npos);
}

TEST(CorvelStore, LoadsLenientlyAndFallsBackToDefaultsAsAWhole)
{
  struct row {
    std::string text;
    bool defaults;
  };
  auto good = corvel::store_to_json_text(full_record());
  // A member of the wrong type, a value out of range (negative, fractional, 4294967296 or more),
  // invalid UTF-8 or bytes after the object discard the whole record, not just that member. A
  // record with only some valid members loads them.
  const std::vector<row> rows{
    {good, false},
    {good + "\n  ", false},                                   // trailing white space is fine
    {R"({"last_update_check_ts":100,"unknown":[1,2]})", false}, // unknown members are ignored
    {good.substr(0, good.size() / 2), true},                  // cut in the middle
    {good + "x", true},                                       // bytes after the object
    {good + "{}", true},
    {"", true},
    {"[]", true},
    {"null", true},
    {R"({"last_update_check_ts":"100"})", true},
    {R"({"last_update_check_ts":-1})", true},
    {R"({"last_update_check_ts":1.5})", true},
    {R"({"update_url":null})", true},
    {R"({"feedback_seen_reply_ids":["a",1]})", true},
    {R"({"feedback_reply_show_counts":{"a":4294967296}})", true},
    {R"({"feedback_reply_show_counts":{"a":-1}})", true},
    {R"({"feedback_pending_threads":{}})", true},
    {"{\"update_url\":\"\xff\"}", true}, // not UTF-8
  };
  for (const auto& [text, defaults] : rows) {
    SCOPED_TRACE(text.substr(0, 80));
    auto loaded = corvel::store_from_json_text(text);
    EXPECT_EQ(loaded == store_data{}, defaults);
  }
}

TEST(CorvelStore, PartialFileLoadsItsValueAndTheNextTransactionWritesEveryMember)
{
  temp_folder folder;
  auto path = folder.path() / "corvel-state.json";
  // A file with only one member, so the rest take defaults on load.
  write_file(path, R"({"last_update_check_ts":100})");
  store state(path);
  auto loaded = state.load();
  EXPECT_EQ(loaded.last_update_check_ts, 100u);
  EXPECT_TRUE(loaded.update_available_version.empty());
  EXPECT_TRUE(loaded.feedback_pending_threads.empty());

  // The transaction writes the whole record, so the file then holds all twelve members, and the
  // lock file beside it is created empty.
  state.update([](store_data& data) { data.feedback_seen_reply_ids.push_back("r1"); });
  auto text = read_file(path);
  EXPECT_EQ(member_names(text), std::vector<std::string>(std::begin(all_members), std::end(all_members)));
  EXPECT_EQ(state.load().last_update_check_ts, 100u);
  EXPECT_EQ(state.load().feedback_seen_reply_ids, std::vector<std::string>{"r1"});
  EXPECT_TRUE(fs::exists(folder.path() / "corvel-state.json.lock"));
  EXPECT_EQ(fs::file_size(folder.path() / "corvel-state.json.lock"), 0u);
  EXPECT_EQ(state.last_lock_outcome(), store::lock_outcome::taken);
}

TEST(CorvelStore, CutFileLoadsAsDefaultsIsKeptAsideAndIsReplacedByACompleteOne)
{
  temp_folder folder;
  auto path = folder.path() / "corvel-state.json";
  auto good = corvel::store_to_json_text(full_record());
  // The first 40 bytes of a full record, which do not parse.
  write_file(path, good.substr(0, 40));
  store state(path);
  EXPECT_EQ(state.load(), store_data{});
  state.update([](store_data& data) { data.update_available_version = "1.0.10"; });
  store_data expected;
  expected.update_available_version = "1.0.10";
  EXPECT_EQ(corvel::store_from_json_text(read_file(path)), expected);
  EXPECT_EQ(member_names(read_file(path)).size(), 12u);
  // The cut file was kept aside before the defaults replaced it.
  std::vector<std::string> kept;
  // Only the kept file's name prefix is checked, and its content must match the cut bytes exactly.
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().filename().string().starts_with("corvel-state.json.corrupt-")) kept.push_back(read_file(entry.path()));
  EXPECT_EQ(kept, std::vector<std::string>{good.substr(0, 40)});
}

TEST(CorvelStore, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
  temp_folder folder;
  auto path = folder.path() / "corvel-state.json";
  store state(path);
  state.update([](store_data& data) { data.update_url = "kept"; });
  // A folder where the temporary file of the next transaction would go makes the write fail.
  auto next_temp = folder.path() / ("corvel-state.json.tmp-" + std::to_string(velmaris::current_process_id()) + "-1");
  // After one transaction the next temporary name ends in -1. A folder there makes that write
  // fail, and the update is dropped without touching the state file.
  fs::create_directory(next_temp);
  state.update([](store_data& data) { data.update_url = "lost"; });
  EXPECT_EQ(state.load().update_url, "kept");
  fs::remove(next_temp);
  // Once the folder is gone, transactions write again, and the value from before the failure is
  // still there.
  state.update([](store_data& data) { data.update_changelog = "third"; });
  EXPECT_EQ(state.load().update_url, "kept");
  EXPECT_EQ(state.load().update_changelog, "third");
  // No temporary file remains, including the one from the failed write.
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(CorvelStore, WithoutItsFolderATransactionRunsWithoutTheFileLockAndCreatesTheFolder)
{
  temp_folder folder;
  // The folder does not exist yet, so the lock file cannot be opened. The transaction still
  // writes, and the outcome is unavailable.
  store state(folder.path() / "missing" / "corvel-state.json");
  state.update([](store_data& data) { data.update_url = "written"; });
  EXPECT_EQ(state.last_lock_outcome(), store::lock_outcome::unavailable);
  EXPECT_EQ(state.load().update_url, "written");
}

// ---- other processes: this test program run again as a worker ----

std::string self_program() { return velmaris::utf8_of(velmaris::platform::executable_path().value()); }

// Worker: appends CORVEL_WORKER_COUNT ids named <tag>-<n> to the seen reply
// ids, one transaction each, as an acknowledging instance would.
TEST(CorvelStoreWorker, Acknowledge)
{
  // Only TwoProcessesAcknowledgingAtOnceAreBothRecorded sets these variables, with the state path,
  // tag and count.
  const char* path = std::getenv("CORVEL_WORKER_STATE");
  if (!path) GTEST_SKIP() << "runs only as a worker of another test";
  std::string tag = std::getenv("CORVEL_WORKER_TAG");
  int count = std::atoi(std::getenv("CORVEL_WORKER_COUNT"));
  store state(velmaris::path_from_utf8(path));
  // Start together with the other worker: when the input closes.
  std::string go;
  // At end of input getline returns with nothing read.
  std::getline(std::cin, go);
  for (int i = 0; i < count; ++i)
    state.update([&](store_data& data) {
      // Each transaction adds one id and one to this tag's count, so a lost update would leave the
      // count below CORVEL_WORKER_COUNT.
      data.feedback_seen_announcement_ids.push_back(tag + "-" + std::to_string(i));
      ++data.feedback_announcement_show_counts[tag];
    });
}

// Worker: holds the lock file until its input closes.
TEST(CorvelStoreWorker, HoldLock)
{
  const char* path = std::getenv("CORVEL_WORKER_LOCK");
  if (!path) GTEST_SKIP() << "runs only as a worker of another test";
  // The lock stays held until this process exits after its input closes.
  auto file = velmaris::native_file::open(velmaris::path_from_utf8(path), velmaris::native_file::mode::lock);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->try_lock());
  // std::endl flushes, so the parent sees the line while the lock is held.
  std::cout << "locked" << std::endl;
  std::string line;
  std::getline(std::cin, line);
}

TEST(CorvelStore, TwoProcessesAcknowledgingAtOnceAreBothRecorded)
{
  temp_folder folder;
  auto path = folder.path() / "corvel-state.json";
  constexpr int per_worker = 40;
  // Each worker is this program filtered to the Acknowledge test, with the state path, tag and
  // count passed through the environment.
  auto worker = [&](const std::string& tag) {
    return std::make_unique<child_process>(
      std::vector<std::string>{self_program(), "--gtest_filter=CorvelStoreWorker.Acknowledge"},
      std::vector<std::string>{"CORVEL_WORKER_STATE=" + velmaris::utf8_of(path), "CORVEL_WORKER_TAG=" + tag,
                               "CORVEL_WORKER_COUNT=" + std::to_string(per_worker)});
  };
  auto first = worker("first");
  auto second = worker("second");
  first->close_input(); // the go signal: both start at once
  second->close_input();
  // A nonzero status means the worker's test failed, and -1 means it did not exit normally.
  ASSERT_EQ(first->wait(), 0);
  ASSERT_EQ(second->wait(), 0);

  auto data = store(path).load();
  // With 40 transactions per worker, 80 ids and 40 for each tag show that neither process
  // overwrote the other's transaction.
  EXPECT_EQ(data.feedback_seen_announcement_ids.size(), 2u * per_worker);
  EXPECT_EQ(data.feedback_announcement_show_counts["first"], static_cast<std::uint32_t>(per_worker));
  EXPECT_EQ(data.feedback_announcement_show_counts["second"], static_cast<std::uint32_t>(per_worker));
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(CorvelStore, TwoStoresOfOneProcessExcludeEachOtherThroughTheFileLock)
{
  temp_folder folder;
  auto path = folder.path() / "corvel-state.json";
  // Two store objects on one path within one process. Each of the two threads makes 60 updates,
  // which must leave 120 ids.
  store a(path), b(path);
  constexpr int per_thread = 60;
  auto acknowledge = [&](store& s, std::string tag) {
    for (int i = 0; i < per_thread; ++i)
      s.update([&](store_data& data) { data.feedback_seen_announcement_ids.push_back(tag + std::to_string(i)); });
  };
  std::thread one(acknowledge, std::ref(a), "a"), two(acknowledge, std::ref(b), "b");
  one.join();
  two.join();
  EXPECT_EQ(a.load().feedback_seen_announcement_ids.size(), 2u * per_thread);
}

TEST(CorvelStore, ProceedsWithoutTheFileLockWhenAnotherProcessKeepsIt)
{
  temp_folder folder;
  auto path = folder.path() / "corvel-state.json";
  store state(path);
  child_process holder({self_program(), "--gtest_filter=CorvelStoreWorker.HoldLock"},
                       {"CORVEL_WORKER_LOCK=" + velmaris::utf8_of(state.lock_file())});
  std::string line;
  // Reads until the worker's line or an empty line, which is also what read_line returns at end of
  // output.
  do line = holder.read_line(); // after the test framework's own first line
  while (!line.empty() && line != "locked");
  ASSERT_EQ(line, "locked");

  // The lock is held by the worker, so the transaction waits, times out and writes anyway.
  state.update([](store_data& data) { data.update_url = "written while locked"; });
  EXPECT_EQ(state.last_lock_outcome(), store::lock_outcome::timed_out);
  EXPECT_EQ(state.load().update_url, "written while locked");

  // Closing input ends the worker and frees its lock, so the next transaction takes it.
  holder.close_input();
  ASSERT_EQ(holder.wait(), 0);
  state.update([](store_data& data) { data.update_changelog = "after"; });
  EXPECT_EQ(state.last_lock_outcome(), store::lock_outcome::taken);
}

TEST(CorvelStore, TemporaryFileNamesCarryTheProcessId)
{
  temp_folder folder;
  store state(folder.path() / "corvel-state.json");
  auto pid = std::to_string(velmaris::current_process_id());
  // A temporary name is the state file name, .tmp-, the process id and the given number, as with 0
  // and 17 here.
  EXPECT_EQ(state.temp_file(0).filename(), "corvel-state.json.tmp-" + pid + "-0");
  EXPECT_EQ(state.temp_file(17).filename(), "corvel-state.json.tmp-" + pid + "-17");
}

} // namespace
