/* A minimal HTTP/1.1 scraper for the side-by-side scripts in bench/.
 *
 * Usage: scrape_client [-z] [-n RUNS] PORT PATH
 *
 * Connects once to 127.0.0.1:PORT and sends RUNS (default 1) GET requests for
 * PATH one after the other on that keep-alive connection, each time reading
 * the answer to its last byte (Content-Length or chunked body). By default it
 * asks for no compression, so both servers write the plain text exposition;
 * with -z it sends the Accept and Accept-Encoding headers Prometheus sends
 * on every scrape (gzip, OpenMetrics preferred over text 0.0.4). Prints the
 * body bytes of the last answer on standard error; exits 0 when every answer
 * was 200, 1 otherwise.
 *
 * It exists because curl's own start-up (several ms of library loading) would
 * swamp a scrape that takes a few ms; this client costs about as much to
 * start as scrape_floor does, so the two can be timed side by side.
 * Only loopback is ever contacted.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBufferSize = 1 << 16 };

struct conn {
  int fd;
  char buf[kBufferSize];
  size_t start, end;
};

/* Makes at least one more byte available; returns 0 on end of stream or error. */
static int fill(struct conn *c) {
  if (c->start == c->end) c->start = c->end = 0;
  if (c->end == sizeof c->buf) {
    memmove(c->buf, c->buf + c->start, c->end - c->start);
    c->end -= c->start;
    c->start = 0;
    if (c->end == sizeof c->buf) return 0; /* a header line longer than the buffer */
  }
  for (;;) {
    ssize_t n = read(c->fd, c->buf + c->end, sizeof c->buf - c->end);
    if (n > 0) {
      c->end += (size_t)n;
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

/* Copies one line without its CRLF into line (truncated to size). */
static int read_line(struct conn *c, char *line, size_t size) {
  for (;;) {
    char *nl = memchr(c->buf + c->start, '\n', c->end - c->start);
    if (nl) {
      size_t len = (size_t)(nl - (c->buf + c->start));
      size_t keep = len;
      if (keep > 0 && c->buf[c->start + keep - 1] == '\r') --keep;
      if (keep >= size) keep = size - 1;
      memcpy(line, c->buf + c->start, keep);
      line[keep] = '\0';
      c->start += len + 1;
      return 1;
    }
    if (!fill(c)) return 0;
  }
}

static int skip_bytes(struct conn *c, unsigned long long count) {
  while (count > 0) {
    if (c->start == c->end && !fill(c)) return 0;
    size_t have = c->end - c->start;
    size_t take = have < count ? have : (size_t)count;
    c->start += take;
    count -= take;
  }
  return 1;
}

/* Reads one answer; returns its status code, or -1 when the stream breaks. */
static int read_answer(struct conn *c, unsigned long long *body_bytes) {
  char line[8192];
  if (!read_line(c, line, sizeof line)) return -1;
  int status = 0;
  if (sscanf(line, "HTTP/%*s %d", &status) != 1) return -1;
  long long length = -1;
  int chunked = 0;
  for (;;) {
    if (!read_line(c, line, sizeof line)) return -1;
    if (line[0] == '\0') break;
    if (strncasecmp(line, "Content-Length:", 15) == 0) length = strtoll(line + 15, NULL, 10);
    if (strncasecmp(line, "Transfer-Encoding:", 18) == 0 && strcasestr(line + 18, "chunked")) chunked = 1;
  }
  *body_bytes = 0;
  if (chunked) {
    for (;;) {
      if (!read_line(c, line, sizeof line)) return -1;
      unsigned long long size = strtoull(line, NULL, 16);
      if (size == 0) {
        /* Trailers, then the empty line. */
        do {
          if (!read_line(c, line, sizeof line)) return -1;
        } while (line[0] != '\0');
        break;
      }
      if (!skip_bytes(c, size) || !read_line(c, line, sizeof line)) return -1;
      *body_bytes += size;
    }
  } else if (length >= 0) {
    if (!skip_bytes(c, (unsigned long long)length)) return -1;
    *body_bytes = (unsigned long long)length;
  } else {
    return -1; /* keep-alive needs a framed body */
  }
  return status;
}

int main(int argc, char **argv) {
  long runs = 1;
  int first = 1;
  int gzip = 0;
  if (argc > first && strcmp(argv[first], "-z") == 0) {
    gzip = 1;
    first += 1;
  }
  if (argc > first + 1 && strcmp(argv[first], "-n") == 0) {
    runs = strtol(argv[first + 1], NULL, 10);
    first += 2;
  }
  if (argc - first != 2 || runs < 1) {
    fprintf(stderr, "usage: scrape_client [-z] [-n RUNS] PORT PATH\n");
    return 1;
  }
  int port = atoi(argv[first]);
  const char *path = argv[first + 1];

  static struct conn c;
  c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd < 0) return 1;
  int one = 1;
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(c.fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
    perror("scrape_client: connect");
    return 1;
  }

  /* Prometheus 2's own scrape headers. */
  const char *prometheus =
      "Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
      "text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\nAccept-Encoding: gzip\r\n";
  char request[1024];
  int request_len = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n", path,
                             port, gzip ? prometheus : "Accept-Encoding: identity\r\n");
  if (request_len <= 0 || (size_t)request_len >= sizeof request) return 1;

  unsigned long long body_bytes = 0;
  for (long i = 0; i < runs; ++i) {
    if (write(c.fd, request, (size_t)request_len) != request_len) {
      perror("scrape_client: write");
      return 1;
    }
    int status = read_answer(&c, &body_bytes);
    if (status != 200) {
      fprintf(stderr, "scrape_client: request %ld: %s %d\n", i, status < 0 ? "broken answer" : "status", status);
      return 1;
    }
  }
  close(c.fd);
  fprintf(stderr, "%llu bytes\n", body_bytes);
  return 0;
}
