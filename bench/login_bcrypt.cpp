// Times the password check that one login costs: bcrypt at cost 10 of a
// password, on one thread. Prints the mean seconds per evaluation.
//
//   login_bcrypt [evaluations]   (default 20)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bcrypt.h"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20;
  auto hashed = kestrova::bcrypt::hash("bench-password", 10);
  if (!hashed) {
    std::fprintf(stderr, "%s\n", hashed.error().message.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  int ok = 0;
  for (int i = 0; i < n; ++i) ok += kestrova::bcrypt::verify("bench-password", *hashed) ? 1 : 0;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (ok != n) {
    std::fprintf(stderr, "verification failed\n");
    return 1;
  }
  std::printf("%.6f\n", took.count() / n);
  return 0;
}
