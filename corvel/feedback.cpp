#include "corvel/feedback.hpp"

#include "base/ascii_text.hpp"
#include "base/base64.hpp"
#include "base/platform/process.hpp"
#include "base/utf8.hpp"
#include "base/digest.hpp"
#include "corvel/http_client.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace corvel {
namespace {

using json = nlohmann::ordered_json;
using velmaris::ascii_lower;
using velmaris::count_characters;
using velmaris::decode_base64;
using velmaris::hmac_sha256_hex;
using velmaris::sha256_hex;
using velmaris::trim_unicode_space;
using namespace std::chrono_literals;

constexpr std::uint64_t image_limit = 5'242'880;
constexpr std::uint64_t file_limit = 10'485'760;
constexpr std::uint64_t total_limit = 20'971'520;
constexpr std::size_t seen_limit = 200;
constexpr std::uint64_t refresh_interval = 179; // a refresh starts when more time than this has passed

// Makes every nonce of this process unique, whatever the clock says.
std::atomic<std::uint64_t> nonce_counter{0};

std::string refusal(std::string_view message)
{
  return json{{"success", false}, {"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::string& offline()
{
  static const std::string answer = refusal("offline");
  return answer;
}

bool is_image_extension(std::string_view extension)
{
  static constexpr std::array<std::string_view, 5> images{"jpg", "jpeg", "png", "gif", "webp"};
  return std::ranges::find(images, extension) != images.end();
}

bool is_file_extension(std::string_view extension)
{
  static constexpr std::array<std::string_view, 5> files{"txt", "log", "md", "pdf", "zip"};
  return std::ranges::find(files, extension) != files.end();
}

std::string_view base64_part(std::string_view data)
{
  if (data.starts_with("data:"))
    if (auto comma = data.find(','); comma != std::string_view::npos) return data.substr(comma + 1);
  return data;
}

std::vector<std::string> clean_ids(const std::vector<std::string>& ids)
{
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (auto trimmed = trim_unicode_space(id); !trimmed.empty()) out.emplace_back(trimmed);
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
  return std::ranges::find(list, value) != list.end();
}

void add_seen(std::vector<std::string>& seen, const std::vector<std::string>& ids)
{
  for (const auto& id : ids)
    if (!contains(seen, id)) seen.push_back(id);
  if (seen.size() > seen_limit) seen.erase(seen.begin(), seen.end() - seen_limit);
}

void count_shown(std::map<std::string, std::uint32_t>& counts, const std::vector<std::string>& ids)
{
  for (const auto& id : ids) {
    auto& count = counts[id];
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  }
}

// The non-empty string id of a server object, else nothing.
std::optional<std::string> object_id(const json& value)
{
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return id->get<std::string>();
}

// A thread's id for merging: its text, a missing id counting as empty.
std::string thread_key(const json& thread)
{
  if (!thread.is_object()) return {};
  auto id = thread.find("id");
  if (id == thread.end() || id->is_null()) return {};
  return id->is_string() ? id->get<std::string>() : id->dump();
}

bool read_is_true(const json& value)
{
  auto read = value.find("read");
  return read != value.end() && read->is_boolean() && read->get<bool>();
}

// The thread with only its visible answers, or nothing when none is visible.
std::optional<json> visible_part(const json& thread, const store_data& data)
{
  if (!thread.is_object()) return std::nullopt;
  auto replies = thread.find("replies");
  if (replies == thread.end() || !replies->is_array()) return std::nullopt;
  json visible = json::array();
  for (const auto& answer : *replies)
    if (answer_visible(answer, data)) visible.push_back(answer);
  if (visible.empty()) return std::nullopt;
  json copy = thread;
  copy["replies"] = std::move(visible);
  return copy;
}

// How often an answer or an announcement may be shown: its `show_count`
// (0 counts as 1, at most 10), else once.
std::uint64_t show_limit(const json& item)
{
  if (auto wanted = item.find("show_count"); wanted != item.end() && wanted->is_number_unsigned())
    return std::clamp<std::uint64_t>(wanted->get<std::uint64_t>(), 1, 10);
  return 1;
}

std::uint64_t times_shown(const std::map<std::string, std::uint32_t>& counts, const std::string& id)
{
  auto shown = counts.find(id);
  return shown == counts.end() ? 0 : shown->second;
}

// The answers among `shown` that have now been shown as often as they may be.
// They count as seen here (and are never reported as read), so that a later
// refresh that brings their thread back, still unread on the server, does not
// show them again once their show count has been dropped with the thread.
std::vector<std::string> used_up_answers(const store_data& data, const std::vector<std::string>& shown)
{
  std::vector<std::string> used_up;
  for (const auto& thread : data.feedback_pending_threads) {
    auto replies = thread.find("replies");
    if (replies == thread.end() || !replies->is_array()) continue;
    for (const auto& answer : *replies) {
      auto id = object_id(answer);
      if (id && contains(shown, *id) && times_shown(data.feedback_reply_show_counts, *id) >= show_limit(answer))
        used_up.push_back(*id);
    }
  }
  return used_up;
}

std::string hash_joined(const std::vector<std::string>& ids)
{
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) joined.push_back(',');
    joined += ids[i];
  }
  return sha256_hex(joined);
}

json attachments_json(const std::vector<checked_attachment>& list)
{
  json out = json::array();
  for (const auto& item : list) out.push_back({{"name", item.name}, {"mime", item.mime}, {"data", item.data}});
  return out;
}

} // namespace

std::expected<std::vector<checked_attachment>, std::string> check_attachments(const std::vector<attachment_input>& list)
{
  if (list.size() > 3) return std::unexpected(std::string("附件最多 3 个"));
  std::vector<checked_attachment> out;
  std::uint64_t total = 0;
  for (const auto& input : list) {
    checked_attachment item;
    item.name = std::string(trim_unicode_space(input.name));
    item.mime = ascii_lower(trim_unicode_space(input.mime));
    if (item.name.empty() || item.mime.empty()) return std::unexpected(std::string("附件信息不完整"));
    auto dot = item.name.rfind('.');
    auto extension = dot == std::string::npos ? std::string{} : ascii_lower(std::string_view(item.name).substr(dot + 1));
    bool image = is_image_extension(extension);
    if (!image && !is_file_extension(extension)) return std::unexpected(std::string("附件类型不支持"));
    auto bytes = decode_base64(base64_part(input.data));
    if (!bytes) return std::unexpected(std::string("附件数据无效"));
    item.size = bytes->size();
    if (image && (item.size == 0 || item.size > image_limit)) return std::unexpected(std::string("图片附件不能超过 5MB"));
    if (!image && (item.size == 0 || item.size > file_limit)) return std::unexpected(std::string("附件不能超过 10MB"));
    total += item.size;
    if (total > total_limit) return std::unexpected(std::string("附件总大小不能超过 20MB"));
    item.data = input.data;
    item.data_sha256 = sha256_hex(*bytes);
    out.push_back(std::move(item));
  }
  return out;
}

std::string attachments_digest(const std::vector<checked_attachment>& list)
{
  std::string lines;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& item = list[i];
    if (i) lines.push_back('\n');
    lines += sha256_hex(item.name + "|" + item.mime + "|" + std::to_string(item.size) + "|" + item.data_sha256);
  }
  return sha256_hex(lines);
}

