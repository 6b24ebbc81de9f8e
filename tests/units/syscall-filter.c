/* Runs a program under the seccomp filters that systemd builds for a unit from
 * SystemCallFilter=, RestrictAddressFamilies=, RestrictNamespaces= and MemoryDenyWriteExecute=:
 * a call outside the allow-list kills the process with SIGSYS; socket() of another address family
 * fails with EAFNOSUPPORT; making a namespace of a type not allowed, and memory both writable and
 * executable, fail with EPERM (clone3, whose flags a filter cannot see, with ENOSYS, so that the
 * C library falls back to clone).
 *
 * usage: syscall-filter [-n TYPES] [-w] CALLS-FILE FAMILY,... PROGRAM [ARG]...
 *   CALLS-FILE: one system call name a line (names this architecture lacks are skipped);
 *   FAMILY: AF_UNIX, AF_INET, AF_INET6 or AF_NETLINK;
 *   -n TYPES: the namespace types that may be made (cgroup,ipc,net,mnt,pid,user,uts; - for none);
 *   -w: no memory both writable and executable.
 * The caller sets no_new_privs (setpriv --no-new-privs), as an unprivileged filter needs.
 *
 * libseccomp has no development package here, so the few declarations come from its ABI. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

typedef void *scmp_filter_ctx;
struct scmp_arg_cmp {
  unsigned int arg;
  int op;
  uint64_t datum_a;
  uint64_t datum_b;
};
enum { SCMP_CMP_EQ = 4, SCMP_CMP_MASKED_EQ = 7 };
#define SCMP_ACT_KILL_PROCESS 0x80000000U
#define SCMP_ACT_ALLOW 0x7fff0000U
#define SCMP_ACT_ERRNO(x) (0x00050000U | ((x) & 0x0000ffffU))
scmp_filter_ctx seccomp_init(uint32_t def_action);
int seccomp_syscall_resolve_name(const char *name);
int seccomp_rule_add(scmp_filter_ctx ctx, uint32_t action, int syscall, unsigned int arg_cnt, ...);
int seccomp_load(scmp_filter_ctx ctx);

static void die(const char *what) {
  fprintf(stderr, "syscall-filter: %s\n", what);
  exit(2);
}

static int call(const char *name) {
  int number = seccomp_syscall_resolve_name(name);
  if (number < 0) die(name);
  return number;
}

/* The rule "fail with `error` when argument `arg` has all bits of `bits`". */
static void fail_when(scmp_filter_ctx ctx, int error, const char *name, unsigned arg, uint64_t bits) {
  struct scmp_arg_cmp has = {arg, SCMP_CMP_MASKED_EQ, bits, bits};
  if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(error), call(name), 1, has) != 0) die(name);
}

static const struct {
  const char *name;
  uint64_t flag;
} namespace_types[] = {
    {"cgroup", CLONE_NEWCGROUP}, {"ipc", CLONE_NEWIPC}, {"net", CLONE_NEWNET},   {"mnt", CLONE_NEWNS},
    {"pid", CLONE_NEWPID},       {"user", CLONE_NEWUSER}, {"uts", CLONE_NEWUTS},
};

static uint64_t namespace_flags(char *types) {
  uint64_t flags = 0;
  if (strcmp(types, "-") == 0) return 0;
  for (char *type = strtok(types, ","); type; type = strtok(NULL, ",")) {
    size_t i = 0;
    while (i < sizeof namespace_types / sizeof namespace_types[0] && strcmp(namespace_types[i].name, type))
      i++;
    if (i == sizeof namespace_types / sizeof namespace_types[0]) die(type);
    flags |= namespace_types[i].flag;
  }
  return flags;
}

static int family_number(const char *name) {
  static const struct {
    const char *name;
    int number;
  } known[] = {{"AF_UNIX", AF_UNIX}, {"AF_INET", AF_INET}, {"AF_INET6", AF_INET6}, {"AF_NETLINK", AF_NETLINK}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; i++)
    if (strcmp(known[i].name, name) == 0) return known[i].number;
  die(name);
  return -1;
}

int main(int argc, char **argv) {
  int restrict_namespaces = 0, deny_write_execute = 0, option;
  uint64_t allowed_namespaces = 0;
  while ((option = getopt(argc, argv, "+n:w")) != -1) {
    if (option == 'n') {
      restrict_namespaces = 1;
      allowed_namespaces = namespace_flags(optarg);
    } else if (option == 'w') {
      deny_write_execute = 1;
    } else {
      return 2;
    }
  }
  if (argc - optind < 3) die("usage: syscall-filter [-n TYPES] [-w] CALLS-FILE FAMILY,... PROGRAM [ARG]...");
  char **rest = argv + optind;

  /* The allow-list, with socket() allowed family by family. */
  scmp_filter_ctx list = seccomp_init(SCMP_ACT_KILL_PROCESS);
  FILE *calls = fopen(rest[0], "r");
  if (!list || !calls) die(rest[0]);
  int allowed[AF_MAX] = {0};
  for (char *family = strtok(rest[1], ","); family; family = strtok(NULL, ","))
    allowed[family_number(family)] = 1;
  int socket_call = call("socket");
  char line[128];
  while (fgets(line, sizeof line, calls)) {
    line[strcspn(line, "\n")] = 0;
    int number = seccomp_syscall_resolve_name(line);
    if (line[0] == 0 || number < 0 || number == socket_call) continue;
    if (seccomp_rule_add(list, SCMP_ACT_ALLOW, number, 0) != 0) die(line);
  }
  for (int family = 0; family < AF_MAX; family++) {
    struct scmp_arg_cmp is_family = {0, SCMP_CMP_EQ, (uint64_t)family, 0};
    uint32_t action = allowed[family] ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT);
    if (seccomp_rule_add(list, action, socket_call, 1, is_family) != 0) die("socket");
  }

  /* A second filter for what the allow-list lets through; the kernel applies the stricter result. */
  scmp_filter_ctx limits = seccomp_init(SCMP_ACT_ALLOW);
  if (!limits) die("seccomp_init");
  if (restrict_namespaces) {
    for (size_t i = 0; i < sizeof namespace_types / sizeof namespace_types[0]; i++) {
      uint64_t flag = namespace_types[i].flag;
      if (allowed_namespaces & flag) continue;
      fail_when(limits, EPERM, "unshare", 0, flag);
      fail_when(limits, EPERM, "clone", 0, flag);
      struct scmp_arg_cmp is_type = {1, SCMP_CMP_EQ, flag, 0};
      if (seccomp_rule_add(limits, SCMP_ACT_ERRNO(EPERM), call("setns"), 1, is_type) != 0) die("setns");
    }
    if (seccomp_rule_add(limits, SCMP_ACT_ERRNO(ENOSYS), call("clone3"), 0) != 0) die("clone3");
  }
  if (deny_write_execute) {
    fail_when(limits, EPERM, "mmap", 2, PROT_WRITE | PROT_EXEC);
    fail_when(limits, EPERM, "mprotect", 2, PROT_EXEC);
    fail_when(limits, EPERM, "pkey_mprotect", 2, PROT_EXEC);
    fail_when(limits, EPERM, "shmat", 2, SHM_EXEC);
  }
  /* The allow-list last: it may not allow seccomp() itself. */
  if (seccomp_load(limits) != 0 || seccomp_load(list) != 0) die("seccomp_load failed");
  execvp(rest[2], rest + 2);
  perror(rest[2]);
  return 127;
}
