/* kelvor-timeload: a load generator for time services on loopback.
 *
 *   kelvor-timeload udp|ntp|tcp HOST PORT [--seconds S] [--sockets N] [--inflight K]
 *                   [--clients C] [--loss-ms MS] [--delay-ms MS]
 *
 * udp: RFC 868 over UDP, N connected sockets with K empty requests in flight each; an answer
 *      is any datagram of 4 bytes. ntp: the same with 48-byte NTP client requests (answers of
 *      48 bytes). tcp: C concurrent connections that send nothing and read to the end; an
 *      answer is exactly 4 bytes followed by the end of the stream.
 * --delay-ms waits before the first request (so that a test can start the generator before
 * its server). A request unanswered after --loss-ms counts as lost (UDP) or failed (TCP). Answers
 * are matched to requests in order per socket. Prints key=value lines: sent, answered, lost, rate
 * (answers per second), p50_us, p99_us, p999_us. It only talks to the address given: point it at
 * loopback or a private network namespace. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_SOCKETS 256
#define MAX_INFLIGHT 256
#define HIST_US 100000 /* latencies are counted per microsecond up to 100 ms */

/* One bucket per whole microsecond. The last bucket, HIST_US, also takes every latency above it,
   so a 250 ms answer is counted at 100000 us. */
static uint64_t hist[HIST_US + 1];

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Truncates to whole microseconds, so 1999 ns goes to bucket 1. Negatives are clamped to bucket 0
   and anything beyond 100 ms to the last bucket. */
static void record(int64_t ns) {
    int64_t us = ns / 1000;
    hist[us < 0 ? 0 : (us > HIST_US ? HIST_US : us)]++;
}

static long percentile_us(uint64_t total, double p) {
    /* want is p*total rounded up (to within 1e-6): total 3 and p 0.5 give 2.499999, so want is 2.
       The result is the first bucket where the running count reaches want. With total 0, want is 0
       and the loop never returns. */
    uint64_t want = (uint64_t)(p * (double)total + 0.999999), seen = 0;
    for (long us = 0; us <= HIST_US; us++)
        if ((seen += hist[us]) >= want && want > 0)
            return us;
    /* -1 marks that nothing was answered. HIST_US is reached only if the buckets hold fewer counts
       than total. */
    return total ? HIST_US : -1;
}

static struct sockaddr_storage target;
static socklen_t target_len;

/* Takes only numeric IPv4 or IPv6 literals, with no name lookup. The port is cut to 16 bits, so
   65537 becomes 1. */
static int parse_target(const char* host, int port) {
    struct sockaddr_in* v4 = (struct sockaddr_in*)&target;
    struct sockaddr_in6* v6 = (struct sockaddr_in6*)&target;
    memset(&target, 0, sizeof target);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        target_len = sizeof *v4;
        return 0;
    }
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        target_len = sizeof *v6;
        return 0;
    }
    return -1;
}

/* sent_at holds count send times starting at head, oldest first. last_progress is when the ring
   last became non-empty or last got an answer, and loss is timed from it. */
struct udp_socket {
    int fd;
    int64_t sent_at[MAX_INFLIGHT]; /* ring of send times of the requests in flight */
    int head, count;
    int64_t last_progress;
};

