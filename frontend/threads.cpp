/*
 * Starts, reprioritises and ends one POSIX worker thread through a handle supplied by the caller.
 * The handle's running flag ties the calls together: thread_start sets it, and
 * thread_set_priority, thread_join and thread_stop do nothing while it is 0. It means started and
 * not yet joined, so it stays 1 after the routine returns, until a join or stop clears it.
 */
#include "frontend/threads.h"

#include <sched.h>
#include <unistd.h>

ThreadHandle* thread_handle_init(ThreadHandle* handle)
{
    handle->running = 0;
    return handle;
}

int thread_is_running(const ThreadHandle* handle)
{
    return handle->running;
}

int thread_start(ThreadHandle* handle, void* (*routine)(void*), void* argument)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Only root may ask for a real-time policy.
    pthread_attr_setschedpolicy(&attributes, geteuid() == 0 ? SCHED_RR : SCHED_OTHER);
    handle->running = pthread_create(&handle->thread, &attributes, routine, argument) == 0 ? 1 : 0;
    pthread_attr_destroy(&attributes);
    // A failure to lower the priority is ignored: the thread exists by now and still counts as
    // started.
    if (handle->running) {
        int policy = 0;
        sched_param parameters{};
        if (pthread_getschedparam(handle->thread, &policy, &parameters) == 0) {
            parameters.sched_priority = sched_get_priority_min(policy);
            pthread_setschedparam(handle->thread, policy, &parameters);
        }
    }
    return handle->running;
}

int thread_set_priority(ThreadHandle* handle, int level)
{
    if (!handle->running)
        return 0;
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(handle->thread, &policy, &parameters) != 0)
        return 0;
    const int lo = sched_get_priority_min(policy);
    const int hi = sched_get_priority_max(policy);
    const int mid = (lo + hi) / 2;
    // For a range of 1 to 99, mid is 50 and levels 0 to 4 give 99, 74, 50, 25 and 1. Where lo
    // equals hi, these levels all give the same priority.
    switch (level) {
    case 0: parameters.sched_priority = hi; break;
    case 1: parameters.sched_priority = (hi + mid) / 2; break;
    case 2: parameters.sched_priority = mid; break;
    case 3: parameters.sched_priority = (lo + mid) / 2; break;
    case 4: parameters.sched_priority = lo; break;
    default: break;
    }
    return pthread_setschedparam(handle->thread, policy, &parameters) == 0 ? 1 : 0;
}

int thread_join(ThreadHandle* handle)
{
    if (handle->running) {
        pthread_join(handle->thread, nullptr);
        handle->running = 0;
    }
    return 0;
}

int thread_stop(ThreadHandle* handle)
{
    if (handle->running) {
        pthread_cancel(handle->thread);
        // Cancelling is only a request, so this waits until the thread has really ended.
        pthread_join(handle->thread, nullptr);
        handle->running = 0;
    }
    return 0;
}

void thread_exit_current()
{
    pthread_exit(nullptr);
}
