// Overflows a signed integer on purpose (the value depends on argc so the compiler cannot
// fold it away). Under fatal undefined-behaviour checks this program ends with an error;
// when it prints the sum and returns 0, the checks only warn.
#include <climits>
#include <cstdio>

int main(int argc, char**) {
  const int near_max = INT_MAX - 1 + argc;
  const int sum = near_max + argc;
  std::printf("%d\n", sum);
  return 0;
}
