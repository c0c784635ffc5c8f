#include "background_file_writer.hpp"
#include "base/file_read.hpp"
#include "base/digest.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace velmaris;

// Pieces of every size, across the buffers' ends, land in the file in order
// with the digest of them all; a writer dropped on the way leaves nothing.
TEST(background_file_writer, writes_and_digests_the_pieces_in_order)
{
  test_support::temp_folder folder;
  std::mt19937 random(20261214);
  std::string expected;
  std::vector<std::string> pieces;
  for (std::size_t size : {0u, 1u, 3u, 256u * 1024 - 4, 256u * 1024, 700u * 1024, 64u * 1024})
    pieces.emplace_back(size, 'a');
  for (int i = 0; i < 3000; ++i) pieces.emplace_back(random() % 700, 'b');
  for (auto& piece : pieces) {
    for (auto& c : piece) c = static_cast<char>(random());
    expected += piece;
  }
  auto target = folder.path() / "map.smm";
  auto writer = atomic_file_writer::open(target);
  ASSERT_TRUE(writer);
  std::string digest;
  {
    background_file_writer background(*writer);
    for (const auto& piece : pieces) background.put(piece);
    digest = background.finish();
  }
  EXPECT_EQ(digest, velmaris::sha256_hex(expected));
  ASSERT_EQ(writer->failure(), 0);
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(read_file(target, expected.size() + 1).value_or(""), expected);

  // Dropped before finish(): the pieces still waiting go, and so does the temporary file.
  auto second = atomic_file_writer::open(folder.path() / "other.smm");
  ASSERT_TRUE(second);
  {
    background_file_writer background(*second);
    for (const auto& piece : pieces) background.put(piece);
  }
  second->abandon();
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename(), "map.smm") << "left behind: " << entry.path();
}