bool answer_visible(const json& answer, const store_data& data)
{
  auto id = object_id(answer);
  if (!id || contains(data.feedback_seen_reply_ids, *id) || read_is_true(answer)) return false;
  return times_shown(data.feedback_reply_show_counts, *id) < show_limit(answer);
}

bool announcement_visible(const json& announcement, const store_data& data)
{
  auto id = object_id(announcement);
  if (!id || contains(data.feedback_seen_announcement_ids, *id) || read_is_true(announcement)) return false;
  auto once = announcement.find("show_once");
  if (once != announcement.end() && once->is_boolean() && !once->get<bool>()) return true;
  return times_shown(data.feedback_announcement_show_counts, *id) < show_limit(announcement);
}

feedback_service::feedback_service(const kit_config& config, store& state, identity_fn identity, clock_fn clock,
                                   spawn_fn spawn)
  : config_(config), store_(state), identity_(std::move(identity)), clock_(std::move(clock)), spawn_(std::move(spawn))
{
}

std::string feedback_service::sign(std::string_view text) const { return hmac_sha256_hex(config_.feedback_secret, text); }

feedback_service::signed_base feedback_service::envelope(const device_identity& who)
{
  auto ts = clock_();
  auto nonce = std::to_string(ts) + "-" + std::to_string(velmaris::current_process_id()) + "-" + std::to_string(nonce_counter.fetch_add(1));
  json body{{"legacy_id", who.legacy_id}, {"hw_id", who.hw_id}, {"app", config_.app_id}, {"nonce", nonce}, {"ts", ts}};
  return {std::move(body), std::move(nonce), ts};
}

