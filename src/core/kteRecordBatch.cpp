/*
 * Keeps records behind a shared pointer that stays null until records or room are needed; a copy
 * made before then shares nothing appended later.
 */
#include "kteRecordBatch.h"

#include <utility>

kteRecordBatch::kteRecordBatch(std::vector<Observation>&& list) {
  if (!list.empty()) {
    records = std::make_shared<std::vector<Observation>>(std::move(list));
  }
  list = std::vector<Observation>();
}

void kteRecordBatch::reserve(int count) {
  if (count <= 0) {
    return;
  }
  if (!records) {
    records = std::make_shared<std::vector<Observation>>();
  }
  records->reserve(size_t(count));
}

void kteRecordBatch::append(Observation obs) {
  if (!records) {
    records = std::make_shared<std::vector<Observation>>();
  }
  records->push_back(std::move(obs));
}

std::vector<Observation> kteRecordBatch::take() {
  // Empties the shared vector but keeps the pointer, so copies see it too.
  return records ? std::exchange(*records, {}) : std::vector<Observation>();
}
