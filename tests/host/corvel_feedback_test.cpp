/*
 * Tests the feedback service of the corvel kit. It covers checks on attachments, submissions and
 * replies before anything is sent, request signing and nonces, relayed and offline answers, the
 * throttled notification refresh, how often replies and announcements are shown, acknowledgements,
 * and how a refresh merges into the stored mirror. The fixture builds a kit against a local server
 * script that checks signatures with the shared secret. It adds a task runner for background
 * requests, a manual clock, and a device identity whose hardware id a test can set. Checks on the
 * server go through stats, which first waits for every queued task.
 */
#include "base/base64.hpp"
#include "base/digest.hpp"
#include "corvel/feedback.hpp"
#include "corvel/lib.hpp"
#include "corvel_test_support.hpp"

#include <set>

namespace {

using namespace corvel_test;
using corvel::attachment_input;
using corvel::store_data;
using velmaris::encode_base64;
using nlohmann::json;
using ordered = nlohmann::ordered_json;

const std::string secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An attachment of size decoded bytes, all 'q', so the size limits below count bytes after base64
// decoding.
attachment_input file_of(std::string name, std::size_t size, std::string mime = "application/octet-stream")
{
  return {std::move(name), std::move(mime), encode_base64(std::string(size, 'q'))};
}

// Each character is three bytes in UTF-8, so chinese(2000) is 6000 bytes. Rows using it show that
// length limits count characters, not bytes.
std::string chinese(std::size_t count)
{
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "反";
  return out;
}

// A kit whose feedback goes to the stand-in that checks signatures.
struct feedback_fixture {
  // The hardware id lives in a shared string that the identity function given to the kit reads.
  // Passing an empty one makes the kit refuse every request.
  explicit feedback_fixture(std::string hw_id = "5f0c3a8e-1d2b-4c3d-8e9f-0a1b2c3d4e5f")
    : hw_id_(std::make_shared<std::string>(std::move(hw_id)))
  {
  }
  ~feedback_fixture() { tasks.wait_all(); } // before the kit the tasks use goes away

  std::shared_ptr<std::string> hw_id_;
  // Members are built in order, so the server, folder, task runner and clock exist before the kit
  // that uses them.
  stand_in server{"feedback-server.mjs", {secret}};
  temp_folder folder;
  task_runner tasks;
  manual_clock clock;
  // The third identity value is the open count that submissions report as client_open_count.
  corvel::kit kit{test_config(folder.path(), "http://127.0.0.1:9", server.base()),
                  corvel::kit_host{tasks.function(), clock.function(),
                                   [hw = hw_id_] { return corvel::device_identity{"", *hw, 42}; }}};

