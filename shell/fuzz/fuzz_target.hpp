#pragma once
// One entry point per harness. Built for libFuzzer it is LLVMFuzzerTestOneInput; in the test build
// every harness registers under its name, and fuzz_replay feeds it the committed corpus.
//
//   ORBELINE_FUZZ_TARGET(session_file) { ...use data, size...; return 0; }
//
// A broken property is reported with fuzz_fail (abort), so both builds stop on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orbeline::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);
bool register_target(const char* name, Target target);

[[noreturn]] void fail(std::string_view what);
inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A private temporary home for readers that touch files, made once and removed at exit; every
// folder lookup of the process points into it.
void use_temporary_home();

}  // namespace orbeline::fuzz

#ifdef ORBELINE_LIBFUZZER
#define ORBELINE_FUZZ_TARGET(name)                                                             \
  static int fuzz_one(const std::uint8_t* data, std::size_t size);                             \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {         \
    return fuzz_one(data, size);                                                                \
  }                                                                                            \
  static int fuzz_one(const std::uint8_t* data, std::size_t size)
#else
// Named after the harness: the replay compiles several harnesses in one unit.
#define ORBELINE_FUZZ_TARGET(name)                                                             \
  static int fuzz_one_##name(const std::uint8_t* data, std::size_t size);                      \
  [[maybe_unused]] static const bool fuzz_registered_##name =                                  \
      ::orbeline::fuzz::register_target(#name, &fuzz_one_##name);                              \
  static int fuzz_one_##name(const std::uint8_t* data, std::size_t size)
#endif
