// Runs fuzz cases through a fuzz target without libFuzzer, built with the
// normal compiler: every file of the given corpus folders (or single files),
// then, with --random COUNT, that many cases from a fixed pseudo-random
// stream. A finding aborts, so the test fails on the first one.
//
//   replay_<module> [--verbose] [--random COUNT] PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int runFile(const std::filesystem::path& path) {
  if (fuzz::verbose) std::fprintf(stderr, "%s\n", path.string().c_str());
  const std::vector<std::uint8_t> bytes = readFile(path);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long randomCases = 0;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) fuzz::verbose = true;
    else if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) randomCases = std::atol(argv[++i]);
    else paths.emplace_back(argv[i]);
  }
  long files = 0;
  for (const auto& path : paths) {
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> entries;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) entries.push_back(entry.path());
      std::sort(entries.begin(), entries.end());
      for (const auto& entry : entries) files += runFile(entry);
    } else if (std::filesystem::is_regular_file(path)) {
      files += runFile(path);
    } else {
      std::fprintf(stderr, "no such corpus file or folder: %s\n", path.string().c_str());
      return 2;
    }
  }
  // A fixed xorshift stream: the same cases on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<std::uint8_t> bytes;
  for (long k = 0; k < randomCases; ++k) {
    bytes.resize(16 + (state % 400));
    for (auto& b : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  if (files == 0 && randomCases == 0) {
    std::fprintf(stderr, "nothing was replayed\n");
    return 2;
  }
  std::printf("replayed %ld corpus files and %ld generated cases without a finding\n", files, randomCases);
  return 0;
}
