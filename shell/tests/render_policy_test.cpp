/*
 * Checks the decision between GPU and software rendering and the facts it rests on. A
 * RenderEnvironment gathers whether a usable render node exists, whether software GL is forced and
 * whether X11 lacks DRI. From it software_rendering gives the verdict, and
 * paint_on_cpu_without_gpu sets a WebKit variable. The probes run against a temporary folder and
 * the variable is restored afterwards.
 */
#include "platform/render_policy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

using namespace orbeline;

TEST(RenderPolicy, SoftwareWhereverNoGpuDoesTheWork) {
  // Fields left out take their defaults, so each row names just what matters. A single reason is
  // enough for software, even with a render node present.
  struct Case {
    RenderEnvironment env;
    bool software;
  } cases[] = {
      {{.gpu_render_node = true}, false},
      {{.gpu_render_node = false}, true},
      {{.gpu_render_node = true, .software_gl_forced = true}, true},
      {{.gpu_render_node = true, .x11_without_dri = true}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(software_rendering(c.env), c.software)
        << c.env.gpu_render_node << c.env.software_gl_forced << c.env.x11_without_dri;
}

TEST(RenderPolicy, ReadsMesasSoftwareSwitchAsMesaDoes) {
  // Null is what getenv returns for an unset variable.
  EXPECT_FALSE(software_gl_forced(nullptr));
  EXPECT_FALSE(software_gl_forced(""));
  EXPECT_FALSE(software_gl_forced("0"));
  EXPECT_FALSE(software_gl_forced("false"));
  EXPECT_TRUE(software_gl_forced("1"));
  EXPECT_TRUE(software_gl_forced("true"));
}

TEST(RenderPolicy, FindsOnlyARenderNodeItCanOpen) {
  orbeline::testing::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
  std::ofstream(dir.path() / "card0") << "";
  EXPECT_FALSE(has_gpu_render_node(dir.path()));
  // A plain file with the right name passes, so the name and the access rights decide, not the
  // device type.
  std::ofstream(dir.path() / "renderD128") << "";
  EXPECT_TRUE(has_gpu_render_node(dir.path()));
  // Root passes permission checks regardless of the mode, so this part would fail there. For
  // others a read-only node is not enough; it must be writable too.
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir.path() / "renderD128", std::filesystem::perms::owner_read);
    EXPECT_FALSE(has_gpu_render_node(dir.path()));
  }
}

TEST(RenderPolicy, PaintsOnTheCpuOnlyWithoutAGpuAndNeverOverAUsersChoice) {
  constexpr const char* kVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const char* before = std::getenv(kVar);
  // Copied because the pointer from getenv may become invalid once the variable changes. Later,
  // before serves just as the sign of whether it was set.
  const std::string saved = before ? before : "";
  struct Case {
    RenderEnvironment env;
    const char* set;       // the value before the call, or null for none
    const char* expected;  // the value after it, or null for none
  } cases[] = {
      {{.gpu_render_node = true}, nullptr, nullptr},
      {{.gpu_render_node = false}, nullptr, "1"},
      {{.gpu_render_node = true, .software_gl_forced = true}, nullptr, "1"},
      {{.gpu_render_node = false}, "0", "0"},
  };
  for (const auto& c : cases) {
    // Each case sets its own starting value, as the one before may have left "1" behind.
    if (c.set) ::setenv(kVar, c.set, 1);
    else ::unsetenv(kVar);
    paint_on_cpu_without_gpu(c.env);
    const char* now = std::getenv(kVar);
    if (c.expected) EXPECT_STREQ(now, c.expected);
    else EXPECT_EQ(now, nullptr);
  }
  if (before) ::setenv(kVar, saved.c_str(), 1);
  else ::unsetenv(kVar);
}
