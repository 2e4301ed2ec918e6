#include "kteRinexFilePool.h"

#include <algorithm>

kteRinexFilePool& kteRinexFilePool::instance() {
  static kteRinexFilePool pool;
  return pool;
}

kteRinexFilePool::kteRinexFilePool(int limit) : bound(limit) {}

void kteRinexFilePool::setLimit(int files) {
  std::lock_guard<std::mutex> guard(lock);
  bound = files;
  boundReached = false;
  most = count;
}

int kteRinexFilePool::limit() const {
  std::lock_guard<std::mutex> guard(lock);
  return bound;
}

int kteRinexFilePool::openFiles() const {
  std::lock_guard<std::mutex> guard(lock);
  return count;
}

int kteRinexFilePool::mostOpenFiles() const {
  std::lock_guard<std::mutex> guard(lock);
  return most;
}

bool kteRinexFilePool::use(const std::shared_ptr<Entry>& entry) {
  std::vector<std::shared_ptr<Entry>> closing;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (entry->listed.load(std::memory_order_relaxed)) {
      inUse.splice(inUse.begin(), inUse, entry->place);
      return false;
    }
    inUse.push_front(entry);
    entry->place = inUse.begin();
    entry->listed.store(true, std::memory_order_relaxed);
    ++count;
    // The entry is at the front and the bound at least 1, so the back is always another file.
    while (bound > 0 && count > bound) {
      inUse.back()->listed.store(false, std::memory_order_relaxed);
      closing.push_back(std::move(inUse.back()));
      inUse.pop_back();
      --count;
    }
    if (!closing.empty() && !boundReached) {
      boundReached = first = true;
    }
    most = std::max(most, count);
  }
  // Outside the pool's mutex: a file whose writer is writing is closed once that write ends. A
  // file its writer wrote again meanwhile is counted anew and stays open.
  for (const std::shared_ptr<Entry>& file : closing) {
    std::lock_guard<std::mutex> guard(file->lock);
    if (!file->listed.load(std::memory_order_relaxed) && file->file.isOpen()) {
      file->file.close();
    }
  }
  return first;
}

void kteRinexFilePool::leave(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> guard(lock);
  if (entry->listed.load(std::memory_order_relaxed)) {
    inUse.erase(entry->place);
    entry->listed.store(false, std::memory_order_relaxed);
    --count;
  }
}
