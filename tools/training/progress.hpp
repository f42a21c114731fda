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

class Progress {
 public:
  explicit Progress(ProgressCallback report) : report_(std::move(report)) {}
  // Stages from now on are reported as "part: stage".
  void SetPart(std::string part) {
    std::lock_guard lock(mutex_);
    part_ = std::move(part);
  }
  void Start(std::string_view stage, std::size_t total) {
    std::lock_guard lock(mutex_);
    stage_ = part_.empty() ? std::string(stage) : part_ + ": " + std::string(stage);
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
  std::string part_, stage_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
};

}  // namespace zuraru::training
