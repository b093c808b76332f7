// talvo-fetch-model NAME...: makes sure each named model is in the model cache, fetching what
// is missing, and prints the folder of each.
#include <cstdio>
#include <iostream>
#include <string>

#include "model_fetch.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: talvo-fetch-model org/name...\n";
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const auto dir = talvo::local::whisper::resolve_model(
            argv[i], [](const std::string& line) { std::cerr << line << std::endl; }, &error);
        if (!dir) {
            std::cerr << "talvo-fetch-model: " << argv[i] << ": " << error << "\n";
            status = 1;
            continue;
        }
        std::cout << dir->string() << std::endl;
    }
    return status;
}
