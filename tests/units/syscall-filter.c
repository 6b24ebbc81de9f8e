/* Runs a program under an allow-list of system calls and socket address families, as systemd
 * applies SystemCallFilter= and RestrictAddressFamilies= to a unit: a call outside the list kills
 * the process with SIGSYS; socket() of another family fails with EAFNOSUPPORT.
 *
 * usage: syscall-filter CALLS-FILE FAMILY,... PROGRAM [ARG]...
 *   CALLS-FILE: one system call name a line (names this architecture lacks are skipped);
 *   FAMILY: AF_UNIX, AF_INET, AF_INET6 or AF_NETLINK.
 * The caller sets no_new_privs (setpriv --no-new-privs), as an unprivileged filter needs.
 *
 * libseccomp has no development package here, so the few declarations come from its ABI. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef void *scmp_filter_ctx;
struct scmp_arg_cmp {
  unsigned int arg;
  int op;
  uint64_t datum_a;
  uint64_t datum_b;
};
enum { SCMP_CMP_EQ = 4 };
#define SCMP_ACT_KILL_PROCESS 0x80000000U
#define SCMP_ACT_ALLOW 0x7fff0000U
#define SCMP_ACT_ERRNO(x) (0x00050000U | ((x) & 0x0000ffffU))
scmp_filter_ctx seccomp_init(uint32_t def_action);
int seccomp_syscall_resolve_name(const char *name);
int seccomp_rule_add(scmp_filter_ctx ctx, uint32_t action, int syscall, unsigned int arg_cnt, ...);
int seccomp_load(scmp_filter_ctx ctx);

static int family_number(const char *name) {
  static const struct { const char *name; int number; } known[] = {
      {"AF_UNIX", AF_UNIX}, {"AF_INET", AF_INET}, {"AF_INET6", AF_INET6}, {"AF_NETLINK", AF_NETLINK}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; i++)
    if (strcmp(known[i].name, name) == 0) return known[i].number;
  fprintf(stderr, "syscall-filter: unknown address family %s\n", name);
  exit(2);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: syscall-filter CALLS-FILE FAMILY,... PROGRAM [ARG]...\n");
    return 2;
  }
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  FILE *calls = fopen(argv[1], "r");
  if (!ctx || !calls) {
    perror("syscall-filter");
    return 2;
  }
  int allowed[AF_MAX] = {0};
  for (char *family = strtok(argv[2], ","); family; family = strtok(NULL, ","))
    allowed[family_number(family)] = 1;
  int socket_call = seccomp_syscall_resolve_name("socket");
  char line[128];
  while (fgets(line, sizeof line, calls)) {
    line[strcspn(line, "\n")] = 0;
    int call = seccomp_syscall_resolve_name(line);
    if (line[0] == 0 || call < 0 || call == socket_call) continue;
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) != 0) {
      fprintf(stderr, "syscall-filter: cannot allow %s\n", line);
      return 2;
    }
  }
  /* socket() is allowed family by family; every other family gets EAFNOSUPPORT. */
  for (int family = 0; family < AF_MAX; family++) {
    struct scmp_arg_cmp is_family = {0, SCMP_CMP_EQ, (uint64_t)family, 0};
    uint32_t action = allowed[family] ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT);
    if (seccomp_rule_add(ctx, action, socket_call, 1, is_family) != 0) {
      fprintf(stderr, "syscall-filter: cannot add the socket() rule for family %d\n", family);
      return 2;
    }
  }
  if (seccomp_load(ctx) != 0) {
    perror("syscall-filter: seccomp_load");
    return 2;
  }
  execvp(argv[3], argv + 3);
  perror(argv[3]);
  return 127;
}
