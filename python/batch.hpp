// Recognition of many bitmaps on worker threads for the batch call of the
// Python module. Every result depends on its own bitmap only, so the number
// of threads never changes a byte of the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "zuraru/zuraru.hpp"

namespace zuraru::python {

// Writes the packed bitmap of item `index` into `bitmap` (BitmapBytes).
using PackItem = std::function<void(std::size_t index, std::uint8_t* bitmap)>;
// Asked now and then while the workers run; true stops them.
using StopRequested = std::function<bool()>;

// Threads used for `items` items when `requested` are asked for; 0 asks for
// one per hardware thread. At least 1, never more than there are items.
unsigned WorkerCount(unsigned requested, std::size_t items);

// results[i] = Recognize(model, bitmap i, options[i]) for every i (the
// default options when `options` is empty), through the library's
// batch entry point in chunks, on up to `threads` worker threads (see
// WorkerCount) while the calling thread waits and asks `stop` after each
// chunk and about every 50 ms. `pack` is called from the workers, once per
// item. Returns false when `stop` ended the work early: each worker then
// stops at its next item, and the results of its unfinished chunk and all
// later ones are left as they were. The first exception thrown by a worker
// stops the others and is rethrown here after all have stopped.
bool RecognizeEach(const Model& model, const PackItem& pack, std::span<Recognition> results, unsigned threads,
                   const StopRequested& stop = {}, std::span<const RecognizeOptions> options = {});

}  // namespace zuraru::python