static int run_udp(int ntp, double seconds, int nsockets, int inflight, int loss_ms, uint64_t* sent,
                   uint64_t* answered, uint64_t* lost) {
    /* Static, so every head and count starts at zero and the 256 x 256 send times stay off the
       stack. */
    static struct udp_socket s[MAX_SOCKETS];
    unsigned char request[48] = {0};
    /* RFC 868 sends an empty datagram; only NTP sends the 48-byte buffer. */
    const size_t request_size = ntp ? 48 : 0, answer_size = ntp ? 48 : 4;
    request[0] = 0x23; /* LI 0, VN 4, mode 3 */
    const int ep = epoll_create1(0);
    for (int i = 0; i < nsockets; i++) {
        s[i].fd = socket(target.ss_family, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (s[i].fd < 0 || connect(s[i].fd, (struct sockaddr*)&target, target_len) != 0) {
            perror("udp socket");
            return 1;
        }
        /* The socket's index rides in the event so that answers find their ring. */
        struct epoll_event ev = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
        epoll_ctl(ep, EPOLL_CTL_ADD, s[i].fd, &ev);
    }
    const int64_t start = now_ns(), end = start + (int64_t)(seconds * 1e9);
    const int64_t loss_ns = (int64_t)loss_ms * 1000000;
    int64_t t = start;
    /* Each turn expires stale rings, refills every socket to inflight, waits up to 10 ms and then
       drains answers. All sends of a turn carry the time t taken after the previous wait. */
    for (;;) {
        int outstanding = 0;
        for (int i = 0; i < nsockets; i++) {
            struct udp_socket* u = &s[i];
            /* When nothing has come back for loss_ns, every request in the ring counts as lost,
               not just the oldest: with loss 1000 ms and 16 in flight, 1.2 s of silence adds 16.
               Pending datagrams are then drained so that a late answer cannot be matched to a new
               request. */
            if (u->count > 0 && t - u->last_progress > loss_ns) {
                *lost += (uint64_t)u->count; /* give up on them; drain late answers */
                u->count = 0;
                unsigned char drain[64];
                while (recv(u->fd, drain, sizeof drain, 0) >= 0) {
                }
            }
            /* No new requests are sent after end. A failed send, such as on a full nonblocking
               buffer, stops this socket until the next turn. */
            while (t < end && u->count < inflight) {
                if (send(u->fd, request, request_size, 0) < 0)
                    break;
                /* count never exceeds inflight, which is at most MAX_INFLIGHT, so this slot is
                   always free. */
                u->sent_at[(u->head + u->count) % MAX_INFLIGHT] = t;
                if (u->count++ == 0)
                    u->last_progress = t;
                (*sent)++;
            }
            outstanding += u->count;
        }
        /* The run outlasts seconds until every request is answered or lost, which can take up to
           about loss_ms more. */
        if (t >= end && outstanding == 0)
            break;
        struct epoll_event events[MAX_SOCKETS];
        /* The 10 ms timeout keeps loss checks and refills running when no answer comes. */
        const int n = epoll_wait(ep, events, MAX_SOCKETS, 10);
        t = now_ns();
        for (int e = 0; e < n; e++) {
            struct udp_socket* u = &s[events[e].data.u32];
            unsigned char answer[64];
            ssize_t got;
            while ((got = recv(u->fd, answer, sizeof answer, 0)) >= 0) {
                /* Datagrams of another size, or arriving with nothing in flight, are dropped
                   without consuming a request. A datagram over 64 bytes is cut to 64 and so never
                   matches. */
                if ((size_t)got != answer_size || u->count == 0)
                    continue;
                /* Answers are matched in order, against the oldest send time on this socket. */
                record(t - u->sent_at[u->head]);
                u->head = (u->head + 1) % MAX_INFLIGHT;
                u->count--;
                u->last_progress = t;
                (*answered)++;
            }
        }
    }
    return 0;
}

/* started is when the connection was opened; got is the bytes read from it so far. */
struct tcp_client {
    int fd;
    int64_t started;
    int got;
};

static int tcp_open(struct tcp_client* c, int ep, uint32_t index, int64_t t) {
    c->fd = socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    c->started = t;
    c->got = 0;
    if (c->fd < 0)
        return -1;
    /* A nonblocking connect normally returns EINPROGRESS. Its outcome shows up later through epoll
       and the next recv. */
    if (connect(c->fd, (struct sockaddr*)&target, target_len) != 0 && errno != EINPROGRESS) {
        close(c->fd);
        /* fd -1 marks the slot as closed, so that run_tcp skips its events and its timeout. */
        c->fd = -1;
        return -1;
    }
    struct epoll_event ev = {.events = EPOLLIN | EPOLLRDHUP, .data.u32 = index};
    epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    return 0;
}

static int run_tcp(double seconds, int nclients, int loss_ms, uint64_t* sent, uint64_t* answered,
                   uint64_t* failed) {
    static struct tcp_client c[MAX_SOCKETS];
    const int ep = epoll_create1(0);
    const int64_t start = now_ns(), end = start + (int64_t)(seconds * 1e9);
    const int64_t loss_ns = (int64_t)loss_ms * 1000000;
    int64_t t = start;
    /* The loop below runs while any connection is open, so if every first connect fails the run
       ends at once. */
    int open = 0;
    for (int i = 0; i < nclients; i++) {
        (*sent)++;
        if (tcp_open(&c[i], ep, (uint32_t)i, t) == 0)
            open++;
        else
            (*failed)++;
    }
    while (open > 0) {
        struct epoll_event events[MAX_SOCKETS];
        const int n = epoll_wait(ep, events, MAX_SOCKETS, 10);
        t = now_ns();
        for (int e = 0; e < n; e++) {
            struct tcp_client* k = &c[events[e].data.u32];
            if (k->fd < 0)
                continue;
            unsigned char buffer[16];
            ssize_t got;
            int done = 0, ok = 0;
            /* Reads all that is waiting; got keeps the total across events. */
            while ((got = recv(k->fd, buffer, sizeof buffer, 0)) > 0)
                k->got += (int)got;
            /* At the end of the stream, success needs exactly 4 bytes in all. Any recv error other
               than EAGAIN, such as a refused connect, is a failure. */
            if (got == 0) {
                done = 1;
                ok = k->got == 4;
            } else if (errno != EAGAIN) {
                done = 1;
            }
            if (!done)
                continue;
            close(k->fd);
            k->fd = -1;
            open--;
            if (ok) {
                record(t - k->started);
                (*answered)++;
            } else {
                (*failed)++;
            }
            /* The slot reopens at once while time remains, keeping nclients connections busy. */
            if (t < end) {
                (*sent)++;
                if (tcp_open(k, ep, (uint32_t)(k - c), t) == 0)
                    open++;
                else
                    (*failed)++;
            }
        }
        for (int i = 0; i < nclients; i++) {
            /* The limit covers the whole connection from its start, connect included. An expired
               connection counts as failed, and its slot reopens like a finished one. */
            if (c[i].fd >= 0 && t - c[i].started > loss_ns) {
                close(c[i].fd);
                c[i].fd = -1;
                open--;
                (*failed)++;
                if (t < end) {
                    (*sent)++;
                    if (tcp_open(&c[i], ep, (uint32_t)i, t) == 0)
                        open++;
                    else
                        (*failed)++;
                }
            }
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr,
                "usage: %s udp|ntp|tcp HOST PORT [--seconds S] [--sockets N] "
                "[--inflight K] [--clients C] [--loss-ms MS] [--delay-ms MS]\n",
                argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    double seconds = 10;
    int sockets = 4, inflight = 16, clients = 32, loss_ms = 1000, delay_ms = 0;
    /* Options come in pairs from the fourth argument, and a last option without a value is
       ignored. atoi and atof turn text that is no number into 0. */
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds"))
            seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--sockets"))
            sockets = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--inflight"))
            inflight = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients"))
            clients = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--loss-ms"))
            loss_ms = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--delay-ms"))
            delay_ms = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    /* Counts must fit the fixed arrays; seconds, loss-ms and delay-ms are not checked. */
    if (parse_target(argv[2], atoi(argv[3])) != 0 || sockets < 1 || sockets > MAX_SOCKETS ||
        inflight < 1 || inflight > MAX_INFLIGHT || clients < 1 || clients > MAX_SOCKETS) {
        fprintf(stderr, "bad address or counts\n");
        return 2;
    }
    if (delay_ms > 0) {
        /* Splits the milliseconds: 2500 gives 2 s and 500000000 ns. */
        const struct timespec delay = {delay_ms / 1000, (long)(delay_ms % 1000) * 1000000};
        nanosleep(&delay, NULL);
    }
    uint64_t sent = 0, answered = 0, lost = 0;
    /* Timing starts after the delay, so the delay does not lower the rate. */
    const int64_t start = now_ns();
    int rc;
    /* Any mode but tcp runs UDP. Only ntp selects NTP requests; any other text selects RFC 868. */
    if (!strcmp(mode, "tcp"))
        rc = run_tcp(seconds, clients, loss_ms, &sent, &answered, &lost);
    else
        rc = run_udp(!strcmp(mode, "ntp"), seconds, sockets, inflight, loss_ms, &sent, &answered,
                     &lost);
    const double elapsed = (double)(now_ns() - start) / 1e9;
    /* The rate divides by the shorter of seconds and elapsed, so the drain after end does not
       dilute it: 50000 answers with seconds 10 and elapsed 10.8 s give 5000. */
    printf("mode=%s\nsent=%llu\nanswered=%llu\nlost=%llu\nrate=%.0f\n", mode,
           (unsigned long long)sent, (unsigned long long)answered, (unsigned long long)lost,
           (double)answered / (seconds < elapsed ? seconds : elapsed));
    /* Percentiles are over answered requests only; each is -1 when none were answered. */
    printf("p50_us=%ld\np99_us=%ld\np999_us=%ld\n", percentile_us(answered, 0.50),
           percentile_us(answered, 0.99), percentile_us(answered, 0.999));
    return rc;
}
