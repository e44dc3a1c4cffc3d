// A byte source that hands out a fixed text in chunks of a given size, so
// tests see lines split across reads the way a pipe delivers them.
#ifndef OVRA_TESTS_COMMON_TERMUTIL_SCRIPTED_READER_H_
#define OVRA_TESTS_COMMON_TERMUTIL_SCRIPTED_READER_H_

#include <algorithm>
#include <cstring>
#include <string>

#include "common/termutil/line_reader.h"

namespace ovra::common::termutil::testing {

class ScriptedReader final : public ByteReader {
 public:
  ScriptedReader(std::string data, size_t chunk, Error failAtEnd = nullptr)
      : data_(std::move(data)), chunk_(chunk), failAtEnd_(std::move(failAtEnd)) {}
  ReadResult Read(char* buf, size_t size) override {
    reads_++;
    if (pos_ >= data_.size()) {
      if (failAtEnd_) return {0, false, failAtEnd_};
      return {0, true, nullptr};
    }
    size_t n = std::min({size, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return {n, false, nullptr};
  }
  int reads() const { return reads_; }

 private:
  std::string data_;
  size_t chunk_;
  Error failAtEnd_;
  size_t pos_ = 0;
  int reads_ = 0;
};

}  // namespace ovra::common::termutil::testing

#endif  // OVRA_TESTS_COMMON_TERMUTIL_SCRIPTED_READER_H_
