#include "wuv/blocking.hpp"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace wuv::blocking {

// Threads hold the state by shared_ptr and are detached: a thread that retires never needs
// to be joined by anyone, and the destructor only waits for the count to drop to zero.
struct BlockingPool::State {
  PoolLimits limits;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_gone;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0; // threads waiting for a job
  bool stopping = false;
};

namespace {

// The pool whose job this thread is running, so that a pool dropped by one of its own jobs
// does not wait for that job's thread.
thread_local const BlockingPool::State* t_running_for = nullptr;

void worker_loop(const std::shared_ptr<BlockingPool::State>& state) {
  t_running_for = state.get();
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      if (state->stopping) break;
      ++state->idle;
      const bool woke = state->work_ready.wait_for(lock, state->limits.idle_retire, [&] {
        return !state->queue.empty() || state->stopping;
      });
      --state->idle;
      if (!woke) break; // idle for the whole retire period
      continue;
    }
    BlockingPool::Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr; // captures die on this thread, before the next wait
    lock.lock();
  }
  --state->threads;
  state->all_gone.notify_all();
}

} // namespace

BlockingPool::BlockingPool(PoolLimits limits) : state_(std::make_shared<State>()) {
  if (limits.max_threads == 0) limits.max_threads = 1;
  state_->limits = limits;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  const std::size_t own = t_running_for == state_.get() ? 1 : 0;
  state_->all_gone.wait(lock, [&] { return state_->threads == own; });
}

void BlockingPool::submit(Job job) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() <= state_->idle) {
    state_->work_ready.notify_one();
    return;
  }
  if (state_->threads < state_->limits.max_threads) {
    ++state_->threads;
    try {
      std::thread([state = state_] { worker_loop(state); }).detach();
    } catch (const std::system_error&) {
      --state_->threads; // the job waits for a thread that a later submit starts
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

} // namespace wuv::blocking
