#pragma once
#include "platform/instance_lock.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmaris {

// The hot-exit snapshots of the instances that share a data folder. Each
// instance claims a slot for as long as it runs (the lock on the slot's lock
// file, which the system lets go when the process ends, however it ends):
// slot 0 stores `autosave.json`, the name a single instance always uses;
// slot n stores `autosave-<n>.json`. A snapshot in a slot nobody holds was
// left by an instance that ended without saving. Such an orphan is taken by
// one instance at a time, which offers it and then removes it or adopts it as
// its own snapshot; if that instance ends first, the orphan waits for the next.
class snapshot_slots {
public:
  explicit snapshot_slots(std::filesystem::path folder);

  // This instance's snapshot file, in the lowest slot no running instance
  // holds, claimed on first use. Where no lock can be made at all, slot 0.
  std::filesystem::path own_file();

  struct orphan {
    int slot;
    std::string stored; // the snapshot as it was stored
  };
  // The first orphaned snapshot in a slot after `after`, now held by this
  // instance (one it already holds counts); nothing when there is none.
  std::optional<orphan> take_orphan(int after);
  // Lets a held orphan go without touching it.
  void release(int slot);
  // Removes a held orphan. Slots not held are left alone.
  void forget(int slot);
  // Moves a held orphan over this instance's snapshot; false when this
  // instance holds no such orphan; the error is the system's text.
  std::expected<bool, std::string> adopt(int slot);

  // The file of a slot.
  std::filesystem::path slot_file(int slot) const;

private:
  std::optional<platform::instance_lock> take_slot(int slot) const;
  std::optional<platform::instance_lock> take_held(int slot);

  std::filesystem::path folder_;
  std::mutex mutex_; // guards own_slot_, own_lock_ and held_
  int own_slot_ = -1;
  std::optional<platform::instance_lock> own_lock_;
  std::map<int, platform::instance_lock> held_;
};

} // namespace velmaris
