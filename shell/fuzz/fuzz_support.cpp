/*
 * Holds the name-to-harness map that registration fills, the abort on a broken property, and the
 * single temporary home a process uses.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz_target.hpp"
#include "platform/home.hpp"

namespace orbeline::fuzz {

// A function-local static, because harnesses register during static initialization, possibly
// before a namespace-scope map here would be constructed.
std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> all;
  return all;
}

bool register_target(const char* name, Target target) {
  targets()[name] = target;
  return true;
}

void fail(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

namespace {
std::filesystem::path g_home;
void remove_home() {
  std::error_code ec;
  if (!g_home.empty()) std::filesystem::remove_all(g_home, ec);
}
}  // namespace

void use_temporary_home() {
  if (!g_home.empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "orbeline-fuzz-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) fail("no temporary home");
  g_home = pattern;
  std::atexit(remove_home);
  override_home_dirs_for_tests(HomeDirs{g_home, g_home / ".local/share", g_home / ".config"});
}

}  // namespace orbeline::fuzz
