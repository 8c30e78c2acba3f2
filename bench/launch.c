/* launch PEAK_FILE PROGRAM [ARG]...: runs PROGRAM in a process of its own
 * and writes into PEAK_FILE the largest resident set, in KiB, of it and of
 * the processes it waited for, then their minor page faults, on one line;
 * exits with its status. A process counts the
 * pages of the one it was forked from until it runs a program, so the
 * benchmark's own pages would count for every program it starts; this
 * static launcher is the small process the program is forked from. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 126;
  FILE* peak = fopen(argv[1], "w");
  if (peak == NULL || fprintf(peak, "%ld %ld\n", usage.ru_maxrss, usage.ru_minflt) < 0 || fclose(peak) != 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
