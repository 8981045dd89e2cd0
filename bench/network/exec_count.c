/* Stand-in for every program on the service's PATH during the benchmark (one link per program
 * name): records the call (the program's name and its arguments, one line) and becomes the real
 * program, found in the directories of QUORIN_BENCH_REAL_PATH, so no extra process runs. */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Append(char* line, size_t* n, size_t cap, const char* s, char end) {
    size_t len = strlen(s);
    if (*n + 2 > cap)
        return;
    if (len > cap - *n - 2)
        len = cap - *n - 2;
    memcpy(line + *n, s, len);
    *n += len;
    line[(*n)++] = end;
}

int main(int argc, char** argv) {
    const char* log = getenv("QUORIN_BENCH_EXEC_LOG");
    const char* path = getenv("QUORIN_BENCH_REAL_PATH");
    const char* slash = strrchr(argv[0], '/');
    const char* name = slash != NULL ? slash + 1 : argv[0];
    if (log != NULL) {
        char line[4096];
        size_t n = 0;
        Append(line, &n, sizeof(line), name, argc > 1 ? '\x1f' : '\n');
        for (int i = 1; i < argc; ++i)
            Append(line, &n, sizeof(line), argv[i], i + 1 < argc ? '\x1f' : '\n');
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t w = write(fd, line, n);
            (void)w;
            close(fd);
        }
    }
    if (path == NULL)
        path = "/usr/bin:/bin";
    const char* dir = path;
    while (*dir != '\0') {
        const char* end = strchr(dir, ':');
        size_t len = end != NULL ? (size_t)(end - dir) : strlen(dir);
        char full[PATH_MAX];
        if (len > 0 && len + strlen(name) + 2 < sizeof(full)) {
            memcpy(full, dir, len);
            full[len] = '/';
            strcpy(full + len + 1, name);
            if (access(full, X_OK) == 0)
                execv(full, argv);
        }
        if (end == NULL)
            break;
        dir = end + 1;
    }
    return 127;
}
