// sandbox-run: runs a program under the system-call restrictions a systemd unit asks for, where
// no systemd runs: the allowed system calls (SystemCallFilter=, with SystemCallArchitectures=
// native), RestrictAddressFamilies=, MemoryDenyWriteExecute=, LockPersonality= and
// RestrictNamespaces=, built as systemd builds them, and NoNewPrivileges=.
// A call outside the allowed ones ends the process with SIGSYS, where the unit would answer
// EPERM: a test then sees every such call instead of a quiet failure.
//
// sandbox-run --syscalls FILE [--address-families AF_INET,AF_INET6,...]
//             [--memory-deny-write-execute] [--lock-personality] [--restrict-namespaces]
//             -- PROGRAM [ARGUMENTS...]
// FILE holds the names of the allowed calls, one a line.
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <seccomp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

static void Fail(const char* what, int error) {
    fprintf(stderr, "sandbox-run: %s: %s\n", what, strerror(error));
    exit(127);
}

static void Check(int result, const char* what) {
    if (result < 0)
        Fail(what, -result);
}

// The allow-list: every call named in the file, for this machine's own architecture only;
// everything else, and every call through another architecture's entry, ends the process.
static void LoadAllowList(const char* file) {
    FILE* in = fopen(file, "r");
    if (!in)
        Fail(file, errno);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx)
        Fail("seccomp_init", ENOMEM);
    Check(seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS), "bad arch");
    char name[128];
    while (fscanf(in, "%127s", name) == 1) {
        const int nr = seccomp_syscall_resolve_name(name);
        // Names this architecture does not have are skipped, as systemd skips them.
        if (nr != __NR_SCMP_ERROR)
            Check(seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0), name);
    }
    fclose(in);
    Check(seccomp_load(ctx), "seccomp_load (allow-list)");
    seccomp_release(ctx);
}

// A filter that lets everything pass but the rules added to it; each restriction is a filter
// of its own, as systemd loads them, and the kernel takes the strictest answer of all.
static scmp_filter_ctx PassingFilter(void) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        Fail("seccomp_init", ENOMEM);
    return ctx;
}

static void LoadAndRelease(scmp_filter_ctx ctx, const char* what) {
    Check(seccomp_load(ctx), what);
    seccomp_release(ctx);
}

static int FamilyNumber(const char* name) {
    static const struct {
        const char* name;
        int family;
    } known[] = {{"AF_UNIX", AF_UNIX},
                 {"AF_INET", AF_INET},
                 {"AF_INET6", AF_INET6},
                 {"AF_NETLINK", AF_NETLINK},
                 {"AF_PACKET", AF_PACKET}};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (strcmp(known[i].name, name) == 0)
            return known[i].family;
    fprintf(stderr, "sandbox-run: unknown address family %s\n", name);
    exit(127);
}

// RestrictAddressFamilies=: socket() with another family fails with EAFNOSUPPORT.
static void RestrictAddressFamilies(char* list) {
    int allowed[AF_MAX] = {0};
    for (char* name = strtok(list, ", "); name; name = strtok(NULL, ", "))
        allowed[FamilyNumber(name)] = 1;
    scmp_filter_ctx ctx = PassingFilter();
    for (int family = 0; family < AF_MAX; ++family)
        if (!allowed[family])
            Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                                   SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)family)),
                  "socket rule");
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                           SCMP_A0(SCMP_CMP_GE, (scmp_datum_t)AF_MAX)),
          "socket rule");
    LoadAndRelease(ctx, "seccomp_load (address families)");
}

// MemoryDenyWriteExecute=: no mapping both writable and executable, no page made executable
// later, no executable shared memory.
static void MemoryDenyWriteExecute(void) {
    scmp_filter_ctx ctx = PassingFilter();
    const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mmap), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx)),
          "mmap rule");
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mprotect), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)),
          "mprotect rule");
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(pkey_mprotect), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)),
          "pkey_mprotect rule");
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(shmat), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC)),
          "shmat rule");
    LoadAndRelease(ctx, "seccomp_load (write or execute)");
}

// LockPersonality=: personality() only with the execution domain in use.
static void LockPersonality(void) {
    const int current = personality(0xffffffff);
    if (current < 0)
        Fail("personality", errno);
    scmp_filter_ctx ctx = PassingFilter();
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(personality), 1,
                           SCMP_A0(SCMP_CMP_NE, (scmp_datum_t)current)),
          "personality rule");
    LoadAndRelease(ctx, "seccomp_load (personality)");
}

// RestrictNamespaces=yes: no new namespace and no joining one; clone3(), whose flags a filter
// cannot read, answers ENOSYS, so that the C library falls back to clone().
static void RestrictNamespaces(void) {
    const scmp_datum_t all = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                             CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;
    scmp_filter_ctx ctx = PassingFilter();
    for (int bit = 0; bit < 64; ++bit) {
        const scmp_datum_t flag = (scmp_datum_t)1 << bit;
        if (!(all & flag))
            continue;
        Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)),
              "clone rule");
        Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)),
              "unshare rule");
    }
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setns), 0), "setns rule");
    Check(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0), "clone3 rule");
    LoadAndRelease(ctx, "seccomp_load (namespaces)");
}

static void Usage(void) {
    fprintf(stderr, "usage: sandbox-run --syscalls FILE [--address-families LIST] "
                    "[--memory-deny-write-execute] [--lock-personality] [--restrict-namespaces] "
                    "-- PROGRAM [ARGUMENTS...]\n");
    exit(127);
}

int main(int argc, char** argv) {
    const char* syscalls = NULL;
    char* families = NULL;
    int mdwe = 0, lockPersonality = 0, namespaces = 0;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--syscalls") == 0 && i + 1 < argc)
            syscalls = argv[++i];
        else if (strcmp(argv[i], "--address-families") == 0 && i + 1 < argc)
            families = argv[++i];
        else if (strcmp(argv[i], "--memory-deny-write-execute") == 0)
            mdwe = 1;
        else if (strcmp(argv[i], "--lock-personality") == 0)
            lockPersonality = 1;
        else if (strcmp(argv[i], "--restrict-namespaces") == 0)
            namespaces = 1;
        else
            Usage();
    }
    if (!syscalls || i + 1 >= argc)
        Usage();
    char** program = argv + i + 1;

    // The restrictions that check arguments come first: the allow-list may forbid the calls
    // that load the next filter.
    if (families)
        RestrictAddressFamilies(families);
    if (mdwe)
        MemoryDenyWriteExecute();
    if (lockPersonality)
        LockPersonality();
    if (namespaces)
        RestrictNamespaces();
    // libseccomp sets no_new_privs before loading, as NoNewPrivileges= does.
    LoadAllowList(syscalls);
    execv(program[0], program);
    Fail(program[0], errno);
}
