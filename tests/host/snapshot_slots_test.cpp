#include "snapshot_slots.hpp"

#include "base/file_read.hpp"
#include "temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace velmaris {
namespace {

void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Two objects on one folder stand for two instances: their locks exclude each
// other as those of two processes do.
TEST(snapshot_slots, instances_claim_their_own_file_and_never_offer_a_running_ones)
{
  test_support::temp_folder folder;
  snapshot_slots first(folder.path());
  auto second = std::make_unique<snapshot_slots>(folder.path());
  EXPECT_EQ(first.own_file(), folder.path() / "autosave.json");
  EXPECT_EQ(second->own_file(), folder.path() / "autosave-1.json");
  write(first.own_file(), "{\"a\":1}");
  write(second->own_file(), "{\"b\":2}");
  EXPECT_FALSE(first.take_orphan(-1));
  EXPECT_FALSE(second->take_orphan(-1));

  // The second ends: the first may take its snapshot, and then holds it alone.
  second.reset();
  auto orphan = first.take_orphan(-1);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->slot, 1);
  EXPECT_EQ(orphan->stored, "{\"b\":2}");
  snapshot_slots third(folder.path());
  EXPECT_EQ(third.own_file(), folder.path() / "autosave-2.json");
  EXPECT_FALSE(third.take_orphan(-1));
  EXPECT_TRUE(first.take_orphan(-1)) << "an orphan already held is offered again to its holder";
  EXPECT_FALSE(first.take_orphan(1));

  // Adopting moves it over the holder's own snapshot.
  EXPECT_EQ(first.adopt(1), true);
  EXPECT_EQ(read_file(folder.path() / "autosave.json").value_or(""), "{\"b\":2}");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "autosave-1.json"));
  EXPECT_EQ(first.adopt(1), false);
}

TEST(snapshot_slots, forgetting_and_releasing_orphans)
{
  test_support::temp_folder folder;
  for (const char* name : {"autosave.json", "autosave-3.json", "autosave-7.json", "autosave-03.json", "autosave-x.json"})
    write(folder.path() / name, name);
  snapshot_slots instance(folder.path());
  EXPECT_EQ(instance.own_file(), folder.path() / "autosave.json");
  auto orphan = instance.take_orphan(-1);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->slot, 3);
  instance.forget(3);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "autosave-3.json"));
  orphan = instance.take_orphan(-1);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->slot, 7);
  // Released, it stays on disk for whoever comes next.
  instance.release(7);
  snapshot_slots other(folder.path());
  orphan = other.take_orphan(-1);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->slot, 7);
  EXPECT_FALSE(instance.take_orphan(-1));
  instance.forget(7); // not held by this one: left alone
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "autosave-7.json"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "autosave-03.json"));
}

} // namespace
} // namespace velmaris