  corvel::feedback_service& feedback() { return kit.feedback(); }
  // Waiting for all tasks first makes the server's counters include every request started so far.
  json stats()
  {
    tasks.wait_all();
    return server.stats();
  }
  json requests_to(const std::string& route)
  {
    json found = json::array();
    auto all = stats();
    for (const auto& request : all["requests"])
      if (request["route"] == route) found.push_back(request);
    return found;
  }
  // Answers from the stored mirror. As the throttling test shows, it may also start a background
  // refresh.
  json notifications() { return json::parse(feedback().notifications()); }
};

json refused(const std::string& message) { return json{{"success", false}, {"error", message}}; }

TEST(CorvelFeedback, ValidatesAttachmentsInOrder)
{
  // The two limits in bytes are 5 × 1024 × 1024 and 10 × 1024 × 1024. Rows exactly at a limit
  // pass, so the limits are inclusive.
  const auto five_mb = std::size_t{5'242'880};
  const auto ten_mb = std::size_t{10'485'760};
  struct row {
    std::string name;
    std::vector<attachment_input> list;
    std::string error; // empty: accepted
  };
  // Four undecodable items fail on the count of 3 before any decoding. Names need an extension,
  // and upper case is accepted. Data may carry a data URL prefix but must be padded base64 without
  // white space. An empty image or file fails its size rule, so sizes start at 1 byte. Two 10 MB
  // files reach the 20 MB total exactly and pass, while 1 KB more fails.
  const std::vector<row> rows{
    {"four, undecodable", std::vector<attachment_input>(4, {"a.png", "image/png", "%%%"}), "附件最多 3 个"},
    {"three", std::vector<attachment_input>(3, file_of("a.png", 10)), ""},
    {"blank name", {{"  ", "image/png", encode_base64("x")}}, "附件信息不完整"},
    {"blank mime", {{"a.png", " ", encode_base64("x")}}, "附件信息不完整"},
    {"no extension", {{"png", "image/png", encode_base64("x")}}, "附件类型不支持"},
    {"exe", {{"a.exe", "application/x-msdownload", encode_base64("x")}}, "附件类型不支持"},
    {"upper-case extension", {{"A.PNG", "IMAGE/PNG", encode_base64("x")}}, ""},
    {"data url", {{"a.txt", "text/plain", "data:text/plain;base64," + encode_base64("hello")}}, ""},
    {"bad base64", {{"a.txt", "text/plain", "aGVsbG8"}}, "附件数据无效"},
    {"white space in base64", {{"a.txt", "text/plain", "aGVs bG8="}}, "附件数据无效"},
    {"empty image", {{"a.gif", "image/gif", ""}}, "图片附件不能超过 5MB"},
    {"image of 5 MB", {file_of("a.webp", five_mb)}, ""},
    {"image of 6 MB", {file_of("a.webp", 6 * 1024 * 1024)}, "图片附件不能超过 5MB"},
    {"empty file", {{"a.log", "text/plain", ""}}, "附件不能超过 10MB"},
    {"file over 10 MB", {file_of("a.zip", ten_mb + 1)}, "附件不能超过 10MB"},
    {"two of 10 MB", {file_of("a.zip", ten_mb), file_of("b.pdf", ten_mb)}, ""},
    {"two of 10 MB and 1 KB", {file_of("a.zip", ten_mb), file_of("b.pdf", ten_mb), file_of("c.md", 1024)},
     "附件总大小不能超过 20MB"},
  };
  for (const auto& [name, list, error] : rows) {
    SCOPED_TRACE(name);
    auto checked = corvel::check_attachments(list);
    if (error.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->size(), list.size());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), error);
    }
  }
  // Trims the name and mime and lowers the mime. The data is kept as given, prefix included, while
  // size and SHA-256 come from the four decoded bytes.
  auto normalised = corvel::check_attachments({{" A.PNG ", " Image/PNG ", "data:image/png;base64," + encode_base64("png!")}});
  ASSERT_TRUE(normalised);
  EXPECT_EQ((*normalised)[0].name, "A.PNG");
  EXPECT_EQ((*normalised)[0].mime, "image/png");
  EXPECT_EQ((*normalised)[0].size, 4u);
  EXPECT_EQ((*normalised)[0].data, "data:image/png;base64," + encode_base64("png!"));
  EXPECT_EQ((*normalised)[0].data_sha256, velmaris::sha256_hex("png!"));
}

