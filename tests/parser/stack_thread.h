// Runs test code on a thread with a stack of a chosen size, to show that a
// walk's stack use does not grow with its input.
#ifndef OVRA_TESTS_PARSER_STACK_THREAD_H_
#define OVRA_TESTS_PARSER_STACK_THREAD_H_

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace ovra::parser::testing {

// Runs `fn` on a new thread whose stack holds `stack_bytes` and waits for it.
inline void OnStackOf(size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace ovra::parser::testing

#endif  // OVRA_TESTS_PARSER_STACK_THREAD_H_
