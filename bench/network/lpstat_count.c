/* Stand-in for lpstat on the service's PATH during the benchmark: records the call (its
 * arguments, one line) and becomes the real lpstat, so no extra process runs. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* log = getenv("QUORIN_BENCH_LPSTAT_LOG");
    const char* real = getenv("QUORIN_BENCH_LPSTAT_REAL");
    if (log != NULL) {
        char line[4096];
        size_t n = 0;
        for (int i = 1; i < argc && n + 2 < sizeof(line); ++i) {
            size_t len = strlen(argv[i]);
            if (len > sizeof(line) - n - 2)
                len = sizeof(line) - n - 2;
            memcpy(line + n, argv[i], len);
            n += len;
            line[n++] = i + 1 < argc ? '\x1f' : '\n';
        }
        if (argc < 2)
            line[n++] = '\n';
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t w = write(fd, line, n);
            (void)w;
            close(fd);
        }
    }
    if (real == NULL)
        real = "/usr/bin/lpstat";
    execv(real, argv);
    return 127;
}
