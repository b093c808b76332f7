// talvo-fetch-model [NAME...]: makes sure each named model (the service's default model when
// none is named) is in the model cache, fetching what is missing, and prints the folder of each.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "model_fetch.h"

int main(int argc, char** argv) {
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty()) names.emplace_back(talvo::local::whisper::DEFAULT_WHISPER_MODEL);
    int status = 0;
    for (const std::string& name : names) {
        std::string error;
        const auto dir = talvo::local::whisper::resolve_model(
            name, [](const std::string& line) { std::cerr << line << std::endl; }, &error);
        if (!dir) {
            std::cerr << "talvo-fetch-model: " << name << ": " << error << "\n";
            status = 1;
            continue;
        }
        std::cout << dir->string() << std::endl;
    }
    return status;
}
