#pragma once
// One running instance per user: the first start listens on a Unix socket, a later start hands its
// working directory and arguments over and exits.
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
};
struct HandedOver {};

// Becomes the running instance (a listening socket), or hands `handoff` to the one already running.
// A socket left behind by a crashed instance is replaced, and so is anything else at its name (a
// file, an empty folder, a link); a folder with content stays and the socket goes beside it.
std::expected<std::variant<Primary, HandedOver>, std::string> claim_single_instance(
    const std::filesystem::path& socket_path, const Handoff& handoff);

// Accepts one connection on the listening socket and reads its hand-off. Peers of another user are
// refused. Returns nullopt for a refused or unreadable peer (the connection is closed either way).
std::optional<Handoff> accept_handoff(int listen_fd);

// Stops listening and removes the socket, so that a new start can take over (restart).
void release_single_instance(Primary& primary);

}  // namespace orbeline
