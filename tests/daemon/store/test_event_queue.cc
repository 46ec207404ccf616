// The writer's queue on its own: exact capacity and drops across the ring's
// wrap-around, no record lost or reordered between concurrent producers and
// the consumer, every push into an empty queue waking a sleeping consumer at
// once, the records of pushes racing Stop drained, never lost, and a warm
// queue moving records without allocating on either side, its slots still
// warm after it gave its spares back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "daemon/store/event_queue.h"

namespace {

// Allocations made by this thread while `t_counting` is set.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

}  // namespace

// GCC, inlining these at -O1 and above, sees memory from malloc freed by a
// replaced operator delete and warns; the pair is malloc/free throughout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Every other plain form is replaced too, so whatever the library allocates
// through one of them (std::stable_sort's nothrow buffer, arrays) is freed by
// the matching replacement, never by the sanitizer's own allocator.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace std::chrono_literals;

struct Item {
  int producer = 0;
  int seq = 0;
  std::string payload;
};

// Records leave the ring by swapping with spares the consumer recycles, so
// once every slot and spare has carried a long record, pushing, popping
// and recycling allocate nothing, and each record arrives intact.
TEST(EventQueue, WarmQueueMovesRecordsWithoutAllocating) {
  EventQueue<Item> q(4);
  std::vector<Item> batch;
  batch.reserve(4);
  const std::string long_text(200, 'x');
  for (int round = 0; round < 4; ++round) {
    t_allocations = 0;
    t_counting = round >= 2;
    for (int i = 0; i < 4; ++i) {
      Item item;
      t_counting = false;
      item.seq = round * 4 + i;
      item.payload = long_text;
      item.payload[0] = static_cast<char>('a' + item.seq);
      t_counting = round >= 2;
      ASSERT_TRUE(q.Push(item));
    }
    ASSERT_EQ(q.PopBatch(batch, 4, 0ms), 4u);
    q.FinishBatch(4);
    t_counting = false;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(batch[static_cast<size_t>(i)].seq, round * 4 + i);
      EXPECT_EQ(batch[static_cast<size_t>(i)].payload.substr(1), long_text.substr(1));
      EXPECT_EQ(batch[static_cast<size_t>(i)].payload[0], static_cast<char>('a' + round * 4 + i));
    }
    t_counting = round >= 2;
    q.Recycle(batch);
    t_counting = false;
    if (round >= 2) {
      EXPECT_EQ(t_allocations, 0) << "round " << round;
    }
  }
}

// After a burst the consumer gives its spares back; the slots keep their
// buffers, so producers still push without allocating while the consumer
// copies records out until recycled batches make spares again.
TEST(EventQueue, ReleasingTheSparesKeepsTheSlotsWarm) {
  EventQueue<Item> q(4);
  std::vector<Item> batch;
  Item item;
  item.payload = std::string(200, 'x');
  auto round = [&](long* producer_allocations) {
    t_allocations = 0;
    t_counting = true;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.Push(item));
    t_counting = false;
    *producer_allocations = t_allocations;
    ASSERT_EQ(q.PopBatch(batch, 4, 0ms), 4u);
    q.FinishBatch(4);
    for (const Item& taken : batch) EXPECT_EQ(taken.payload, item.payload);
    q.Recycle(batch);
  };
  long allocations = 0;
  for (int warm_up = 0; warm_up < 2; ++warm_up) round(&allocations);
  EXPECT_EQ(q.spare_count(), 4u);
  q.ReleaseSpares();
  EXPECT_EQ(q.spare_count(), 0u);
  for (int after = 0; after < 2; ++after) {
    round(&allocations);
    EXPECT_EQ(allocations, 0) << "round " << after << " after the release";
  }
  EXPECT_EQ(q.spare_count(), 4u);
}

TEST(EventQueue, HoldsExactlyItsCapacityAcrossWrapAround) {
  for (size_t capacity : {1u, 3u, 4u, 5u, 100u}) {
    EventQueue<int> q(capacity);
    std::vector<int> out;
    int next = 0;
    uint64_t drops = 0;
    // Many rounds, so the positions wrap the ring several times.
    for (int round = 0; round < 20; ++round) {
      for (size_t i = 0; i < capacity; ++i) ASSERT_TRUE(q.Push(next++)) << "capacity " << capacity;
      EXPECT_FALSE(q.Push(-1)) << "capacity " << capacity;
      EXPECT_EQ(q.drops(), ++drops);
      EXPECT_EQ(q.size(), capacity);
      // Take part of it, then fill up again: the slots taken come back.
      const size_t part = capacity / 2 + 1;
      ASSERT_EQ(q.PopBatch(out, part, 0ms), part);
      q.FinishBatch(part);
      for (size_t i = 0; i < part; ++i) ASSERT_TRUE(q.Push(next++));
      EXPECT_FALSE(q.Push(-1));
      ++drops;
      ASSERT_EQ(q.PopBatch(out, capacity * 2, 0ms), capacity);
      q.FinishBatch(capacity);
    }
    ASSERT_EQ(out.size(), static_cast<size_t>(next)) << "capacity " << capacity;
    for (int i = 0; i < next; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], i) << "capacity " << capacity;
  }
}

