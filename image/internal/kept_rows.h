#pragma once
// The two source rows a resampler last worked up, kept while neighbouring output rows share them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velumor {

template <class T>
class KeptRows {
 public:
  explicit KeptRows(std::size_t valuesPerRow) {
    for (Slot& slot : slots_) slot.values.resize(valuesPerRow);
  }

  // The values of source row `row`, worked up by fill(row, values) unless kept; the slot of
  // `otherRow`, the row used beside it, is never the one replaced.
  template <class Fill>
  const T* Get(std::int64_t row, std::int64_t otherRow, Fill&& fill) {
    for (Slot& slot : slots_) {
      if (slot.row == row) return slot.values.data();
    }
    Slot& slot = slots_[0].row == otherRow ? slots_[1] : slots_[0];
    slot.row = row;
    fill(row, slot.values.data());
    return slot.values.data();
  }

 private:
  struct Slot {
    std::int64_t row = -1;
    std::vector<T> values;
  };
  Slot slots_[2];
};

}  // namespace velumor
