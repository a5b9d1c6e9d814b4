#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // A peer that goes away under a write (a TLS test failing half-way, say)
  // must fail that test, not end the whole program.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
