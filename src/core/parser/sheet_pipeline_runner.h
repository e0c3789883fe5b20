// Parses one large worksheet on several threads: a producer cuts the part
// into row-aligned chunks, workers parse them into states of their own, and
// the calling thread takes the states strictly in sheet order. The result
// is that of a sequential parse that starts a new state at every chunk and
// combines the states left to right.
//
// Every state has exactly one owner at a time (the chunk's outcome, then the
// caller), so whatever ends a run, each state is destroyed once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/parser/chunk_producer.h"
#include "core/parser/sheet_pipeline_source.h"
#include "core/platform/threads.h"

namespace tabrix::core::parser {

struct SheetPipelineRunner {
  // The C interface's chunk size.
  static constexpr int32_t kDefaultChunkSize = 262'144;
  // Below this degree the producer inflates and cuts, and parses whenever the
  // workers have enough queued, so no thread idles. From it on, inflating
  // and cutting on one thread would hold the workers back, so one thread
  // inflates ahead of the cutter: the serial part shrinks to cutting.
  static constexpr int32_t kPrefetchDegree = 5;
  // From this degree a large part is inflated in pieces on half the
  // degree's threads, so the inflate no longer bounds the whole parse. That
  // costs about 2.5 times the CPU of a serial inflate: with fewer threads
  // than three it would be slower than one thread ahead.
  static constexpr int32_t kPiecesDegree = 6;
  static constexpr int32_t InflateThreads(int32_t degree) {
    if (degree < kPrefetchDegree) return 0;
    return degree < kPiecesDegree ? 1 : degree / 2;
  }

  // Folds every chunk's state, in sheet order, into one; seed() when the
  // sheet has no rows after the header rows. Failures are raised as they
  // were raised: the first in sheet order wins.
  template <typename T>
  static T Aggregate(SheetPipelineSource& source, const RowAggregation<T>& aggregation, int32_t header_rows,
                     int32_t degree, int32_t chunk_size) {
    std::optional<T> state;
    Run<T>(source, aggregation, header_rows, degree, chunk_size, [&](T&& next) {
      state = state ? aggregation.Combine(std::move(*state), std::move(next)) : std::move(next);
      return true;
    });
    return state ? std::move(*state) : aggregation.Seed();
  }

  // Hands each chunk's state to deliver in sheet order, then at most one
  // state of a sequential tail parse. deliver returning false stops the run;
  // whatever ends it, no thread of the run is left running on return.
  template <typename T>
  static void Run(SheetPipelineSource& source, const RowAggregation<T>& aggregation, int32_t header_rows,
                  int32_t degree, int32_t chunk_size, const std::function<bool(T&&)>& deliver);
};

template <typename T>
void SheetPipelineRunner::Run(SheetPipelineSource& source, const RowAggregation<T>& aggregation,
                              int32_t header_rows, int32_t degree, int32_t chunk_size,
                              const std::function<bool(T&&)>& deliver) {
  reader::ReaderLease lease = source.AcquireLease();
  const int32_t inflate_threads = InflateThreads(degree);
  const bool prefetch = inflate_threads > 0;
  std::optional<PipelineStart> start = source.Start(header_rows, inflate_threads);
  if (!start) return;

  struct Work {
    SheetChunk Chunk;
    bool First = false;
    std::promise<ChunkOutcome<T>> Done;
  };
  const int32_t workers = std::max(1, degree - (prefetch ? 2 : 1));
  const size_t capacity = static_cast<size_t>(2 * workers);
  BoundedQueue<Work> work(capacity);
  // Results wait here until the caller takes them in order, so besides the
  // queued chunks it holds the ones being parsed and the ones done ahead of
  // a slow one: a window as tight as the work queue would stall the
  // producer behind a single slow chunk.
  BoundedQueue<std::future<ChunkOutcome<T>>> ordered(2 * capacity + static_cast<size_t>(workers) + 2);
  std::atomic<bool> cancel{false};
  // Written by the producer before it closes the ordered queue.
  std::exception_ptr producer_failure;
  const int32_t max_bytes = source.MaxCellBytes();

  auto parse_one = [&](Work& item) {
    try {
      if (cancel.load(std::memory_order_relaxed)) throw OperationCanceledException();
      ChunkOutcome<T> outcome = source.ParseChunk(item.Chunk.Bytes(), item.First, aggregation, cancel);
      // Back to the pool now, not when the consumer gets to the result.
      item.Chunk.Buffer.Reset();
      item.Done.set_value(std::move(outcome));
    } catch (...) {
      item.Done.set_exception(std::current_exception());
    }
  };
  auto produce = [&] {
    try {
      bool first = true;
      ChunkProducer::Run(*start->Stream, *start->Cutter, chunk_size, max_bytes, start->ReadToEnd,
                         [&](SheetChunk&& chunk) {
                           std::promise<ChunkOutcome<T>> done;
                           std::future<ChunkOutcome<T>> result = done.get_future();
                           // Wherever the producer would wait (the workers are
                           // behind), it parses the oldest waiting chunk itself
                           // rather than sit idle.
                           auto help = [&] {
                             std::optional<Work> own = work.TryTake();
                             if (own) parse_one(*own);
                             return own.has_value();
                           };
                           // The result's place in sheet order is taken before any
                           // worker can see the chunk.
                           for (bool closed = false; !ordered.TryAdd(result, closed);) {
                             if (closed) return false;
                             if (!help()) {
                               // Every chunk out is being parsed or waits for the
                               // caller: nothing to do but wait for room.
                               if (!ordered.Add(std::move(result))) return false;
                               break;
                             }
                           }
                           Work next{std::move(chunk), first, std::move(done)};
                           first = false;
                           for (bool closed = false; !work.TryAdd(next, closed);) {
                             if (closed) return false;
                             help();
                           }
                           return true;
                         },
                         cancel);
    } catch (...) {
      if (!cancel.load()) producer_failure = std::current_exception();
    }
    start->Stream->Dispose();
    work.Close();
    ordered.Close();
  };
  auto parse = [&] {
    while (std::optional<Work> item = work.Take()) parse_one(*item);
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers) + 1);
  bool needs_tail = false;
  int64_t delivered = 0;
  std::exception_ptr failure;
  try {
    threads.emplace_back(produce);
    for (int32_t i = 0; i < workers; ++i) threads.emplace_back(parse);
    bool drained = true;
    while (std::optional<std::future<ChunkOutcome<T>>> pending = ordered.Take()) {
      ChunkOutcome<T> outcome = pending->get();
      if (outcome.Failure) std::rethrow_exception(outcome.Failure);
      if (!outcome.Complete) {
        // A cut inside markup leaves this chunk's last row short: none of its
        // rows count, and the tail parse starts again before it.
        needs_tail = true;
        drained = false;
        break;
      }
      delivered += outcome.RowCount;
      const bool reached_end = outcome.ReachedEnd;
      if (!deliver(std::move(outcome.State)) || reached_end) {
        drained = false;
        break;
      }
    }
    if (drained && producer_failure) std::rethrow_exception(producer_failure);
  } catch (...) {
    failure = std::current_exception();
  }
  // Stop everything still running and wait for it; queued chunks and
  // results are destroyed with the queues, returning their buffers.
  cancel.store(true);
  work.Close();
  ordered.Close();
  for (std::thread& t : threads) t.join();
  // A producer that never started leaves the stream to us.
  start->Stream->Dispose();
  work.Drain();
  ordered.Drain();
  if (failure) std::rethrow_exception(failure);
  if (needs_tail) deliver(source.ParseTail(header_rows, delivered, aggregation));
}

}  // namespace tabrix::core::parser
