// Stands in for the crash reporter: records the arguments it was started with, one per line, in
// a file of its own (named by its process id) in the folder that GLIMORA_TEST_COURIER_DIR names.
// The file appears whole (written aside, then renamed), so a test never reads half of it. Beside
// it, "<pid>.stderr" names what its standard error is (as /proc shows it), written first.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    const char *folder = std::getenv("GLIMORA_TEST_COURIER_DIR");
    if (!folder) {
        return 0;
    }
    const std::string record = std::string(folder) + "/" + std::to_string(getpid()) + ".args";
    const std::string partial = record + ".partial";
    char standardError[PATH_MAX] = {};
    if (::readlink("/proc/self/fd/2", standardError, sizeof standardError - 1) > 0) {
        FILE *named = std::fopen(
            (std::string(folder) + "/" + std::to_string(getpid()) + ".stderr").c_str(), "w");
        if (named) {
            std::fprintf(named, "%s\n", standardError);
            std::fclose(named);
        }
    }
    FILE *file = std::fopen(partial.c_str(), "w");
    if (!file) {
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        std::fprintf(file, "%s\n", argv[i]);
    }
    std::fclose(file);
    return std::rename(partial.c_str(), record.c_str()) == 0 ? 0 : 1;
}
