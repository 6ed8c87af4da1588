/*
 * Draws a status line from a second thread while the timed loops only store a counter. The thread
 * wakes every 200 ms or when notified, and holds the state's mutex except while it waits, so
 * beginTest and eraseProgressLine never cut into a half-drawn line.
 */
#include "bench/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "bench/buffers.h"

namespace kestrel {

std::atomic<int> gIterationsDone{0};

struct Progress::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool visible = false;  // a line may be on the terminal
  bool shown = false;    // the current test is to be drawn
  int index = 0;
  int count = 0;
  std::string label;
  std::thread thread;

  // "\r" then erase to the end of the line (ANSI).
  void erase() {
    if (!visible) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible = false;
  }
  void draw() {
    std::fprintf(stderr, "\r\033[Ktest %d of %d: %s  %d/%d", index, count, label.c_str(),
                 gIterationsDone.load(std::memory_order_relaxed), kIterations);
    std::fflush(stderr);
    visible = true;
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      if (shown) draw();
      // Releases the mutex while waiting. An early or spurious wake does no harm: it only rechecks
      // stop and redraws.
      wake.wait_for(lock, std::chrono::milliseconds(200));
    }
    erase();
  }
};

namespace {
Progress::State* gActive = nullptr;
}

Progress::Progress(bool enabled) : state_(enabled ? new State : nullptr) {
  if (state_ == nullptr) return;
  gActive = state_;
  state_->thread = std::thread([s = state_] { s->run(); });
}

Progress::~Progress() {
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  // The thread uses the state until its final erase, so the join must come before the delete.
  state_->wake.notify_one();
  state_->thread.join();
  gActive = nullptr;
  delete state_;
}

void Progress::beginTest(int index, int count, const char* label) {
  // Reset even when the display is off, because the counter is global and does not depend on the
  // state.
  gIterationsDone.store(0, std::memory_order_relaxed);
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->index = index;
    state_->count = count;
    state_->label = label;
    state_->shown = true;
  }
  state_->wake.notify_one();
}

void eraseProgressLine() {
  if (gActive == nullptr) return;
  std::lock_guard<std::mutex> lock(gActive->mutex);
  // Without this the thread's next wake would draw the line again, over the result just printed.
  gActive->shown = false;
  gActive->erase();
}

}  // namespace kestrel
