/* bench_floor_loop: the floor of a download's turnaround. A bare loop of poll, read and write over
 * a meter's terminal that runs the same exchange as the program: "Hallo\r", "MAID\r", "CLOC\r",
 * then every line of a method data file with its CR, each sent only once the reply to the one
 * before has come in whole ('>' CR LF) and has been judged as the program judges it (the first
 * and the last line take any reply, the others one that begins with '0').
 *
 *   bench_floor_loop [--hand-off] DEVICE LINES
 *
 * DEVICE: the terminal (the meter imitation's); LINES: the method data as plain text, each line
 * ending CR LF, without check bytes. The line is set as the program sets it: raw 4800 8N1, reads
 * that return at once, non-blocking. No windows, no threads, no framing beyond the terminator:
 * whatever this costs per line is what any program on this machine pays at least.
 *
 * --hand-off: the same loop split as the program's channel is, and nothing more: a reader thread
 * waits on the terminal and frames each reply, then hands it to the main thread through an
 * eventfd the main thread sleeps on in poll(), which judges it and writes the next line. What
 * this costs over the plain loop is the price of one wake of a second thread per line, which any
 * program that reads in one thread and answers in another pays on this machine.
 *
 * Exit status 0 when every line was taken; 1 with a reason on standard error otherwise. */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

enum { ReplyLimitMs = 20000, ReplyRoom = 256 };

/* Says what failed and why; 0, the result of every step that failed. */
static int Fail(const char* what) {
  fprintf(stderr, "bench_floor_loop: %s: %s\n", what, strerror(errno));
  return 0;
}

/* The open line, or -1. */
static int OpenLine(const char* device) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(device);
    return -1;
  }
  struct termios line;
  if (tcgetattr(fd, &line) != 0) {
    Fail("tcgetattr");
    close(fd);
    return -1;
  }
  cfmakeraw(&line);
  cfsetispeed(&line, B4800);
  cfsetospeed(&line, B4800);
  line.c_cflag |= CREAD;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &line) != 0) {
    Fail("tcsetattr");
    close(fd);
    return -1;
  }
  return fd;
}

static int WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Fail("write");
    struct pollfd out = {fd, POLLOUT, 0};
    if (poll(&out, 1, ReplyLimitMs) <= 0) return Fail("poll for room");
  }
  return 1;
}