TEST(CorvelFeedback, SubmitValidatesBeforeAnythingIsSent)
{
  feedback_fixture f;
  struct row {
    std::string name;
    corvel::submit_request request;
    std::string error; // empty: sent
  };
  // The kind is trimmed and lowered, so " BUG " passes. Content is trimmed, including the
  // ideographic space U+3000, to "abcde" and must then have 5 to 2000 characters. Contact may have
  // 200 characters, counted as characters since 200 Chinese ones pass. A bad attachment list gives
  // the same error as check_attachments.
  const std::vector<row> rows{
    {"kind", {"idea", "hello world", "", {}}, "反馈类型不合法"},
    {"kind upper case and padded", {" BUG ", "hello world", "", {}}, ""},
    {"4 characters", {"bug", "abcd", "", {}}, "反馈内容长度需在 5~2000 字符"},
    {"5 characters after trimming", {"bug", "  abcde \u3000", "", {}}, ""},
    {"5 Chinese characters", {"feature", chinese(5), "", {}}, ""},
    {"4 Chinese characters", {"feature", chinese(4), "", {}}, "反馈内容长度需在 5~2000 字符"},
    {"2000 Chinese characters", {"feature", chinese(2000), "", {}}, ""},
    {"2001 characters", {"feature", std::string(2001, 'x'), "", {}}, "反馈内容长度需在 5~2000 字符"},
    {"contact of 200", {"bug", "hello world", chinese(200), {}}, ""},
    {"contact of 201", {"bug", "hello world", std::string(201, 'c'), {}}, "联系方式过长"},
    {"four attachments", {"bug", "hello world", "", std::vector<attachment_input>(4, file_of("a.txt", 1))},
     "附件最多 3 个"},
    {"with attachments", {"bug", "hello world", "me@example", {file_of("a.txt", 3), file_of("b.jpg", 5)}}, ""},
  };
  int sent = 0;
  for (const auto& [name, request, error] : rows) {
    SCOPED_TRACE(name);
    auto answer = json::parse(f.feedback().submit(request));
    if (error.empty()) {
      ++sent;
      EXPECT_EQ(answer, (json{{"success", true}}));
    } else {
      EXPECT_EQ(answer, refused(error));
    }
    // The server's received count grows only on accepted rows, so each refusal happened before any
    // request.
    EXPECT_EQ(f.stats()["received"], sent);
  }
  auto stats = f.stats();
  EXPECT_EQ(stats["verified"], sent) << stats.dump(1);

  auto submits = f.requests_to("/submit");
  // The first request sent is the padded upper-case kind row. An empty contact goes out as null,
  // and no attachments member is sent when there are none.
  auto first = submits[0]["body"];
  EXPECT_EQ(first["kind"], "bug");
  EXPECT_EQ(first["content"], "hello world");
  EXPECT_TRUE(first["contact"].is_null());
  EXPECT_EQ(first["client_open_count"], 42);
  EXPECT_EQ(first["app"], "velmaris");
  EXPECT_EQ(first["app_version"], "1.0.9");
  EXPECT_EQ(first["edition"], "");
  EXPECT_EQ(first["legacy_id"], "");
  EXPECT_FALSE(first.contains("attachments"));
  // The second sent row shows the content after trimming.
  EXPECT_EQ(submits[1]["body"]["content"], "abcde");
  auto last = submits[submits.size() - 1]["body"];
  EXPECT_EQ(last["contact"], "me@example");
  ASSERT_EQ(last["attachments"].size(), 2u);
  // The mime is sent as given, not derived from the .jpg name, and data is the base64 of the five
  // decoded bytes.
  EXPECT_EQ(last["attachments"][1], (json{{"name", "b.jpg"}, {"mime", "application/octet-stream"}, {"data", encode_base64("qqqqq")}}));
}