TEST(EventQueue, ConcurrentProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20000;
  EventQueue<Item> q(64);  // small, so producers meet a full queue often
  std::atomic<int> accepted{0};
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Payloads of changing length: slots reuse and regrow their strings.
        Item item{p, i, std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + p))};
        if (q.Push(item)) accepted.fetch_add(1);
        if (i % 1000 == 0) std::this_thread::sleep_for(100us);  // let the consumer fall asleep
      }
      running.fetch_sub(1);
    });
  }
  std::vector<int> last(kProducers, -1);
  int received = 0;
  std::vector<Item> batch;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((running.load() > 0 || q.size() > 0) && std::chrono::steady_clock::now() < deadline) {
    batch.clear();
    const size_t n = q.PopBatch(batch, 16, 50ms);
    for (const Item& item : batch) {
      ASSERT_GT(item.seq, last[static_cast<size_t>(item.producer)]) << "producer " << item.producer;
      ASSERT_EQ(item.payload, std::string(static_cast<size_t>(item.seq % 97), static_cast<char>('a' + item.producer)));
      last[static_cast<size_t>(item.producer)] = item.seq;
    }
    received += static_cast<int>(n);
    q.FinishBatch(n);
  }
  for (auto& t : producers) t.join();
  batch.clear();
  received += static_cast<int>(q.PopBatch(batch, 1000, 0ms));
  EXPECT_EQ(received, accepted.load());
  EXPECT_EQ(static_cast<uint64_t>(accepted.load()) + q.drops(), static_cast<uint64_t>(kProducers * kPerProducer));
}

TEST(EventQueue, APushIntoAnEmptyQueueWakesTheSleepingConsumer) {
  // The consumer waits up to a minute for each record; the producer allows
  // each hand-over two seconds. A wake-up lost between the consumer's last
  // look and its sleep would hold one round for the minute.
  EventQueue<int> q(8);
  constexpr int kRounds = 2000;
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    std::vector<int> batch;
    while (taken.load() < kRounds) {
      batch.clear();
      const size_t n = q.PopBatch(batch, 8, 60s);
      if (n == 0) return;  // stopped
      taken.fetch_add(static_cast<int>(n));
      q.FinishBatch(n);
    }
  });
  bool all_prompt = true;
  for (int i = 0; i < kRounds && all_prompt; ++i) {
    ASSERT_TRUE(q.Push(i));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (taken.load() <= i) {
      if (std::chrono::steady_clock::now() > deadline) {
        all_prompt = false;
        ADD_FAILURE() << "round " << i << " was not taken within 2 s";
        break;
      }
      std::this_thread::yield();
    }
  }
  q.Stop();
  consumer.join();
  EXPECT_TRUE(all_prompt);
}

TEST(EventQueue, RecordsPushedAroundStopAreDrainedOrRefused) {
  for (int trial = 0; trial < 50; ++trial) {
    EventQueue<int> q(100000);
    std::atomic<bool> go{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
          if (q.Push(i)) accepted.fetch_add(1);
        }
      });
    }
    // As the writer does: take batches until stopped, then drain with zero
    // waits until nothing is left, while producers are still pushing.
    size_t drained = 0;
    std::thread consumer([&] {
      std::vector<int> batch;
      while (!q.stopped()) drained += q.PopBatch(batch, 64, 1ms);
      while (const size_t n = q.PopBatch(batch, 64, 0ms)) drained += n;
    });
    go.store(true);
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (trial % 5)));
    q.Stop();
    consumer.join();
    for (auto& t : producers) t.join();
    EXPECT_EQ(drained, static_cast<size_t>(accepted.load())) << "trial " << trial;
    EXPECT_EQ(static_cast<uint64_t>(accepted.load()) + q.drops(), 6000u);
    EXPECT_FALSE(q.Push(1));
  }
}

}  // namespace
