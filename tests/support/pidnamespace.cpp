/*
 * Re-executes the running test program under unshare so that it runs in a fresh process namespace
 * with its own /proc. An environment variable is set before the exec and inherited by the new run,
 * so Enter returns at once there. Before that, probe runs of "unshare ... true" choose between a
 * plain namespace and one with a user namespace.
 */
#include "pidnamespace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace PidNamespace {

namespace {

// Set to "1" before the re-exec; any other value, or none, counts as outside.
const char c_szInside[] = "QUORIN_TEST_OWN_PIDNS";

// The unshare command line that makes the namespace, with the options given.
std::vector<std::string> Unshare(bool bUser) {
    std::vector<std::string> args{"unshare"};
    if (bUser)
        args.insert(args.end(), {"--user", "--map-root-user"});
    // --kill-child: should unshare itself be killed, the test and everything in the namespace
    // go with it.
    args.insert(args.end(), {"--pid", "--fork", "--mount-proc", "--kill-child"});
    return args;
}

// The pointers point into args, so args must outlive the list and stay unchanged while it is used;
// the trailing null ends the argv.
std::vector<char*> Pointers(std::vector<std::string>& args) {
    std::vector<char*> list;
    for (std::string& arg : args)
        list.push_back(&arg[0]);
    list.push_back(nullptr);
    return list;
}

// Whether `unshare ... true` works here.
bool Works(bool bUser) {
    std::vector<std::string> args = Unshare(bUser);
    args.push_back("true");
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::vector<char*> argv = Pointers(args);
        // The probe's complaints are silenced; only its exit status counts.
        std::freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int iStatus = 0;
    // Waits again while waitpid fails, as it does when a signal interrupts it.
    while (waitpid(pid, &iStatus, 0) < 0) {
    }
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

} // namespace

void Enter(char** argv) {
    const char* pszInside = std::getenv(c_szInside);
    if (pszInside != nullptr && std::strcmp(pszInside, "1") == 0)
        return;
    bool bUser = false;
    // The plain namespace is tried first; the user namespace is added only when that probe fails.
    if (!Works(false)) {
        bUser = true;
        if (!Works(true)) {
            std::fprintf(stderr, "no process namespace can be made here: the test runs among "
                                 "the machine's processes\n");
            return;
        }
    }
    // The program itself, by its path: "/proc/self/exe" would name unshare there.
    char szSelf[4096] = {};
    // readlink does not terminate the string, so the returned length is used below instead.
    const ssize_t iLen = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    if (iLen <= 0) {
        std::perror("readlink /proc/self/exe");
        return;
    }
    setenv(c_szInside, "1", 1);
    std::vector<std::string> args = Unshare(bUser);
    args.push_back("--");
    args.push_back(std::string(szSelf, static_cast<size_t>(iLen)));
    for (char** p = argv + 1; *p != nullptr; ++p)
        args.push_back(*p);
    std::vector<char*> list = Pointers(args);
    execvp(list[0], list.data());
    std::perror("re-running the test in a process namespace of its own failed");
    // When the exec fails, the test carries on here among the machine's processes, and no longer
    // marks itself as inside.
    unsetenv(c_szInside);
}

} // namespace PidNamespace
