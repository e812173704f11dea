// The pause of a busy-wait loop, for the threads that look for work a little before they sleep
// (the request pool, the path walk).
#pragma once

#include <thread>

namespace spin {

// Waits a few cycles times `count`, telling the processor this thread only waits: the core's other
// hardware thread runs meanwhile and the memory bus is left alone. Where the processor has no such
// instruction, the thread yields instead.
inline void Pause(int count = 1) {
  for (int i = 0; i < count; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
  }
}

}  // namespace spin