std::optional<std::string> feedback_service::post(const std::string& path, const json& body)
{
  auto answer = http_post_json(config_.feedback_endpoint + path, body.dump(-1, ' ', false, json::error_handler_t::replace), 10s);
  if (!answer || !nlohmann::json::accept(answer->body)) return std::nullopt;
  return std::move(answer->body);
}

std::string feedback_service::submit(const submit_request& request)
{
  auto kind = ascii_lower(trim_unicode_space(request.kind));
  if (kind != "feature" && kind != "bug") return refusal("反馈类型不合法");
  std::string content(trim_unicode_space(request.content));
  if (auto length = count_characters(content); length < 5 || length > 2000) return refusal("反馈内容长度需在 5~2000 字符");
  std::string contact(trim_unicode_space(request.contact));
  if (count_characters(contact) > 200) return refusal("联系方式过长");
  auto attachments = check_attachments(request.attachments);
  if (!attachments) return refusal(attachments.error());
  auto who = identity_();
  if (who.legacy_id.empty() && who.hw_id.empty()) return refusal("设备标识缺失");

  auto [body, nonce, ts] = envelope(who);
  auto text = who.legacy_id + "|" + who.hw_id + "|" + config_.edition + "|" + config_.version + "|" + kind + "|" +
              sha256_hex(content) + "|" + sha256_hex(contact) + "|" + std::to_string(who.open_count) + "|" + nonce +
              "|" + std::to_string(ts);
  if (!attachments->empty()) text += "|" + attachments_digest(*attachments);
  body["edition"] = config_.edition;
  body["app_version"] = config_.version;
  body["kind"] = kind;
  body["content"] = content;
  body["contact"] = contact.empty() ? json(nullptr) : json(contact);
  body["client_open_count"] = who.open_count;
  if (!attachments->empty()) body["attachments"] = attachments_json(*attachments);
  body["sig"] = sign(text);
  return post("/submit", body).value_or(offline());
}

std::string feedback_service::reply(const reply_request& request)
{
  std::string thread_id(trim_unicode_space(request.thread_id));
  if (thread_id.empty()) return refusal("反馈不存在");
  std::string content(trim_unicode_space(request.content));
  auto length = count_characters(content);
  if (length == 0) return refusal("回复内容不能为空");
  if (length > 2000) return refusal("回复内容长度需在 1~2000 字符");
  auto attachments = check_attachments(request.attachments);
  if (!attachments) return refusal(attachments.error());
  auto who = identity_();
  if (who.legacy_id.empty() && who.hw_id.empty()) return refusal("设备标识缺失");

  auto [body, nonce, ts] = envelope(who);
  auto text = who.legacy_id + "|" + who.hw_id + "|" + thread_id + "|" + sha256_hex(content) + "|" + nonce + "|" +
              std::to_string(ts);
  if (!attachments->empty()) text += "|" + attachments_digest(*attachments);
  body["thread_id"] = thread_id;
  body["content"] = content;
  if (!attachments->empty()) body["attachments"] = attachments_json(*attachments);
  body["sig"] = sign(text);
  return post("/reply", body).value_or(offline());
}

std::string feedback_service::list()
{
  auto who = identity_();
  if (who.legacy_id.empty() && who.hw_id.empty()) return refusal("设备标识缺失");
  auto [body, nonce, ts] = envelope(who);
  body["full"] = true;
  body["sig"] = sign(who.legacy_id + "|" + who.hw_id + "|" + nonce + "|" + std::to_string(ts));
  return post("/messages", body).value_or(offline());
}

