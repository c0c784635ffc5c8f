#pragma once
#include "corvel/kit_config.hpp"
#include "corvel/kit_runtime.hpp"
#include "corvel/store.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

// Who is asking, read afresh for every request to the feedback server.
struct device_identity {
  std::string legacy_id; // from an earlier scheme; always empty here
  std::string hw_id;
  std::uint32_t open_count = 0;
};
using identity_fn = std::function<device_identity()>;

struct attachment_input {
  std::string name;
  std::string mime;
  std::string data; // Base64, possibly behind a data-URL header
};

struct submit_request {
  std::string kind;
  std::string content;
  std::string contact;
  std::vector<attachment_input> attachments;
};

struct reply_request {
  std::string thread_id;
  std::string content;
  std::vector<attachment_input> attachments;
};

struct ack_request {
  std::vector<std::string> reply_ids;
  std::vector<std::string> shown_ids;
  std::vector<std::string> announcement_ids;
  std::vector<std::string> shown_announcement_ids;
};

// An attachment that passed validation, as it is sent and signed.
struct checked_attachment {
  std::string name;
  std::string mime;
  std::string data;
  std::uint64_t size = 0;
  std::string data_sha256;
};
std::expected<std::vector<checked_attachment>, std::string> check_attachments(const std::vector<attachment_input>& list);
// H(H(line 1) "\n" H(line 2) …) over the lines name|mime|size|H(bytes).
std::string attachments_digest(const std::vector<checked_attachment>& list);

// Whether the page shows an answer or an announcement, given the mirror.
bool answer_visible(const nlohmann::ordered_json& answer, const store_data& data);
bool announcement_visible(const nlohmann::ordered_json& announcement, const store_data& data);

// The five feedback endpoints. Every request to the server is signed with
// the shared secret; answers the server sends are handed on unchanged.
class feedback_service {
public:
  feedback_service(const kit_config& config, store& state, identity_fn identity, clock_fn clock, spawn_fn spawn);

  // Each returns the JSON text of the answer.
  std::string submit(const submit_request& request);
  std::string reply(const reply_request& request);
  std::string list();
  std::string notifications();
  std::string ack(const ack_request& request);

  // Fetches the threads with answers and the announcements into the mirror.
  void refresh();

private:
  // The body's JSON text from the server, or nothing when it is offline.
  std::optional<std::string> post(const std::string& path, const nlohmann::ordered_json& body);
  void report(const std::string& path, std::vector<std::string> ids, std::optional<bool> shown);
  struct signed_base {
    nlohmann::ordered_json body;
    std::string nonce;
    std::uint64_t ts;
  };
  signed_base envelope(const device_identity& who);
  std::string sign(std::string_view text) const;

  const kit_config& config_;
  store& store_;
  identity_fn identity_;
  clock_fn clock_;
  spawn_fn spawn_;
  std::atomic<std::uint64_t> last_refresh_{0}; // when the last background refresh started
};

} // namespace corvel
