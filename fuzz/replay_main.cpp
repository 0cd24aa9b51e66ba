// Runs a fuzz harness without libFuzzer: LLVMFuzzerTestOneInput over every
// file in the directories named on the command line, in name order. This is
// how the checked-in corpus and past findings run as ordinary tests in every
// build, g++ and sanitizer builds included. A harness reports a broken
// invariant by aborting, which fails the test.
//
// Hidden files (".gitkeep") are skipped. A directory that does not exist, or
// no input at all, is an error: it means the test runs on nothing.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <input directory>...\n";
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path directory = argv[i];
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
      std::cerr << "no input directory " << directory << "\n";
      return 2;
    }
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
        inputs.push_back(entry.path());
    }
    if (error) {
      std::cerr << "cannot list " << directory << ": " << error.message() << "\n";
      return 2;
    }
  }
  if (inputs.empty()) {
    std::cerr << "no inputs to replay\n";
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());

  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "cannot read " << path << "\n";
      return 2;
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::cerr << "replaying " << path.string() << " (" << bytes.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << "replayed " << inputs.size() << " inputs\n";
  return 0;
}
