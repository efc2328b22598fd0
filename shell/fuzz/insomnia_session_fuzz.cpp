// The status file an Auto Mode runner writes, read by insomnia_status up to the answer the page
// receives: a status, none, or the "parse session.json: …" error, never a throw.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_target.hpp"
#include "reply_check.hpp"
#include "risk/insomnia_runner.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(insomnia_session) {
  fuzz::use_temporary_home();
  static const std::string run_id = new_run_id();
  const auto dir = insomnia_run_dir(run_id);
  std::filesystem::create_directories(dir);
  {
    std::FILE* f = std::fopen((dir / "session.json").c_str(), "wb");
    fuzz::check(f != nullptr, "no session.json");
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto status = insomnia_status(run_id);
  if (!status) fuzz::check(status.error().starts_with("parse session.json: "), "an unexpected failure");
  fuzz::answer_of([&](Reply& reply) {
    if (!status) reply.fail(status.error());
    else if (*status) reply.ok(nlohmann::ordered_json(**status));
    else reply.ok(nlohmann::ordered_json(nullptr));
  });
  return 0;
}
