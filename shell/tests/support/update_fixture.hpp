/*
 * Builds signed update packages in memory, so a test can change one part of a package or signature
 * and keep the rest well formed. A list of Member values goes through make_package, which returns
 * the archive as bytes; SigningKey::sign then turns such bytes and a version into signature text,
 * and public_key gives the matching key in the same base64 wrapping. SignOptions bends single
 * parts of that signature. make_installation writes the other side to disk, an installed program
 * that an update can replace.
 */
#pragma once
// What a release process makes, made in the test: a minisign key pair of the test's own, signatures
// in the manifest's form, and tar.gz packages with whatever members a case needs.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orbeline::testing {

inline std::string base64(std::string_view bytes) {
  // The encoded length counts the closing NUL, so the string starts at least one character too
  // long and is cut back below. Three input bytes give 4 characters and a buffer of 5.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class SigningKey;
// The defaults give a well-formed signature. Both pointers are borrowed and are read during
// sign(), so what they point to must live until that call returns.
struct SignOptions {
  bool prehashed = true;                           // "ED"; false: legacy "Ed"
  std::string trusted_comment;                     // default: timestamp, file and the version
  const SigningKey* global_signer = nullptr;       // another key signing the trusted comment
  std::array<unsigned char, 8>* key_id = nullptr;  // another key id in the signature line
};

class SigningKey {
 public:
  SigningKey() {
    // sodium_init returns 1 when the library is already set up, so a second key in the same
    // process is fine and just a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }
  const std::array<unsigned char, 8>& key_id() const { return id_; }

  // base64 of the two-line public key text, the deployment's form.
  std::string public_key() const {
    // The packed key is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key. It is encoded once
    // for its own line, and the whole text is encoded again.
    std::string packed = "Ed" + bytes(id_) + bytes(pk_);
    return base64("untrusted comment: minisign public key " + hex_id() + "\n" + base64(packed) + "\n");
  }

  // base64 of the four-line signature file for `data`.
  std::string sign(std::string_view data, std::string_view version, SignOptions o = {}) const {
    std::string message(data);
    // The prehashed form signs the 64-byte BLAKE2b digest of the data, the legacy form the data
    // itself. The two letters written into the signature line below must match this choice.
    if (o.prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<char*>(digest), sizeof digest);
    }
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk_.data());
    std::string comment =
        o.trusted_comment.empty() ? "timestamp:1760000000\tfile:orbeline.tar.gz\tversion:" + std::string(version)
                                  : o.trusted_comment;
    // The second signature covers the first signature followed by the comment, which ties the
    // comment to this one signature. With `global_signer` set, the data signature stays valid
    // while this one comes from another key.
    std::string global_msg = bytes(sig) + comment;
    std::array<unsigned char, 64> global{};
    const SigningKey& gs = o.global_signer ? *o.global_signer : *this;
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), gs.sk_.data());
    // The line holds 2 + 8 + 64 = 74 bytes. A replaced key id changes the label alone: the
    // signature still comes from this key.
    std::string line = std::string(o.prehashed ? "ED" : "Ed") + bytes(o.key_id ? *o.key_id : id_) + bytes(sig);
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line) +
                  "\ntrusted comment: " + comment + "\n" + base64(bytes(global)) + "\n");
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string hex_id() const {
    std::string out;
    // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02 up
    // to 08 read "0807060504030201".
    for (int i = 7; i >= 0; --i) out += "0123456789ABCDEF"[id_[i] >> 4], out += "0123456789ABCDEF"[id_[i] & 15];
    return out;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> id_{};
};

struct Member {
  std::string name;
  std::string content;   // files
  unsigned mode = 0644;
  enum Kind { file, dir, symlink, hardlink, fifo } kind = file;
  std::string target;    // links
};

// The members an installation package always holds.
inline std::vector<Member> installation_members(std::string_view program = "#!/bin/sh\necho new\n") {
  return {{"./", "", 0755, Member::dir},
          {"./.orbeline-install", ""},
          {"./orbeline-gui", std::string(program), 0755},
          {"./resources/", "", 0755, Member::dir},
          {"./resources/notes.txt", "release notes"},
          {"./lib/libx.so.1", "lib", 0644},
          {"./lib/libx.so", "", 0777, Member::symlink, "libx.so.1"}};
}

// A gzip-compressed tar of `members`, as bytes.
inline std::string make_package(const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The memory target does not grow, so the compressed package has to fit in these 8 MiB.
  std::vector<char> buffer(8 << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case Member::file:
        archive_entry_set_filetype(e, AE_IFREG);
        // The tar header carries the size, so it must be known before the header is written. The
        // other kinds have no data and set none.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        break;
      case Member::dir: archive_entry_set_filetype(e, AE_IFDIR); break;
      case Member::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.target.c_str());
        break;
      case Member::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.target.c_str());
        break;
      case Member::fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::file && !m.content.empty()) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the compressor and the end of the archive, so `used` is final from here on and
  // must not be read earlier.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// A user installation: the marker and a program that says which version it is.
inline void make_installation(const std::filesystem::path& dir, std::string_view program = "#!/bin/sh\necho old\n") {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ".orbeline-install");
  std::ofstream(dir / "orbeline-gui", std::ios::binary) << program;
  // A file made by ofstream has no execute bit, so it is added here to let the program be run.
  std::filesystem::permissions(dir / "orbeline-gui", std::filesystem::perms(0755));
}

}  // namespace orbeline::testing
