// A small wrapper over POSIX threads for callers that need one worker: start
// it at the lowest priority of its policy, move its priority by level, join or
// stop it. The converter itself runs on one thread.
#pragma once

#include <pthread.h>

#include <cstdint>

struct ThreadHandle {
    pthread_t thread{};
    std::int32_t running = 0;
};

ThreadHandle* thread_handle_init(ThreadHandle* handle);
int thread_is_running(const ThreadHandle* handle);
// Returns 1 when the thread started, 0 otherwise.
int thread_start(ThreadHandle* handle, void* (*routine)(void*), void* argument);
// Level 0 is the policy's highest priority, 4 its lowest, 1 to 3 between;
// another level re-applies the current one. Returns 1 when applied.
int thread_set_priority(ThreadHandle* handle, int level);
int thread_join(ThreadHandle* handle);
int thread_stop(ThreadHandle* handle);
[[noreturn]] void thread_exit_current();
