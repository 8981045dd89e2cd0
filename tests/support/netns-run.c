/* quorin-netns-run: runs a program inside a network namespace, in a mount namespace of its own
 * in which some paths are bound over others (a private /run, so that the system bus and Avahi's
 * socket at their usual paths are the test's own; a private nsswitch.conf; empty Avahi service
 * directories). No shell is involved: the program and its arguments are passed on as they are.
 *
 *   quorin-netns-run NETNS_FILE [SOURCE TARGET]... -- PROGRAM [ARGUMENT]...
 *
 * NETNS_FILE is a namespace file such as /run/netns/NAME. The program replaces this one (same
 * process id). Exit status 125 when the set-up fails, 127 when the program cannot be run. Needs
 * root. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

static int Fail(const char* what, const char* arg) {
    fprintf(stderr, "quorin-netns-run: %s %s: %s\n", what, arg ? arg : "", strerror(errno));
    return 125;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s NETNS_FILE [SOURCE TARGET]... -- PROGRAM [ARGUMENT]...\n",
                argv[0]);
        return 125;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail("open", argv[1]);
    if (setns(fd, CLONE_NEWNET) != 0)
        return Fail("setns", argv[1]);
    close(fd);
    if (unshare(CLONE_NEWNS) != 0)
        return Fail("unshare", "mount namespace");
    /* Nothing mounted here travels back to the machine's mount namespace. */
    if (mount(NULL, "/", NULL, MS_REC | MS_SLAVE, NULL) != 0)
        return Fail("mount", "/ (slave)");
    int i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc || strcmp(argv[i + 1], "--") == 0) {
            errno = EINVAL;
            return Fail("bind without a target:", argv[i]);
        }
        if (mount(argv[i], argv[i + 1], NULL, MS_BIND, NULL) != 0)
            return Fail("bind", argv[i + 1]);
    }
    if (i >= argc - 1) {
        errno = EINVAL;
        return Fail("no program after", "--");
    }
    /* The namespace's own view of /sys (its network devices), as "ip netns exec" gives. */
    if (umount2("/sys", MNT_DETACH) == 0)
        mount("sysfs", "/sys", "sysfs", 0, NULL);
    execvp(argv[i + 1], argv + i + 1);
    fprintf(stderr, "quorin-netns-run: %s: %s\n", argv[i + 1], strerror(errno));
    return 127;
}
