/* Runs its arguments as a program: a static process of a few pages, so that
 * the peak resident set the benchmarks read for the program (which counts
 * the process from its fork, before the exec) is the program's own, not
 * the benchmark's. */
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  execvp(argv[1], argv + 1);
  return 127;
}
