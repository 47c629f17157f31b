// MD5 throughput, ours against OpenSSL's in the same run, on a 256 MiB buffer and on a
// 256 MiB file read the same way (1024-byte reads through a stream); and the peak memory
// of digesting a 1 GiB file.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/md5.h"

namespace {

// 256 MiB is 268,435,456 bytes. It is a multiple of 8, which the eight-bytes-per-step fill below
// relies on.
constexpr size_t kBufferSize = 256u << 20;
// 1 << 30 fits in a 32-bit unsigned value, so 1u does not overflow.
constexpr size_t kLargeFileSize = 1u << 30;

// A folder for the bench's files, removed at exit.
const std::string& Folder() {
  // mkdtemp rewrites the XXXXXX in place in the string's own buffer. Failure aborts, since every
  // file benchmark needs this folder.
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/md5-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> bytes(kBufferSize);
    // A fixed seed gives the same bytes on every run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < bytes.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Each state fills 8 bytes, low byte first. i + k stays in bounds only because the size is a
      // multiple of 8.
      for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(state >> (8 * k));
    }
    return bytes;
  }();
  return buffer;
}

const std::string& BufferFile() {
  static const std::string path = [] {
    const std::string file = Folder() + "/data";
    // The file receives exactly the bytes of Buffer, so the buffer and file benchmarks digest the
    // same data. It is written once, on the first call.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    std::fwrite(Buffer().data(), 1, Buffer().size(), out);
    std::fclose(out);
    return file;
  }();
  return path;
}

// EVP_Digest computes the MD5 in one call; length receives the digest size, 16.
void OpenSslMd5(const void* data, size_t size, unsigned char digest[16]) {
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
}

// The same reading as Md5OfFile, feeding OpenSSL instead.
bool OpenSslMd5OfFile(const std::string& path, unsigned char digest[16]) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // A 64 KiB stdio buffer sits under the 1024-byte reads, matching the reading pattern described
  // at the top.
  std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  unsigned char block[1024];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0) {
    EVP_DigestUpdate(context, block, got);
  }
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::fclose(file);
  return true;
}

// Digests a sparse 1 GiB file in a child process forked before any large buffer exists,
// and reports the child's peak resident memory.
void BM_Md5OfLargeFilePeakMemory(benchmark::State& state) {
  // ftruncate makes the file 1 GiB long without writing data; reads of it return zeros.
  const std::string path = Folder() + "/large";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || ftruncate(fileno(out), kLargeFileSize) != 0) std::abort();
  std::fclose(out);
  long peak_kib = 0;
  for (auto _ : state) {
    // Only the child digests the file, so the ru_maxrss that wait4 reports is the child's peak
    // alone. _exit skips the atexit handlers and stdio flushing inherited from the parent.
    const pid_t child = fork();
    if (child == 0) {
      const bool ok = kestoval::Md5OfFile(path).has_value();
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    // A nonzero exit status or death by a signal both count as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("digest failed");
    // On Linux ru_maxrss is reported in kilobytes.
    peak_kib = usage.ru_maxrss;
  }
  // The large file is removed here, so the cleanup in main only has the data file and the folder
  // to delete.
  std::remove(path.c_str());
  state.counters["peak_rss_KiB"] = static_cast<double>(peak_kib);
}
// Registered first, so that it runs before the 256 MiB buffer is made.
BENCHMARK(BM_Md5OfLargeFilePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each iteration uses a new Md5 and a single Update over the whole buffer, so setup and finishing
// are timed along with hashing.
void BM_Md5Buffer(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  for (auto _ : state) {
    kestoval::Md5 md5;
    md5.Update(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(md5.Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_Md5Buffer)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_OpenSslMd5Buffer(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  unsigned char digest[16];
  for (auto _ : state) {
    OpenSslMd5(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_OpenSslMd5Buffer)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Md5OfFile(benchmark::State& state) {
  const std::string& path = BufferFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestoval::Md5OfFile(path));
  }
  // kBufferSize equals the file's size, because BufferFile writes exactly Buffer's bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_Md5OfFile)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_OpenSslMd5OfFile(benchmark::State& state) {
  const std::string& path = BufferFile();
  unsigned char digest[16];
  for (auto _ : state) {
    if (!OpenSslMd5OfFile(path, digest)) state.SkipWithError("cannot open");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_OpenSslMd5OfFile)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unrecognized flags end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both digests must agree before their speeds mean anything.
  unsigned char theirs[16];
  // A fixed phrase is digested by both implementations; any mismatch returns 1 before any
  // benchmark runs.
  const std::string text = "The quick brown fox jumps over the lazy dog";
  OpenSslMd5(text.data(), text.size(), theirs);
  kestoval::Md5 md5;
  md5.Update(text.data(), text.size());
  const kestoval::Md5Digest ours = md5.Finish();
  if (!std::equal(ours.begin(), ours.end(), theirs)) return 1;

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // rmdir succeeds only on an empty folder. If no benchmark used Folder(), this call creates the
  // folder just to remove it.
  std::remove((Folder() + "/data").c_str());
  rmdir(Folder().c_str());
  return 0;
}
