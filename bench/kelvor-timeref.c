/* kelvor-timeref: a minimal RFC 868 reference server for the benchmarks, the bar the time
 * service is measured against. One thread; UDP answered in batches (recvmmsg/sendmmsg of
 * 64), TCP by an epoll accept-write-close loop. IPv4 on 127.0.0.1 only.
 *
 *   kelvor-timeref PORT */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BATCH 64

static void rfc868_now(unsigned char out[4]) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint32_t v = (uint32_t)((uint64_t)ts.tv_sec + 2208988800u);
    out[0] = (unsigned char)(v >> 24);
    out[1] = (unsigned char)(v >> 16);
    out[2] = (unsigned char)(v >> 8);
    out[3] = (unsigned char)v;
}

static int open_socket(int type, int port) {
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK, 0), on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, SOMAXCONN) != 0)) {
        perror("kelvor-timeref");
        exit(1);
    }
    return fd;
}

static void serve_udp(int fd) {
    struct mmsghdr msgs[BATCH];
    struct sockaddr_in6 peers[BATCH];
    unsigned char scratch[1], answer[4];
    struct iovec in = {scratch, 1}, out = {answer, 4};
    for (int round = 0; round < 8; round++) {
        for (int i = 0; i < BATCH; i++) {
            memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_name = &peers[i];
            msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
            msgs[i].msg_hdr.msg_iov = &in;
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(fd, msgs, BATCH, MSG_DONTWAIT, NULL);
        if (n <= 0)
            return;
        rfc868_now(answer);
        for (int i = 0; i < n; i++)
            msgs[i].msg_hdr.msg_iov = &out;
        for (int sent = 0; sent < n;) {
            const int r = sendmmsg(fd, msgs + sent, (unsigned)(n - sent), 0);
            if (r <= 0)
                break;
            sent += r;
        }
        if (n < BATCH)
            return;
    }
}

static void serve_tcp(int fd) {
    for (int i = 0; i < 64; i++) {
        const int c = accept4(fd, NULL, NULL, SOCK_NONBLOCK);
        if (c < 0)
            return;
        unsigned char answer[4];
        rfc868_now(answer);
        (void)!send(c, answer, 4, MSG_NOSIGNAL);
        close(c);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const int udp = open_socket(SOCK_DGRAM, port), tcp = open_socket(SOCK_STREAM, port);
    const int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = udp};
    epoll_ctl(ep, EPOLL_CTL_ADD, udp, &ev);
    ev.data.fd = tcp;
    epoll_ctl(ep, EPOLL_CTL_ADD, tcp, &ev);
    for (;;) {
        struct epoll_event events[2];
        const int n = epoll_wait(ep, events, 2, -1);
        for (int i = 0; i < n; i++)
            (events[i].data.fd == udp ? serve_udp : serve_tcp)(events[i].data.fd);
    }
}
