/* Runs a program and prints its peak resident set size in KiB on standard
   error. A child's peak includes whatever memory its parent had mapped when
   it forked, so the parent must be tiny: this launcher is linked statically
   and touches almost nothing, where a Python or even /usr/bin/time parent
   would put a floor of its own under every figure. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  fprintf(stderr, "%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