void feedback_service::refresh()
{
  auto who = identity_();
  if (who.legacy_id.empty() && who.hw_id.empty()) return;
  auto [body, nonce, ts] = envelope(who);
  body["full"] = true;
  body["sig"] = sign(who.legacy_id + "|" + who.hw_id + "|" + nonce + "|" + std::to_string(ts));
  auto text = post("/messages", body);
  if (!text) return;
  auto answer = json::parse(*text, nullptr, false);
  if (!answer.is_object()) return;
  store_.update([&](store_data& data) {
    if (auto threads = answer.find("feedback_threads"); threads != answer.end() && threads->is_array()) {
      for (const auto& thread : *threads) {
        auto key = thread_key(thread);
        auto same = std::ranges::find_if(data.feedback_pending_threads,
                                         [&](const json& pending) { return thread_key(pending) == key; });
        if (same != data.feedback_pending_threads.end()) *same = thread;
        else data.feedback_pending_threads.push_back(thread);
      }
    }
    if (auto announcements = answer.find("announcements"); announcements != answer.end()) {
      data.feedback_announcements.clear();
      if (announcements->is_array())
        data.feedback_announcements.assign(announcements->begin(), announcements->end());
    }
  });
}

std::string feedback_service::notifications()
{
  auto now = clock_();
  auto last = last_refresh_.load();
  if (now > last && now - last > refresh_interval) {
    last_refresh_.store(now);
    spawn_([this] { refresh(); });
  }
  auto data = store_.load();
  json threads = json::array();
  for (const auto& thread : data.feedback_pending_threads)
    if (auto visible = visible_part(thread, data)) threads.push_back(std::move(*visible));
  json announcements = json::array();
  for (const auto& announcement : data.feedback_announcements)
    if (announcement_visible(announcement, data)) announcements.push_back(announcement);
  json answer{{"success", true}, {"threads", std::move(threads)}, {"announcements", std::move(announcements)}};
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string feedback_service::ack(const ack_request& request)
{
  auto read_replies = clean_ids(request.reply_ids);
  auto shown_replies = clean_ids(request.shown_ids);
  auto read_announcements = clean_ids(request.announcement_ids);
  auto shown_announcements = clean_ids(request.shown_announcement_ids);
  store_.update([&](store_data& data) {
    add_seen(data.feedback_seen_reply_ids, read_replies);
    count_shown(data.feedback_reply_show_counts, shown_replies);
    add_seen(data.feedback_seen_reply_ids, used_up_answers(data, shown_replies));
    add_seen(data.feedback_seen_announcement_ids, read_announcements);
    count_shown(data.feedback_announcement_show_counts, shown_announcements);
    std::erase_if(data.feedback_pending_threads, [&](const json& thread) { return !visible_part(thread, data); });
    std::vector<std::string> kept_answers;
    for (const auto& thread : data.feedback_pending_threads)
      if (auto replies = thread.find("replies"); replies != thread.end() && replies->is_array())
        for (const auto& answer : *replies)
          if (auto id = object_id(answer)) kept_answers.push_back(*id);
    std::erase_if(data.feedback_reply_show_counts, [&](const auto& entry) { return !contains(kept_answers, entry.first); });
  });
  if (!read_replies.empty()) spawn_([this, ids = read_replies] { report("/read", ids, std::nullopt); });
  if (!read_announcements.empty())
    spawn_([this, ids = read_announcements] { report("/announcements/read", ids, false); });
  if (!shown_announcements.empty())
    spawn_([this, ids = shown_announcements] { report("/announcements/read", ids, true); });
  return json{{"success", true}}.dump();
}

void feedback_service::report(const std::string& path, std::vector<std::string> ids, std::optional<bool> shown)
{
  auto who = identity_();
  if (who.legacy_id.empty() && who.hw_id.empty()) return;
  auto [body, nonce, ts] = envelope(who);
  auto text = who.legacy_id + "|" + who.hw_id + "|" + hash_joined(ids) + "|" + nonce + "|" + std::to_string(ts);
  if (shown) {
    body["announcement_ids"] = ids;
    body["shown"] = *shown;
  } else {
    body["reply_ids"] = ids;
  }
  body["sig"] = sign(text);
  (void)post(path, body); // the outcome of a read report does not matter
}

} // namespace corvel