TEST(CorvelFeedback, EveryRequestIsSignedAndNoncesNeverRepeat)
{
  feedback_fixture f;
  // Eight requests in all: one submit, two replies, one list, one refresh and three from ack. The
  // ack drops its blank reply id and sends its two announcement lists as separate requests.
  f.feedback().submit({"bug", "hello world", "", {file_of("a.png", 7, "image/png")}});
  f.feedback().reply({" t-1 ", " thanks ", {file_of("log.txt", 9)}});
  f.feedback().reply({"t-1", "again", {}});
  f.feedback().list();
  f.feedback().refresh();
  f.feedback().ack({{"r1", " "}, {}, {"a1"}, {"a2", "a3"}});
  auto stats = f.stats();
  EXPECT_EQ(stats["received"], 8) << stats.dump(1);
  EXPECT_EQ(stats["verified"], 8) << stats.dump(1);

  std::set<std::string> nonces;
  for (const auto& request : stats["requests"]) {
    const auto& body = request["body"];
    nonces.insert(body["nonce"].get<std::string>());
    // The clock does not move here, so every ts equals its value and the nonces share the time and
    // process id prefix.
    EXPECT_EQ(body["ts"], f.clock.now->load());
    EXPECT_TRUE(body["nonce"].get<std::string>().starts_with(std::to_string(f.clock.now->load()) + "-" +
                                                              std::to_string(velmaris::current_process_id()) + "-"));
  }
  EXPECT_EQ(nonces.size(), 8u);
  EXPECT_EQ(f.requests_to("/reply")[0]["body"]["thread_id"], "t-1");
  EXPECT_EQ(f.requests_to("/reply")[0]["body"]["content"], "thanks");
  // The blank second reply id was dropped after trimming.
  EXPECT_EQ(f.requests_to("/read")[0]["body"]["reply_ids"], json::array({"r1"}));
  auto reads = f.requests_to("/announcements/read");
  ASSERT_EQ(reads.size(), 2u);
  std::set<std::pair<std::string, bool>> reported;
  // The third ack field is reported with shown false and the fourth with shown true.
  for (const auto& read : reads) reported.insert({read["body"]["announcement_ids"].dump(), read["body"]["shown"]});
  EXPECT_EQ(reported, (std::set<std::pair<std::string, bool>>{{R"(["a1"])", false}, {R"(["a2","a3"])", true}}));
}

TEST(CorvelFeedback, AWrongSecretIsRejectedByTheServerAndItsAnswerRelayed)
{
  feedback_fixture f;
  // A copy of the fixture's config with another secret still reaches the same server, which counts
  // the request as rejected. The kit passes the server's error through.
  auto config = f.kit.config();
  config.feedback_secret = std::string(64, 'f');
  corvel::kit wrong(config, corvel::kit_host{f.tasks.function(), f.clock.function(),
                                              [] { return corvel::device_identity{"", "someone", 1}; }});
  auto answer = json::parse(wrong.feedback().list());
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"], "bad_signature");
  auto stats = f.stats();
  EXPECT_EQ(stats["rejected"], 1);
  EXPECT_EQ(stats["verified"], 0);
}

TEST(CorvelFeedback, ReplyValidation)
{
  feedback_fixture f;
  struct row {
    corvel::reply_request request;
    std::string error;
  };
  // A blank thread id is refused before the content is looked at. Whitespace-only content, 2001
  // characters and an unsupported image type are refused, while one and 2000 Chinese characters
  // pass, giving the two verified requests.
  const std::vector<row> rows{
    {{"  ", "hello", {}}, "反馈不存在"},
    {{"t1", " \n ", {}}, "回复内容不能为空"},
    {{"t1", std::string(2001, 'x'), {}}, "回复内容长度需在 1~2000 字符"},
    {{"t1", "ok", {{"a.bmp", "image/bmp", encode_base64("x")}}}, "附件类型不支持"},
    {{"t1", "好", {}}, ""},
    {{"t1", chinese(2000), {}}, ""},
  };
  for (const auto& [request, error] : rows) {
    SCOPED_TRACE(error);
    auto expected = error.empty() ? json{{"success", true}} : refused(error);
    EXPECT_EQ(json::parse(f.feedback().reply(request)), expected);
  }
  EXPECT_EQ(f.stats()["verified"], 2);
}

TEST(CorvelFeedback, WithoutADeviceIdentityNothingIsSent)
{
  // With an empty hardware id, every path that would sign a request refuses or sends nothing.
  feedback_fixture f("");
  EXPECT_EQ(json::parse(f.feedback().submit({"bug", "hello world", "", {}})), refused("设备标识缺失"));
  EXPECT_EQ(json::parse(f.feedback().reply({"t1", "hello", {}})), refused("设备标识缺失"));
  EXPECT_EQ(json::parse(f.feedback().list()), refused("设备标识缺失"));
  f.notifications(); // starts a refresh, which finds no identity
  f.feedback().ack({{"r1"}, {}, {"a1"}, {"a1"}});
  // The refresh and the ack's requests still start as tasks, yet none reaches the server.
  EXPECT_EQ(f.tasks.started(), 4);
  EXPECT_EQ(f.stats()["received"], 0);
  // The validation of the request still comes first.
  EXPECT_EQ(json::parse(f.feedback().submit({"idea", "hello world", "", {}})), refused("反馈类型不合法"));
}

