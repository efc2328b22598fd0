#pragma once
// An HTTP peer on a loopback port inside the test process (cpp-httplib): answers every method and
// path through one handler, records what it receives, and can hold answers back until released.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace orbeline::testing {

class HttpPeer {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query, as sent
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string("<absent>") : it->second;
    }
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpPeer(Handler handler = {}) : handler_(std::move(handler)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Delete(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpPeer() {
    release();
    server_.stop();
    thread_.join();
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // From now on every request waits (up to 30 s) until release() before it is answered.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits (bounded) until `n` requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::unique_lock lock(mutex_);
      seen_.push_back({req.method, req.target, req.headers, req.body});
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_; });
      handler = handler_;
    }
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
    }
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  Handler handler_;
  bool held_ = false;
  std::vector<Seen> seen_;
};

// A loopback port with nothing listening on it: connections are refused.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orbeline::testing
