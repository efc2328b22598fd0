// Verifying a downloaded update package against its minisign signature: time, and how much the
// process's peak resident memory grows while doing it (the "ED" form streams the file through
// BLAKE2b, so it must not grow with the package; the legacy "Ed" form maps the whole file).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/updater.hpp"

namespace {

using namespace orbeline;
namespace fs = std::filesystem;

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Package {
  fs::path file;
  MinisignKey key;
  MinisignSignature prehashed, legacy;
};

// Packages of random bytes, written and signed in 1 MiB slices, removed at exit.
struct Fixture {
  fs::path dir;
  std::map<int, Package> packages;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];

  Fixture() {
    if (sodium_init() < 0) std::abort();
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    crypto_sign_keypair(pk, sk);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void sign(MinisignSignature& s, const unsigned char* message, std::size_t size, bool prehashed) {
    s.prehashed = prehashed;
    crypto_sign_detached(s.signature.data(), nullptr, message, size, sk);
    s.trusted_comment = "timestamp:1760000000\tfile:orbeline.tar.gz\tversion:2.4.0";
    std::string global(reinterpret_cast<const char*>(s.signature.data()), 64);
    global += s.trusted_comment;
    crypto_sign_detached(s.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                         global.size(), sk);
  }

  const Package& package(int mib) {
    if (auto it = packages.find(mib); it != packages.end()) return it->second;
    Package p;
    p.file = dir / (std::to_string(mib) + ".tar.gz");
    std::memcpy(p.key.public_key.data(), pk, 32);
    std::vector<unsigned char> slice(1 << 20);
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    {
      std::ofstream out(p.file, std::ios::binary);
      for (int i = 0; i < mib; ++i) {
        randombytes_buf(slice.data(), slice.size());
        crypto_generichash_update(&hash, slice.data(), slice.size());
        out.write(reinterpret_cast<const char*>(slice.data()), static_cast<std::streamsize>(slice.size()));
      }
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash, digest, sizeof digest);
    sign(p.prehashed, digest, sizeof digest, true);
    return packages.emplace(mib, std::move(p)).first->second;
  }

  // The legacy form signs the whole file, read back into memory: only once the streamed runs are over.
  const Package& legacy_package(int mib) {
    Package& p = const_cast<Package&>(package(mib));
    std::ifstream in(p.file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sign(p.legacy, reinterpret_cast<const unsigned char*>(all.data()), all.size(), false);
    return p;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void verify(benchmark::State& state, bool prehashed) {
  const int mib = static_cast<int>(state.range(0));
  const Package& p = prehashed ? fixture().package(mib) : fixture().legacy_package(mib);
  const MinisignSignature& sig = prehashed ? p.prehashed : p.legacy;
  const long before = peak_rss_kb();
  for (auto _ : state) {
    auto ok = verify_update_file(p.key, sig, p.file, "2.4.0");
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * mib * (1 << 20));
  state.counters["peak_rss_growth_kB"] = static_cast<double>(peak_rss_kb() - before);
  state.counters["peak_rss_kB"] = static_cast<double>(peak_rss_kb());
}

// Streamed first: the peak only ever rises, so the mapped legacy form comes last.
void BM_VerifyStreamed(benchmark::State& state) { verify(state, true); }
void BM_VerifyLegacyMapped(benchmark::State& state) { verify(state, false); }
BENCHMARK(BM_VerifyStreamed)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacyMapped)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
