/*
 * Keeps records in a list shared by a batch's copies, allocated on first use; ~Records deletes
 * what remains.
 */
#include "kteRecordBatch.h"

#include <utility>

kteRecordBatch::Records::~Records() {
  for (Observation* obs : list) {
    delete obs;
  }
}

void kteRecordBatch::reserve(int count) {
  if (count <= 0) {
    return;
  }
  if (!records) {
    records = std::make_shared<Records>();
  }
  records->list.reserve(size_t(count));
}

void kteRecordBatch::append(Observation* obs) {
  if (!records) {
    records = std::make_shared<Records>();
  }
  records->list.push_back(obs);
}

std::vector<Observation*> kteRecordBatch::take() {
  // Emptying the shared list keeps ~Records from deleting what the caller now owns.
  return records ? std::exchange(records->list, {}) : std::vector<Observation*>();
}
