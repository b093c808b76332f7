// A Windows program that prints nothing, as one that Wine did not start looks to its runner:
// it adds a line to the file given (so that the caller can count its runs), prints the text
// given when there is one, and ends with the exit code given.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (std::FILE* runs = std::fopen(argv[1], "a")) {
        std::fputs("ran\n", runs);
        std::fclose(runs);
    }
    if (argc > 3) std::puts(argv[3]);
    return std::atoi(argv[2]);
}
