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

// Pieces made in the writer's own room, of every size up to all of it, mixed
// with pieces handed over from elsewhere, land in the file in order.
TEST(background_file_writer, takes_pieces_made_in_its_room)
{
  test_support::temp_folder folder;
  std::mt19937 random(20261215);
  auto target = folder.path() / "map.smm";
  auto writer = atomic_file_writer::open(target);
  ASSERT_TRUE(writer);
  std::string expected;
  std::string digest;
  {
    background_file_writer background(*writer);
    for (int i = 0; i < 400; ++i) {
      auto room = background.room();
      ASSERT_GE(room.size(), background_file_writer::least_room);
      if (i % 3 == 2) {
        std::string piece(random() % 5000, 'c');
        for (auto& c : piece) c = static_cast<char>(random());
        expected += piece;
        background.put(piece);
        continue;
      }
      std::size_t size = i % 7 == 0 ? room.size() : random() % (room.size() / 4);
      for (std::size_t at = 0; at < size; ++at) room[at] = static_cast<char>(random());
      expected.append(room.data(), size);
      background.put(std::string_view(room.data(), size));
    }
    digest = background.finish();
  }
  EXPECT_EQ(digest, velmaris::sha256_hex(expected));
  ASSERT_EQ(writer->failure(), 0);
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(read_file(target, expected.size() + 1).value_or(""), expected);
}