TEST(CorvelFeedback, OfflineAndRelayedAnswers)
{
  feedback_fixture f;
  struct row {
    json answer;          // the stand-in's answer for /messages
    std::string expected; // what the page gets
  };
  // A JSON error body is relayed even with status 429, and a valid JSON body is relayed exactly as
  // sent. A body that is not JSON or is empty becomes the offline answer, whatever the status.
  const std::vector<row> rows{
    {json{{"json", {{"success", false}, {"error", "rate_limited"}, {"retry", 1.5}}}, {"status", 429}},
     R"({"error":"rate_limited","retry":1.5,"success":false})"},
    {json{{"raw", R"( {"z":1, "a":[true]} )"}}, R"( {"z":1, "a":[true]} )"},
    {json{{"raw", "<html>bad gateway</html>"}, {"status", 502}}, R"({"success":false,"error":"offline"})"},
    {json{{"raw", ""}}, R"({"success":false,"error":"offline"})"},
  };
  for (const auto& [answer, expected] : rows) {
    SCOPED_TRACE(answer.dump());
    f.server.setup({{"answers", {{"/messages", answer}}}});
    EXPECT_EQ(f.feedback().list(), expected);
  }
  temp_folder folder;
  // A kit configured with only the folder answers offline for both list and submit.
  corvel::kit unreachable(test_config(folder.path()),
                          corvel::kit_host{f.tasks.function(), f.clock.function(),
                                           [] { return corvel::device_identity{"", "someone", 1}; }});
  EXPECT_EQ(unreachable.feedback().list(), R"({"success":false,"error":"offline"})");
  EXPECT_EQ(unreachable.feedback().submit({"bug", "hello world", "", {}}), R"({"success":false,"error":"offline"})");
}

TEST(CorvelFeedback, NotificationsRefreshAtMostEveryThreeMinutes)
{
  feedback_fixture f;
  f.server.setup({{"answers",
                   {{"/messages",
                     {{"success", true},
                      {"feedback_threads", json::array({{{"id", "t1"}, {"replies", json::array({{{"id", "r1"}}})}}})},
                      {"announcements", json::array({{{"id", "a1"}, {"title", "hello"}}})}}}}}});
  // The first request answers from the (empty) mirror and refreshes behind it.
  auto first = f.notifications();
  // The mirror is still empty on the first call. The refresh it started has run by the time
  // requests_to returns, since stats waits for tasks.
  EXPECT_EQ(first, (json{{"success", true}, {"threads", json::array()}, {"announcements", json::array()}}));
  EXPECT_EQ(f.requests_to("/messages").size(), 1u);

  struct step {
    std::uint64_t advance;
    std::size_t refreshes;
  };
  // The advances add up. At 60, 120 and 179 seconds no refresh starts, at 180 the second one
  // starts, at 359 there are still two, and at 360 the third starts. So a refresh starts once 180
  // seconds have passed since the previous one.
  const step steps[] = {{60, 1}, {60, 1}, {59, 1}, {1, 2}, {179, 2}, {1, 3}};
  for (const auto& [advance, refreshes] : steps) {
    SCOPED_TRACE(advance);
    f.clock.advance(advance);
    auto answer = f.notifications();
    EXPECT_EQ(answer["threads"].size(), 1u);
    EXPECT_EQ(answer["announcements"], json::parse(R"([{"id":"a1","title":"hello"}])"));
    EXPECT_EQ(f.requests_to("/messages").size(), refreshes);
  }
  EXPECT_EQ(f.stats()["rejected"], 0);
}

