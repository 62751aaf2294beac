/* The floor for zknew's cost: the file operations of one run and nothing
 * else.  It finds its folder from argv[0] (no query), asks whether the
 * folder carries the installed-for-everyone mark and whether it may make
 * entries there (the folder is writable and unmarked: it stays the data
 * folder), tests and makes the scratch folder, reads the counter file's
 * first line under flock in pieces of 128 bytes with plain reads (one piece
 * for an ordinary counter), writes the new line over the old one and cuts
 * the rest, fills the new file under no name in the kernel and links it to
 * its name, and starts the opener without waiting for it.  No text rules, no
 * error handling beyond not crashing: a run of zknew cannot cost less than
 * this.
 *
 *   cc -O2 -o floor floor.c && /abs/path/to/floor
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

/* The first line, up to CR or Ctrl-Z or the end of the data, read in
 * pieces of 128 bytes; NUL-terminated, in `small` while it fits. */
static char *first_line(int fd, char *small, size_t small_size) {
  char *line = small;
  size_t capacity = small_size;
  size_t size = 0;
  unsigned char piece[128];
  for (;;) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got <= 0) break;
    size_t run = 0;
    while (run < (size_t)got && piece[run] != '\r' && piece[run] != 0x1A) ++run;
    if (size + run + 1 > capacity) {
      while (size + run + 1 > capacity) capacity *= 2;
      char *grown = line == small ? malloc(capacity) : realloc(line, capacity);
      if (grown == NULL) break;
      if (line == small) memcpy(grown, small, size);
      line = grown;
    }
    memcpy(line + size, piece, run);
    size += run;
    if (run == (size_t)got) continue;
    /* A CR as the piece's last byte: the next piece tells whether an LF
     * follows it. */
    if (piece[run] == '\r' && run + 1 == (size_t)got) {
      got = read(fd, piece, sizeof piece);
    }
    break;
  }
  line[size] = '\0';
  return line;
}

int main(int argc, char **argv) {
  (void)argc;
  char folder[4096];
  const char *slash = strrchr(argv[0], '/');
  size_t length = slash != NULL ? (size_t)(slash - argv[0]) + 1 : 0;
  if (length >= sizeof folder) return 1;
  memcpy(folder, argv[0], length);
  folder[length] = '\0';

  char mark[4200];
  snprintf(mark, sizeof mark, "%szkinstalled.txt", folder);
  struct stat info;
  if (stat(mark, &info) == 0) return 1;
  if (access(folder, W_OK | X_OK) != 0) return 1;

  char scratch[4200];
  snprintf(scratch, sizeof scratch, "%stempfiles", folder);
  if (stat(scratch, &info) != 0 || !S_ISDIR(info.st_mode)) mkdir(scratch, 0777);

  char counter[4200];
  snprintf(counter, sizeof counter, "%sfiles/counter.txt", folder);
  char small[256] = "";
  char *line = small;
  int fd = open(counter, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      line = first_line(fd, small, sizeof small);
    close(fd);
  }
  int run_number = (int)strtol(line, NULL, 10) + 1;
  if (line != small) free(line);

  char text[16];
  int text_length = snprintf(text, sizeof text,
                             run_number < 0 ? "%d\r\n" : " %d\r\n", run_number);
  fd = open(counter, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        write(fd, text, (size_t)text_length) == text_length) {
      if (ftruncate(fd, text_length) != 0) return 1;
    }
    close(fd);
  }

  char source[4200];
  char destination[4300];
  snprintf(source, sizeof source, "%sfiles/zktinytemplate.bas", folder);
  snprintf(destination, sizeof destination, "%s/zknewapp%d.bas", scratch,
           run_number);
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in >= 0 && fstat(in, &info) == 0) {
    /* Filled under no name, then linked to a name that must be free. */
    int out = open(scratch, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out >= 0) {
      off_t remaining = info.st_size;
      while (remaining > 0) {
        ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)remaining, 0);
        if (n <= 0) break;
        remaining -= n;
      }
      char held[32];
      snprintf(held, sizeof held, "/proc/self/fd/%d", out);
      linkat(AT_FDCWD, held, AT_FDCWD, destination, AT_SYMLINK_FOLLOW);
      close(out);
    }
  }
  if (in >= 0) close(in);

  char *opener_argv[] = {"xdg-open", destination, NULL};
  pid_t child;
  posix_spawnp(&child, "xdg-open", NULL, NULL, opener_argv, environ);
  return 0;
}
