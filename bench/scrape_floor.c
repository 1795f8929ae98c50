/* The floor for a scrape: spawn a program through one pipe and read all its output.
 *
 * Usage: scrape_floor [-n RUNS] PROGRAM [ARG...]
 *
 * Runs PROGRAM (searched on PATH) RUNS times (default 1), one after the
 * other, each with standard input from /dev/null and standard output and
 * standard error on one pipe, reads the pipe to its end and reaps the child.
 * Does nothing with the bytes beyond counting them, so its time is what any
 * service must spend to run the tool once per scrape. Prints the total byte
 * count on standard error and exits 0, or 1 on any failure.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static int run_once(char **argv, long long *total) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    fprintf(stderr, "scrape_floor: %s: %s\n", argv[0], strerror(err));
    return -1;
  }
  static char buffer[65536];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      *total += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int main(int argc, char **argv) {
  long runs = 1;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-n") == 0) {
    runs = strtol(argv[2], NULL, 10);
    first = 3;
  }
  if (first >= argc || runs < 1) {
    fprintf(stderr, "usage: scrape_floor [-n RUNS] PROGRAM [ARG...]\n");
    return 1;
  }
  long long total = 0;
  for (long i = 0; i < runs; ++i) {
    if (run_once(argv + first, &total) != 0) return 1;
  }
  fprintf(stderr, "%lld bytes\n", total);
  return 0;
}