TEST(CorvelFeedback, AnAnswerIsShownUpToItsShowCount)
{
  feedback_fixture f;
  // r3 may be shown three times and r1 once by default. rr is already read, and the reply without
  // an id is never shown.
  const auto thread =
    R"({"id":"t1","content":"q","replies":[{"id":"r3","show_count":3},{"id":"r1"},{"id":"rr","read":true},{"content":"no id"}]})";
  f.kit.state().update([&](store_data& data) { data.feedback_pending_threads = {ordered::parse(thread)}; });
  // Less than three minutes after the process's starting point: no refresh
  // starts, so the mirror stays exactly as set here.
  f.clock.set(100);

  // Each round acknowledges what it showed, so r1 is used up after one round and r3 after three.
  // Then the thread leaves the mirror and its counts are dropped.
  const std::vector<std::vector<std::string>> shown_each_time{{"r3", "r1"}, {"r3"}, {"r3"}, {}};
  for (const auto& expected : shown_each_time) {
    auto answer = f.notifications();
    std::vector<std::string> ids;
    for (const auto& thread : answer["threads"])
      for (const auto& reply : thread["replies"]) ids.push_back(reply["id"]);
    EXPECT_EQ(ids, expected);
    f.feedback().ack({{}, ids, {}, {}}); // the page acknowledges the cards it showed
  }
  auto data = f.kit.state().load();
  EXPECT_TRUE(data.feedback_pending_threads.empty());
  EXPECT_TRUE(data.feedback_reply_show_counts.empty());
  EXPECT_EQ(data.feedback_seen_reply_ids, (std::vector<std::string>{"r1", "r3"}));

  // The server still has the thread unread and sends it again: its answers
  // were shown as often as they may be, so they stay away.
  f.server.setup({{"answers", {{"/messages", {{"success", true}, {"feedback_threads", json::array({json::parse(thread)})}}}}}});
  // The refresh stores the thread again, but both replies are in the seen list, so nothing is
  // shown.
  f.feedback().refresh();
  EXPECT_EQ(f.kit.state().load().feedback_pending_threads.size(), 1u);
  EXPECT_EQ(f.notifications()["threads"], json::array());
  EXPECT_EQ(f.requests_to("/read").size(), 0u); // shown counts are never reported
}

TEST(CorvelFeedback, ClosingACardRemovesTheThreadAndItsCounts)
{
  feedback_fixture f;
  f.kit.state().update([](store_data& data) {
    data.feedback_pending_threads = {
      ordered::parse(R"({"id":"t1","replies":[{"id":"r1","show_count":5}]})"),
      ordered::parse(R"({"id":"t2","replies":[{"id":"r2","show_count":5},{"id":"r3","show_count":5}]})"),
    };
    // One count belongs to a reply that is in no pending thread.
    data.feedback_reply_show_counts = {{"r1", 1}, {"r2", 1}, {"r3", 1}, {"gone", 4}};
  });
  // Ids are trimmed. t1 goes because its only reply is closed, and t2 stays for r3. Show counts
  // survive only for replies of threads that remain, so r1 and gone lose theirs while r2 keeps its
  // count.
  EXPECT_EQ(f.feedback().ack({{" r1 ", "r2"}, {}, {}, {}}), R"({"success":true})");
  auto data = f.kit.state().load();
  ASSERT_EQ(data.feedback_pending_threads.size(), 1u);
  EXPECT_EQ(data.feedback_pending_threads[0]["id"], "t2"); // r3 is still to be seen
  EXPECT_EQ(data.feedback_reply_show_counts, (std::map<std::string, std::uint32_t>{{"r2", 1}, {"r3", 1}}));
  EXPECT_EQ(data.feedback_seen_reply_ids, (std::vector<std::string>{"r1", "r2"}));
  auto reads = f.requests_to("/read");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["body"]["reply_ids"], json::array({"r1", "r2"}));
  EXPECT_TRUE(reads[0]["verified"]);
}

