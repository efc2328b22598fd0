#pragma once
// One running instance per user: the first start takes the instance lock and listens on a Unix
// socket, a later start hands its working directory and arguments over and exits.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orbeline {

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;  // program path first
};

// $XDG_RUNTIME_DIR/<identifier>.sock, or a 0700 folder of our own under the temporary directory
// when there is no usable runtime directory.
std::expected<std::filesystem::path, std::string> instance_socket_path(const std::string& identifier);

struct Primary {
  int listen_fd;
  std::filesystem::path path;
  int lock_fd = -1;  // the instance lock, an flock on "<socket>.lock", held for the instance's life
};
struct HandedOver {};

// Becomes the running instance (the instance lock and a listening socket), or hands `handoff` to
// the one already running, which holds the lock. A holder that does not answer yet is asked again
// for at most `answer_wait`. A socket left behind by an ended instance is replaced, and so is
// anything else at its name (a file, an empty folder, a link); a folder with content stays and the
// socket goes beside it.
std::expected<std::variant<Primary, HandedOver>, std::string> claim_single_instance(
    const std::filesystem::path& socket_path, const Handoff& handoff,
    std::chrono::milliseconds answer_wait = std::chrono::seconds(10));

// Accepts one connection on the listening socket and reads its hand-off. Peers of another user are
// refused. Returns nullopt for a refused or unreadable peer (the connection is closed either way).
std::optional<Handoff> accept_handoff(int listen_fd);

// A restart: stops listening but keeps the lock, so later starts wait instead of taking over...
void stop_listening(Primary& primary);
// ...and listens again when the new program could not be started.
std::expected<void, std::string> listen_again(Primary& primary);

// Stops listening, removes the socket and lets go of the lock, so that a new start takes over.
void release_single_instance(Primary& primary);

}  // namespace orbeline
