// Runs a fuzz target over files and folders named on the command line, so that every target
// builds and runs with any compiler and its findings replay as regression tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* Data, std::size_t Size);

namespace {

void ReplayFile(std::filesystem::path const& Path, int& Count)
{
    std::ifstream in(Path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    ++Count;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (auto const& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (auto const& file : files)
                ReplayFile(file, count);
        } else if (std::filesystem::is_regular_file(path)) {
            ReplayFile(path, count);
        } else {
            std::fprintf(stderr, "skipped (absent): %s\n", argv[i]);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