TEST(CorvelFeedback, AnnouncementVisibilityAndSeenListsOfAtMost200)
{
  feedback_fixture f;
  f.kit.state().update([](store_data& data) {
    // These are one announcement shown once by default, one always shown, one already read, an
    // empty id, a non-string id, and one with two showings. Only once, always and twice appear.
    data.feedback_announcements = {
      ordered::parse(R"({"id":"once"})"),       ordered::parse(R"({"id":"always","show_once":false})"),
      ordered::parse(R"({"id":"read","read":true})"), ordered::parse(R"({"id":""})"),
      ordered::parse(R"({"id":7})"),            ordered::parse(R"({"id":"twice","show_count":2})"),
    };
    // With 199 seen ids, the two read ids added later make 201, so the oldest, old-0, is dropped
    // to keep 200.
    for (int i = 0; i < 199; ++i) data.feedback_seen_announcement_ids.push_back("old-" + std::to_string(i));
  });
  auto ids = [&] {
    std::vector<std::string> out;
    auto answer = f.notifications();
    for (const auto& a : answer["announcements"]) out.push_back(a["id"]);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"once", "always", "twice"}));
  // The fourth field counts showings: once is gone after one and twice after two, while always
  // stays until the third field marks it read.
  f.feedback().ack({{}, {}, {}, {"once", "always", "twice"}});
  EXPECT_EQ(ids(), (std::vector<std::string>{"always", "twice"}));
  f.feedback().ack({{}, {}, {}, {"twice"}});
  EXPECT_EQ(ids(), (std::vector<std::string>{"always"}));
  // Only ids passed as read, here always and x1, join the seen list. x1 need not be a known
  // announcement.
  f.feedback().ack({{}, {}, {"always", "x1"}, {}});
  EXPECT_EQ(ids(), std::vector<std::string>{});
  auto seen = f.kit.state().load().feedback_seen_announcement_ids;
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen.front(), "old-1");
  EXPECT_EQ(seen.back(), "x1");
}

TEST(CorvelFeedback, RefreshMergesThreadsAndReplacesAnnouncements)
{
  feedback_fixture f;
  f.kit.state().update([](store_data& data) {
    data.feedback_pending_threads = {ordered::parse(R"({"id":"t1","v":1})"), ordered::parse(R"({"id":"t2","v":1})"),
                                     ordered::parse(R"({"v":"no id"})")};
    data.feedback_announcements = {ordered::parse(R"({"id":"a0"})")};
  });
  struct row {
    json answer;
    std::string threads;
    std::string announcements;
  };
  // An answer without lists changes nothing. A non-array announcements value clears them, while an
  // empty thread list keeps the threads. A new thread replaces a stored one with the same id in
  // place, and the old entry without an id is not kept. An answer that is not JSON changes
  // nothing.
  const std::vector<row> rows{
    {json{{"success", true}}, R"([{"id":"t1","v":1},{"id":"t2","v":1},{"v":"no id"}])", R"([{"id":"a0"}])"},
    {json{{"feedback_threads", json::array()}, {"announcements", "nonsense"}},
     R"([{"id":"t1","v":1},{"id":"t2","v":1},{"v":"no id"}])", "[]"},
    {json{{"feedback_threads", json::parse(R"([{"id":"t2","v":2},{"id":"t3","v":1},{"v":"blank"}])")},
          {"announcements", json::parse(R"([{"id":"a1"}])")}},
     R"([{"id":"t1","v":1},{"id":"t2","v":2},{"v":"blank"},{"id":"t3","v":1}])", R"([{"id":"a1"}])"},
    {json{{"raw", "not json"}}, R"([{"id":"t1","v":1},{"id":"t2","v":2},{"v":"blank"},{"id":"t3","v":1}])",
     R"([{"id":"a1"}])"},
  };
  for (const auto& [answer, threads, announcements] : rows) {
    SCOPED_TRACE(answer.dump());
    f.server.setup({{"answers", {{"/messages", answer}}}});
    f.feedback().refresh();
    auto data = f.kit.state().load();
    EXPECT_EQ(ordered(data.feedback_pending_threads).dump(), threads);
    EXPECT_EQ(ordered(data.feedback_announcements).dump(), announcements);
  }
}

} // namespace
