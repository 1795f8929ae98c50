/* The floor for a scrape: spawn a program through one pipe and read all its output.
 *
 * Usage: scrape_floor [-n RUNS] [-a ARGFILE] PROGRAM [ARG...]
 *
 * Runs PROGRAM (searched on PATH) RUNS times (default 1), one after the
 * other, each with standard input from /dev/null and standard output and
 * standard error on one pipe, reads the pipe to its end and reaps the child.
 * With -a, each line of ARGFILE is one more argument after the ARGs: a
 * service hands the tool its targets, thousands of them, on every run.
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

// Returns argv[first..] followed by the lines of `path`, null-terminated,
// or NULL when the file cannot be read.
static char **with_file_args(int argc, char **argv, int first, const char *path) {
  FILE *file = fopen(path, "re");
  if (file == NULL) return NULL;
  size_t count = (size_t)(argc - first), capacity = count + 1024;
  char **args = malloc(capacity * sizeof *args);
  if (args == NULL) return NULL;
  memcpy(args, argv + first, count * sizeof *args);
  char *line = NULL;
  size_t size = 0;
  ssize_t n;
  while ((n = getline(&line, &size, file)) > 0) {
    if (line[n - 1] == '\n') line[n - 1] = '\0';
    if (count + 1 >= capacity) {
      capacity *= 2;
      char **grown = realloc(args, capacity * sizeof *args);
      if (grown == NULL) return NULL;
      args = grown;
    }
    if ((args[count++] = strdup(line)) == NULL) return NULL;
  }
  free(line);
  // getline ends the same way at the end of the file and on a read error:
  // a floor run with a cut list would time less than a service must do.
  const int failed = ferror(file);
  fclose(file);
  if (failed) return NULL;
  args[count] = NULL;
  return args;
}

int main(int argc, char **argv) {
  long runs = 1;
  const char *arg_file = NULL;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (strcmp(argv[first], "-n") == 0) {
      runs = strtol(argv[first + 1], NULL, 10);
    } else if (strcmp(argv[first], "-a") == 0) {
      arg_file = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (first >= argc || runs < 1) {
    fprintf(stderr, "usage: scrape_floor [-n RUNS] [-a ARGFILE] PROGRAM [ARG...]\n");
    return 1;
  }
  char **args = argv + first;
  if (arg_file != NULL && (args = with_file_args(argc, argv, first, arg_file)) == NULL) {
    fprintf(stderr, "scrape_floor: %s: %s\n", arg_file, strerror(errno));
    return 1;
  }
  long long total = 0;
  for (long i = 0; i < runs; ++i) {
    if (run_once(args, &total) != 0) return 1;
  }
  fprintf(stderr, "%lld bytes\n", total);
  return 0;
}
