// How far a stage of the trainers is, counted from all threads and passed
// on to the caller's callback one call at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zuraru::training {

using ProgressCallback = std::function<void(std::string_view stage, std::size_t done, std::size_t total)>;

// `report` with each stage named "part: stage", for a run of several parts
// that each go through the same stages.
inline ProgressCallback WithinPart(ProgressCallback report, std::string part) {
  if (!report) return {};
  return [report = std::move(report), part = std::move(part)](std::string_view stage, std::size_t done,
                                                              std::size_t total) {
    report(part + ": " + std::string(stage), done, total);
  };
}

class Progress {
 public:
  explicit Progress(ProgressCallback report) : report_(std::move(report)) {}
  void Start(std::string_view stage, std::size_t total) {
    std::lock_guard lock(mutex_);
    stage_ = std::string(stage);
    total_ = total;
    done_ = 0;
    if (report_) report_(stage_, done_, total_);
  }
  void Advance(std::size_t done) {
    if (!report_) return;
    std::lock_guard lock(mutex_);
    done_ += done;
    report_(stage_, done_, total_);
  }

 private:
  ProgressCallback report_;
  std::mutex mutex_;
  std::string stage_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
};

}  // namespace zuraru::training
