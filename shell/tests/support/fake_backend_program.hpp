#pragma once
// The project's fake backend (tests/fakes/backend.mjs) as its own program: started with a scenario,
// found through the "listening {url}" line it prints, driven over its control paths, and stopped
// by its process id.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/http.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace orbeline::testing {

class FakeBackendProgram {
 public:
  explicit FakeBackendProgram(const nlohmann::json& scenario = nlohmann::json::object()) {
    write_text(dir_.path() / "scenario.json", scenario.dump());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string script = std::string(ORBELINE_FAKES_DIR) + "/backend.mjs";
    const std::string scenario_path = (dir_.path() / "scenario.json").string();
    const char* argv[] = {"node", script.c_str(), "--port", "0", "--scenario", scenario_path.c_str(), nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    url_ = read_listening_line(out[0]);
    ::close(out[0]);
  }
  ~FakeBackendProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  FakeBackendProgram(const FakeBackendProgram&) = delete;
  FakeBackendProgram& operator=(const FakeBackendProgram&) = delete;

  // Empty when the program did not start or did not announce itself.
  const std::string& url() const { return url_; }

  // Every recorded HTTP request, as the fake keeps them ({method, path, headers, body}).
  nlohmann::json requests() const {
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : control("GET", "/__fake/requests"))
      if (r.value("kind", "") == "http") out.push_back(r);
    return out;
  }
  nlohmann::json requests_to(const std::string& method, const std::string& path) const {
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : requests())
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    return out;
  }
  nlohmann::json cloud() const { return control("GET", "/__fake/cloud"); }
  void set_scenario(const nlohmann::json& scenario) const { control("POST", "/__fake/scenario", scenario.dump()); }
  void release() const { control("POST", "/__fake/release", "{}"); }
  // Waits (bounded) until `n` requests to the path have arrived.
  bool wait_for(const std::string& method, const std::string& path, std::size_t n = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (requests_to(method, path).size() >= n) return true;
      ::usleep(20'000);  // polling the fake's record, not waiting for time to pass
    }
    return false;
  }

  nlohmann::json control(const std::string& method, const std::string& path, std::optional<std::string> body = {}) const {
    HttpRequest req{method, url_ + path, {}, std::move(body), std::chrono::seconds(10)};
    auto answer = http_send(req);
    if (!answer) {
      ADD_FAILURE() << method << " " << path << ": " << answer.error().detail;
      return nlohmann::json::array();
    }
    return nlohmann::json::parse(answer->body);
  }

 private:
  // The first line of standard output, within 30 s.
  static std::string read_listening_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return {};
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return {};
      line.append(buf, std::size_t(n));
    }
    line.erase(line.find('\n'));
    const std::string prefix = "listening ";
    return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace orbeline::testing
