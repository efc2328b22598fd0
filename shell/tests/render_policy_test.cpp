#include "platform/render_policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

using namespace orbeline;

TEST(RenderPolicy, SoftwareWhereverNoGpuDoesTheWork) {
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
  std::ofstream(dir.path() / "renderD128") << "";
  EXPECT_TRUE(has_gpu_render_node(dir.path()));
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir.path() / "renderD128", std::filesystem::perms::owner_read);
    EXPECT_FALSE(has_gpu_render_node(dir.path()));
  }
}
