#include "document_versions.hpp"

#include <gtest/gtest.h>

namespace velmaris {
namespace {

struct version_case {
  const char* what;
  std::optional<file_version> now;   // size and time on disk
  std::optional<file_version> known; // what the host read or wrote
  std::optional<std::string> digest; // the file's digest, when asked
  bool changed;
  bool digest_asked;
};

TEST(document_versions, a_file_counts_as_changed_by_size_time_and_digest)
{
  const file_version expected{.size = 100, .mtime_ms = 5000, .digest = {}};
  const file_version known{.size = 100, .mtime_ms = 5000, .digest = "d1"};
  const version_case cases[] = {
    {"gone from disk", std::nullopt, known, "d1", false, false},
    {"same size and time, digest unknown", file_version{100, 5000, {}}, std::nullopt, std::nullopt, false, false},
    {"another time, digest unknown", file_version{100, 7000, {}}, std::nullopt, std::nullopt, true, false},
    {"another size", file_version{101, 5000, {}}, known, "d1", true, false},
    {"touched only", file_version{100, 7000, {}}, known, "d1", false, true},
    {"rewritten within the millisecond", file_version{100, 5000, {}}, known, "d2", true, true},
    {"rewritten later, same size", file_version{100, 9000, {}}, known, "d2", true, true},
    {"unreadable now", file_version{100, 5000, {}}, known, std::nullopt, true, true},
    {"known, but of another version", file_version{100, 7000, {}}, file_version{100, 6000, "d1"}, "d1", true, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    bool asked = false;
    auto digest = [&] {
      asked = true;
      return row.digest;
    };
    EXPECT_EQ(changed_on_disk(expected, row.now, row.known, digest), row.changed);
    EXPECT_EQ(asked, row.digest_asked);
  }
}

} // namespace
} // namespace velmaris
