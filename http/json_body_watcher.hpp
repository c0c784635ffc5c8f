#pragma once
#include "http/json_scan.hpp"
#include "http/json_stream.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace velmaris::server {

// Reads a route's JSON body while it arrives, in one walk over its bytes, so
// that the body is checked and outlined when its last bytes are in; a route
// may take more from it on the way (a save writes its document's content).
class json_body_watcher {
public:
  explicit json_body_watcher(json_stream_scanner::member_decoder decode_member = {})
    : scanner_(std::move(decode_member))
  {
  }
  virtual ~json_body_watcher() = default;

  void feed(std::string_view piece) { scanner_.feed(piece); }
  void finish() { valid_ = scanner_.finish(); }
  // The outline of the whole body (everything fed) when it is one valid JSON value.
  std::optional<json_outline> outline(std::string_view body) const
  {
    if (!valid_ || body.size() != scanner_.size()) return std::nullopt;
    return scanner_.outline(body);
  }

private:
  json_stream_scanner scanner_;
  bool valid_ = false;
};

} // namespace velmaris::server