/* Reads until the bytes received end with '>' CR LF; the reply, NUL-terminated, in reply. */
static int ReadReply(int fd, char* reply) {
  size_t length = 0;
  for (;;) {
    struct pollfd in = {fd, POLLIN, 0};
    const int ready = poll(&in, 1, ReplyLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Fail("no reply");
    const ssize_t n = read(fd, reply + length, ReplyRoom - 1 - length);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Fail("read");
    length += (size_t)n;
    reply[length] = '\0';
    if (length >= 3 && memcmp(reply + length - 3, ">\r\n", 3) == 0) return 1;
    if (length == ReplyRoom - 1) {
      errno = EMSGSIZE;
      return Fail("reply too long");
    }
  }
}

/* The hand-off between the reader thread and the main thread: the last reply framed, and the
 * eventfd that tells the main thread one has come. */
struct HandOff {
  int fd;
  int ready;
  size_t replies; /* how many replies the reader frames before it ends */
  pthread_mutex_t lock;
  char reply[ReplyRoom];
  int failed;
};

static void* ReaderThread(void* argument) {
  struct HandOff* handOff = argument;
  char reply[ReplyRoom];
  for (size_t i = 0; i < handOff->replies; ++i) {
    const int ok = ReadReply(handOff->fd, reply);
    pthread_mutex_lock(&handOff->lock);
    if (ok) {
      memcpy(handOff->reply, reply, sizeof reply);
    } else {
      handOff->failed = 1;
    }
    pthread_mutex_unlock(&handOff->lock);
    const uint64_t one = 1;
    if (write(handOff->ready, &one, sizeof one) != sizeof one || !ok) break;
  }
  return NULL;
}

/* Sleeps in poll() until the reader has handed over the next reply, then takes it. */
static int TakeHandedReply(struct HandOff* handOff, char* reply) {
  for (;;) {
    struct pollfd in = {handOff->ready, POLLIN, 0};
    const int ready = poll(&in, 1, ReplyLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Fail("no reply handed over");
    uint64_t count = 0;
    if (read(handOff->ready, &count, sizeof count) != sizeof count) return Fail("eventfd read");
    break;
  }
  pthread_mutex_lock(&handOff->lock);
  const int failed = handOff->failed;
  memcpy(reply, handOff->reply, ReplyRoom);
  pthread_mutex_unlock(&handOff->lock);
  return !failed;
}

/* One command and its reply, read here or handed over by the reader thread. */
static int Exchange(int fd, struct HandOff* handOff, const char* command, size_t length,
                    char* reply) {
  if (!WriteAll(fd, command, length)) return 0;
  return handOff != NULL ? TakeHandedReply(handOff, reply) : ReadReply(fd, reply);
}

static char* ReadFile(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    Fail(path);
    return NULL;
  }
  char* text = NULL;
  size_t used = 0, room = 0;
  for (;;) {
    if (used + 4096 > room) {
      room = 2 * room + 4096;
      char* grown = realloc(text, room);
      if (grown == NULL) break;
      text = grown;
    }
    const size_t n = fread(text + used, 1, room - used, file);
    if (n == 0) break;
    used += n;
  }
  fclose(file);
  *size = used;
  return text;
}

int main(int argc, char** argv) {
  const int handingOff = argc == 4 && strcmp(argv[1], "--hand-off") == 0;
  if (argc != 3 + handingOff) {
    fprintf(stderr, "usage: %s [--hand-off] DEVICE LINES\n", argv[0]);
    return 2;
  }
  const char* device = argv[1 + handingOff];
  size_t size = 0;
  char* text = ReadFile(argv[2 + handingOff], &size);
  if (text == NULL) return 1;
  /* Each line is sent as it stands in the file up to its CR, the LF left out. */
  size_t count = 0;
  for (size_t i = 0; i + 1 < size; ++i)
    if (text[i] == '\r' && text[i + 1] == '\n') ++count;

  const int fd = OpenLine(device);
  if (fd < 0) return 1;
  static const char* const identification[] = {"Hallo\r", "MAID\r", "CLOC\r"};
  struct HandOff handOff = {fd, -1, 3 + count, PTHREAD_MUTEX_INITIALIZER, {0}, 0};
  pthread_t reader;
  if (handingOff) {
    handOff.ready = eventfd(0, EFD_CLOEXEC);
    if (handOff.ready < 0) {
      Fail("eventfd");
      return 1;
    }
    const int error = pthread_create(&reader, NULL, ReaderThread, &handOff);
    if (error != 0) {
      errno = error;
      Fail("reader thread");
      return 1;
    }
  }
  struct HandOff* via = handingOff ? &handOff : NULL;
  char reply[ReplyRoom];
  for (int i = 0; i < 3; ++i)
    if (!Exchange(fd, via, identification[i], strlen(identification[i]), reply)) return 1;

  const char* line = text;
  for (size_t index = 0; index < count; ++index) {
    const char* end = memchr(line, '\r', (size_t)(text + size - line));
    if (!Exchange(fd, via, line, (size_t)(end - line) + 1, reply)) return 1;
    const int judged = index == 0 || index + 1 == count || reply[0] == '0';
    if (!judged) {
      fprintf(stderr, "bench_floor_loop: line %zu refused: %s\n", index + 1, reply);
      return 1;
    }
    line = end + 2;
  }
  if (handingOff) pthread_join(reader, NULL);
  close(fd);
  free(text);
  return 0;
}
