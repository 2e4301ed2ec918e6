#include "kteRecordBatch.h"

#include <utility>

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
  return records ? std::exchange(*records, {}) : std::vector<Observation>();
}
