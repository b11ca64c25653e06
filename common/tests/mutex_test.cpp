// The mutex through std::lock_guard: no increment lost while threads contend.
#include "tobrelio_common/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrelio::common {
namespace {

TEST(Mutex, NoUpdateLostUnderContention) {
  constexpr int Threads = 4;
  constexpr int Rounds = 10000;
  Mutex mutex;
  // Read and written in two steps with a yield between them, so that an
  // unguarded update is lost even on a busy machine.
  long long count = 0;
  // Every thread starts counting at once, so that they contend.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < Threads) std::this_thread::yield();
      for (int i = 0; i < Rounds; ++i) {
        std::lock_guard<Mutex> locked(mutex);
        long long seen = count;
        std::this_thread::yield();
        count = seen + 1;
      }
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(count, static_cast<long long>(Threads) * Rounds);
}

}  // namespace
}  // namespace tobrelio::common
