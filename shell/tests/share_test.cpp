// The share commands: the Downloads folder, saving pictures and media without ever replacing a
// file, the clipboard copy, revealing a saved file, and opening links.
#include "backend/share.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>
#include <sodium.h>
#include <sys/stat.h>
#include <zlib.h>

#include <mutex>
#include <set>
#include <thread>

#include "lib/text_utils.hpp"
#include "platform/downloads.hpp"
#include "support/http_peer.hpp"
#include "support/main_queue.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::HttpPeer;
using orbeline::testing::read_text;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// ENCODED_LEN counts a closing NUL, so the string starts one byte longer than the text: 4 input
// bytes reserve 9 characters and give back 8. The ORIGINAL variant pads with `=`.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A real PNG of w x h whose pixels all hold `shade`.
std::string png_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, shade);
  png_alloc_size_t size = 0;
  // With no buffer given, libpng merely reports in `size` how much room the picture needs. The
  // second call writes the picture and sets `size` to the bytes written, to which the string is
  // then cut.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// Appends one PNG chunk: length, type, data, CRC, the numbers with their highest byte first. The
// length counts the data alone, while the CRC runs over type and data, which is why both are
// joined in `body`. Empty data, as in IEND, gives a length of 0.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A few kilobytes that declare 100,000 x 100,000 RGBA pixels.
std::string png_bomb() {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (std::uint32_t v : {100'000u, 100'000u})
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 0xFF);
  // The explicit length keeps the three zero bytes; built from the bare literal, the string would
  // end after the second byte. With the two 4-byte sizes before them, these five make up the 13
  // bytes of an IHDR.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  put_chunk(out, "IHDR", ihdr);
  std::string zeros(1 << 20, '\0');
  uLongf packed_size = compressBound(zeros.size());
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  packed.resize(packed_size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

// An array, so that sizeof counts the zero bytes inside the data; a string made from a plain
// pointer would stop at the first of them. The subtraction below drops the literal's own closing
// NUL.
constexpr char kJpegBytes[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9";
const std::string kJpeg(kJpegBytes, sizeof kJpegBytes - 1);

// What the window would have done, recorded.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> opened, revealed;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint8_t>>> copied;
  std::string fail_with;  // non-empty: every facility fails with this text

  // The callbacks keep a pointer to this Recorder, so it must stay in place for as long as the
  // handle is in use. They look at `fail_with` when called, which lets a test switch to failure
  // long after the handle was made, and a failing call leaves no entry in the lists.
  AppHandle handle() {
    AppHandle app;
    app.open_url = [this](std::string url) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (!fail_with.empty()) return std::unexpected(fail_with);
      opened.push_back(std::move(url));
      return {};
    };
    app.reveal_file = [this](std::string path) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (!fail_with.empty()) return std::unexpected(fail_with);
      revealed.push_back(std::move(path));
      return {};
    };
    app.copy_image = [this](std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba)
        -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (!fail_with.empty()) return std::unexpected(fail_with);
      copied.emplace_back(w, h, std::move(rgba));
      return {};
    };
    return app;
  }
};

// Fixture with a home directory of its own, whose user-dirs file puts Downloads inside it. The
// folder itself is not created here, so a first save has to make it, and tests that place files
// beforehand create it themselves. What the commands ask of the window ends up in `recorder`.
class Share : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(home.home() / ".config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  }
  // The admitted origins live outside the fixture. Clearing them here, in the base class, covers
  // Media as well and keeps a later test from finding its loopback hosts still allowed.
  void TearDown() override { admit_media_origins_for_tests({}); }

  fs::path downloads() const { return home.home() / "Downloads"; }
  // Lists the whole folder, whatever the entries are, so a staging file left there shows up as an
  // extra name. A missing folder counts as empty, because directory_iterator would throw on it; a
  // refused first save can therefore be compared with an empty set.
  std::set<std::string> names() const {
    std::set<std::string> out;
    if (fs::exists(downloads()))
      for (auto& e : fs::directory_iterator(downloads())) out.insert(e.path().filename().string());
    return out;
  }
  std::expected<SavedShareMedia, std::string> save_png(const std::string& png, std::string name = "trade.png",
                                                       bool copy = false) {
    return save_share_image(app, base64(png), std::move(name), copy);
  }

  TempHome home;
  Recorder recorder;
  // Members are built in the order written, so `recorder` has to stand above this line: the
  // callbacks store its address here.
  AppHandle app = recorder.handle();
};

TEST(DownloadsFolder, TheUserDirsEntryWithHomeExpanded) {
  const fs::path home = "/home/ana";
  // An empty `want` means that the text yields an empty path. The cases also fix smaller rules: a
  // trailing slash is dropped, escaped quotes lose their backslash, the last newline may be
  // missing, and of two entries the later one counts, so `a` followed by `b` gives /home/ana/b.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ana/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", "/home/ana/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/ana"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/home/ana/My \"Files\""},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ana/b"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/c\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", ""},          // relative: not a form the file allows
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(download_dir_entry(c.text, home), fs::path(c.want)) << c.text;
}

TEST(DownloadsFolder, ResolvedAnewOnEveryCallWithTheHomeAsFallback) {
  TempHome home;
  EXPECT_EQ(downloads_dir(), home.home()) << "no user-dirs file";
  write_text(home.home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(downloads_dir(), home.home() / "Fetched");
  override_home_dirs_for_tests(HomeDirs{home.home(), home.data_home(), home.home() / "elsewhere"});
  EXPECT_EQ(downloads_dir(), home.home()) << "XDG_CONFIG_HOME moved away from the file";
  override_home_dirs_for_tests(HomeDirs{});
  EXPECT_FALSE(downloads_dir().has_value()) << "no home at all";
}

// The order shows where two arguments are wrong at once: `__..__` comes with text that is no
// base64, yet the answer is about the name. Accepted names are rewritten: directories are cut off,
// blanks and parentheses become underscores, and the extension may be in capitals. 116 letters
// plus `.png` make 120 characters and pass; 121 are refused.
TEST_F(Share, PictureArgumentsAreCheckedInOrder) {
  const std::string png = png_bytes(2, 2, 9);
  struct Case {
    std::string filename;
    // Blanks around the text are dropped, even the wide U+3000, but a newline inside it is an
    // error. `iVBORx==` fails because its last letter carries stray bits: `w` is 48, binary
    // 110000, and `x` is 49, binary 110001, while the low four bits before `==` belong to no byte
    // and must be zero.
    std::string data;
    std::string error;  // empty: saved under `saved_as`
    std::string saved_as;
  } cases[] = {
      {"../../My Trade (1).PNG", base64(png), "", "My_Trade__1_.PNG"},
      {"plain.png", " \r\n\t" + base64(png) + "\n \u3000", "", "plain.png"},
      {"sig.png", "iVBORw==", "", "sig.png"},  // the four signature bytes alone pass
      {".png", base64(png), "only .png pictures can be saved", ""},
      {"chart.jpg", base64(png), "only .png pictures can be saved", ""},
      {"__..__", "not base64 at all", "invalid filename", ""},
      {std::string(116, 'a') + ".png", base64(png), "", std::string(116, 'a') + ".png"},
      {std::string(117, 'a') + ".png", base64(png), "invalid filename", ""},
      {"a.png", "data:image/png;base64," + base64(png), "invalid picture data: invalid symbol 58, offset 4", ""},
      {"a.png", base64(png).insert(8, "\n"), "invalid picture data: invalid symbol 10, offset 8", ""},
      {"a.png", "iVBORw", "invalid picture data: invalid length or padding", ""},
      {"a.png", "iVBORx==", "invalid picture data: invalid length or padding", ""},  // not canonical
      {"a.png", "iVBORw==AAAA", "invalid picture data: invalid symbol 65, offset 8", ""},
      {"a.png", base64(kJpeg), "not a PNG picture", ""},
      {"a.png", "", "not a PNG picture", ""},
  };
  for (const auto& c : cases) {
    auto r = save_share_image(app, c.data, c.filename, false);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.filename << ": " << r.error();
      EXPECT_EQ(r->filename, c.saved_as);
      EXPECT_EQ(fs::path(r->path), downloads() / c.saved_as);
      EXPECT_EQ(r->dir, downloads().string());
    } else {
      ASSERT_FALSE(r) << c.filename;
      EXPECT_EQ(r.error(), c.error) << c.filename;
    }
  }
  EXPECT_EQ(names(), (std::set<std::string>{"My_Trade__1_.PNG", "plain.png", "sig.png", std::string(116, 'a') + ".png"}))
      << "nothing written for a refused call, and no staging file left";
}

TEST_F(Share, TheSizeRuleCountsTheTextAsReceived) {
  // 15 MiB of picture is exactly 20 MiB of base64.
  std::string big = "\x89PNG" + std::string(15 * 1024 * 1024 - 4, 'x');
  // 15 MiB is 15,728,640 bytes, which divides by 3 without rest, so there is no padding: 5,242,880
  // groups of 4 characters make 20,971,520. A text of exactly the limit is still accepted.
  std::string text = base64(big);
  ASSERT_EQ(text.size(), kMaxShareImageBase64);
  auto r = save_share_image(app, text, "big.png", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::file_size(r->path), big.size());
  EXPECT_EQ(save_share_image(app, text + " ", "big.png", false).error(), "picture too large")
      << "one blank more, before any trimming";
}

TEST_F(Share, NamesAreNeverTakenFromAnotherFile) {
  // Only the signature is looked at, so two pictures of one length are easy to make.
  const std::string a = "\x89PNG first", b = "\x89PNG other", c = "\x89PNG longer one";

  auto first = save_png(a);
  ASSERT_TRUE(first);
  // Replacing the file by a rename would give the name a new inode even if the bytes were equal,
  // so comparing contents alone could not reveal such a swap.
  auto inode = [](const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  const auto first_inode = inode(first->path);
  auto again = save_png(a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, first->path) << "the same picture keeps its file";
  EXPECT_EQ(inode(again->path), first_inode) << "and nothing is written over it";

  auto same_size = save_png(b);
  ASSERT_TRUE(same_size);
  EXPECT_EQ(same_size->filename, "trade-2.png");
  EXPECT_EQ(read_text(first->path), a) << "a different picture of equal length leaves the first one alone";
  // The search walks the names in turn: trade.png and trade-2.png hold other bytes, so `c` gets
  // the next free one. Saving `b` again passes trade.png and stops at trade-2.png, whose bytes
  // match.
  EXPECT_EQ(save_png(c)->filename, "trade-3.png");
  EXPECT_EQ(save_png(b)->filename, "trade-2.png") << "found again among the numbered names";

  // A name without a dot is numbered at its end.
  EXPECT_EQ(save_to_downloads(app, "clip", "one", false)->filename, "clip");
  EXPECT_EQ(save_to_downloads(app, "clip", "two", false)->filename, "clip-2");
  EXPECT_EQ(names(), (std::set<std::string>{"trade.png", "trade-2.png", "trade-3.png", "clip", "clip-2"}));
}

TEST_F(Share, ALinkAtTheNameIsNeverWrittenThrough) {
  const fs::path outside = home.home() / "notes.txt";
  write_text(outside, "keep me");
  fs::create_directories(downloads());
  fs::create_symlink(outside, downloads() / "trade.png");
  // An existence check that follows links would call this name free, and writing to it would
  // create the target. Both links count as taken names instead, which leaves trade-3.png as the
  // first free one.
  fs::create_symlink(home.home() / "missing", downloads() / "trade-2.png");  // dangling
  auto r = save_png(png_bytes(2, 2, 4));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filename, "trade-3.png");
  EXPECT_EQ(read_text(outside), "keep me");
  EXPECT_FALSE(fs::exists(home.home() / "missing"));
}

TEST_F(Share, FiveHundredCopiesAtMost) {
  fs::create_directories(downloads());
  write_text(downloads() / "trade.png", "x");
  for (int n = 2; n <= 500; ++n) write_text(downloads() / ("trade-" + std::to_string(n) + ".png"), "x");
  const auto before = names();
  EXPECT_EQ(save_png(png_bytes(2, 2, 5)).error(), "too many copies in Downloads");
  EXPECT_EQ(names(), before) << "nothing written, no staging file left";
  // A full set of names stops new files, not matches: the bytes `x` are already in trade.png. The
  // call goes to save_to_downloads because `x` would not pass as a PNG.
  EXPECT_EQ(save_to_downloads(app, "trade.png", "x", false)->filename, "trade.png") << "the same bytes still match";
}

TEST_F(Share, SavesAtTheSameMomentNeverShareAName) {
  std::vector<std::string> pictures;
  for (int i = 0; i < 20; ++i) pictures.push_back(png_bytes(4, 4, static_cast<std::uint8_t>(i)));
  // Sized in advance, so that each thread writes to its own element and the vector never moves. An
  // element left unfilled would show up as the error `not run`.
  std::vector<std::expected<SavedShareMedia, std::string>> results(20, std::unexpected(std::string("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] { results[i] = save_to_downloads(app, "trade.png", pictures[i], false); });
  for (auto& t : threads) t.join();
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    paths.insert(results[i]->path);
    EXPECT_EQ(read_text(results[i]->path), pictures[i]);
  }
  EXPECT_EQ(paths.size(), 20u);
  EXPECT_EQ(names().size(), 20u);
}

TEST_F(Share, ADeletedDownloadsFolderIsMadeAgain) {
  ASSERT_TRUE(save_png(png_bytes(2, 2, 6)));
  fs::remove_all(downloads());
  auto r = save_png(png_bytes(2, 2, 6));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filename, "trade.png");
  // A plain file where a directory is needed, so `blocker/sub` cannot be created. The user-dirs
  // file can be rewritten in mid-test because the folder is looked up again for the next save.
  // Just the start of the message is compared, as the system's reason follows.
  write_text(home.home() / "blocker", "");
  write_text(home.home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/blocker/sub\"\n");
  EXPECT_THAT(save_png(png_bytes(2, 2, 6)).error(), StartsWith("could not create Downloads folder: "));
}

TEST_F(Share, OnlyDecodablePicturesWithinLimitsReachTheClipboard) {
  auto r = save_png(png_bytes(3, 2, 200), "copy.png", true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->copied_image);
  ASSERT_EQ(recorder.copied.size(), 1u);
  auto& [w, h, rgba] = recorder.copied[0];
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  // 3 * 2 * 4 = 24 bytes. Since alpha is 200 too, equal bytes also show that the colours were not
  // multiplied by alpha, which would have turned 200 into about 157.
  EXPECT_EQ(rgba, std::vector<std::uint8_t>(24, 200));

  EXPECT_FALSE(save_png(png_bytes(3, 2, 201), "nocopy.png", false)->copied_image);
  // Saving asks for the PNG signature, not for a picture that decodes, so these bytes and the bare
  // four further down are stored while the copy is turned down.
  auto bomb = save_png(png_bomb(), "bomb.png", true);
  ASSERT_TRUE(bomb) << bomb.error();
  EXPECT_FALSE(bomb->copied_image) << "saved, but 40 GB of pixels are never allocated";
  EXPECT_EQ(fs::file_size(bomb->path), png_bomb().size());
  auto header_only = save_png(std::string("\x89PNG", 4), "short.png", true);
  ASSERT_TRUE(header_only);
  EXPECT_FALSE(header_only->copied_image);
  EXPECT_EQ(recorder.copied.size(), 1u);

  recorder.fail_with = "no display";
  auto refused = save_png(png_bytes(3, 2, 202), "refused.png", true);
  ASSERT_TRUE(refused) << "a failed copy is no failed save";
  EXPECT_FALSE(refused->copied_image);
}

// A media host on loopback: fixed answers by path, a streamed body of any size, redirects.
class Media : public Share {
 protected:
  // Share's part runs first, as it writes the user-dirs file that places Downloads. `host` and
  // `other` are admitted, `foreign` is not, which gives the redirect test one target that is
  // followed and one that is refused.
  void SetUp() override {
    Share::SetUp();
    host.set_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/pic.png") return res.set_content(png_bytes(2, 2, 77), "image/png");
      if (req.path == "/photo.jpg") return res.set_content(kJpeg, "image/jpeg");
      if (req.path == "/empty") return res.set_content("", "image/png");
      // The parameter arrives percent-decoded once, so a target that is itself such a redirect
      // link loses one layer of encoding per hop.
      if (req.path == "/to") return res.set_redirect(req.get_param_value("url"));
      if (req.path == "/bytes") {
        const std::size_t size = std::stoull(req.get_param_value("size"));
        // httplib calls the provider again with a new offset until `size` bytes are out. A call
        // sends at most one 64 KiB block, so a body of hundreds of MiB needs no larger buffer
        // here.
        res.set_content_provider(size, "application/octet-stream",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   static const std::string block(1 << 16, 'm');
                                   (void)offset;
                                   return sink.write(block.data(), std::min(length, block.size()));
                                 });
        return;
      }
      res.status = 404;
    });
    admit_media_origins_for_tests({host.url(), other.url()});
    other.set_handler([](const httplib::Request&, httplib::Response& res) { res.set_content("from other", "video/mp4"); });
  }
  std::expected<SavedShareMedia, std::string> fetch(const std::string& url, std::string name = "clip.mp4",
                                                    bool copy = false) {
    return save_share_media(app, url, std::move(name), copy);
  }

  HttpPeer host, other, foreign;
};

// Runs without the Media fixture, so the built-in rules decide alone. They want https, compare
// host names without regard to case, accept a port, and match whole labels: `evilorbeline.app`
// merely ends in the right letters. The service's own domain is allowed bare, the cloud domains
// just with something in front.
TEST(MediaHosts, TheServiceAndItsCloudDomainsOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://orbeline.app/p.png", true},
      {"https://media.eu.orbeline.app/p.png", true},
      {"HTTPS://Media.ORBELINE.app:8443/p.png", true},
      {"https://d123.cloudfront.net/p.png", true},
      {"https://bucket.s3.amazonaws.com/p.png", true},
      {"http://orbeline.app/p.png", false},
      {"https://evilorbeline.app/p.png", false},
      {"https://orbeline.app.evil.example/p.png", false},
      {"https://cloudfront.net/p.png", false},
      {"https://amazonaws.com/p.png", false},
      {"https://203.0.113.9/p.png", false},
      {"https://[::1]/p.png", false},
      {"ftp://orbeline.app/p.png", false},
      {"http://127.0.0.1:9/p.png", false},  // loopback only through the test seam
  };
  for (const auto& c : cases) EXPECT_EQ(media_url_allowed(c.url), c.allowed) << c.url;
}

TEST_F(Media, SavedFromAnAllowedHost) {
  auto r = fetch("  " + host.url() + "/pic.png\n", "Pic.png", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filename, "Pic.png");
  EXPECT_EQ(read_text(r->path), png_bytes(2, 2, 77));
  EXPECT_TRUE(r->copied_image);
  auto seen = host.requests().back();
  EXPECT_EQ(seen.header("Authorization"), "<absent>");
  EXPECT_EQ(seen.header("Cookie"), "<absent>");
  EXPECT_EQ(seen.header("User-Agent"), "<absent>");

  auto jpeg = fetch(host.url() + "/photo.jpg", "photo", true);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_FALSE(jpeg->copied_image);
  EXPECT_EQ(read_text(jpeg->path), kJpeg);
}

TEST_F(Media, FailuresLeaveNothingBehind) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(orbeline::testing::closed_port());
  // The dead address has to be admitted, or the host check would answer before a connection is
  // tried and the last case would not reach `download failed`.
  admit_media_origins_for_tests({host.url(), closed});
  struct Case {
    std::string url, filename, error;
  } cases[] = {
      {"not a url", "a.png", "invalid media url: "},
      {"http://orbeline.app/a.png", "a.png", "media host not allowed"},
      {foreign.url() + "/pic.png", "a.png", "media host not allowed"},
      {host.url() + "/pic.png", "..", "invalid filename"},
      {host.url() + "/missing", "a.png",
       "download failed: HTTP status client error (404 Not Found) for url (" + host.url() + "/missing)"},
      {host.url() + "/empty", "a.png", "download returned no data"},
      {closed + "/x", "a.png", "download failed: "},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.url, c.filename);
    ASSERT_FALSE(r) << c.url;
    EXPECT_THAT(r.error(), StartsWith(c.error)) << c.url;
  }
  EXPECT_EQ(names(), std::set<std::string>{});
}

TEST_F(Media, EveryRedirectIsHeldToTheAllowList) {
  auto followed = fetch(host.url() + "/to?url=" + other.url() + "/v.mp4");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(read_text(followed->path), "from other");

  auto refused = fetch(host.url() + "/to?url=" + foreign.url() + "/v.mp4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "download failed: redirect to a host that is not allowed (" + foreign.url() + "/v.mp4)");
  EXPECT_TRUE(foreign.requests().empty()) << "the foreign host is never asked";

  // Six hops: host -> host -> ... -> other.
  std::string url = other.url() + "/v.mp4";
  // Wraps the URL from the inside out, encoding what it has so far as the parameter of one more
  // redirect. After six turns the request meets six redirects before it would reach `other`.
  for (int i = 0; i < 6; ++i) url = host.url() + "/to?url=" + percent_encode(url);
  EXPECT_EQ(fetch(url).error(), "download failed: too many redirects");
  EXPECT_EQ(names(), std::set<std::string>{"clip.mp4"});
}

TEST_F(Media, ABodyOverTheCapIsStoppedAndRemoved) {
  auto r = fetch(host.url() + "/bytes?size=" + std::to_string(300ull << 20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download too large");
  EXPECT_EQ(names(), std::set<std::string>{});
}

TEST_F(Share, RevealShowsTheCheckedPathInsideDownloadsOnly) {
  auto saved = save_png(png_bytes(2, 2, 8));
  ASSERT_TRUE(saved);
  // The expected path is canonical because the command resolves links before it checks and shows a
  // path, and the temporary home may itself lie behind one.
  const fs::path real = fs::canonical(saved->path);
  // The folder name begins with `Downloads`, so a comparison of plain text that ignores the path
  // separator would take this file for one inside.
  write_text(home.home() / "Downloads-old" / "x.png", "x");
  write_text(home.root() / "profiles" / "u1" / "state.db", "x");
  // Lies inside Downloads but leads out of it. The refusal shows that the target counts, not the
  // place of the link.
  fs::create_symlink(home.root() / "profiles" / "u1" / "state.db", downloads() / "link.png");
  fs::create_directories(downloads() / "sub");
  write_text(downloads() / "sub" / "deep.png", "x");

  struct Case {
    std::string path;
    std::string error;  // empty: shown as `shown`
    fs::path shown;
  } cases[] = {
      {saved->path, "", real},
      {(downloads() / ".." / "Downloads" / "." / "trade.png").string(), "", real},
      {(downloads() / "sub" / "deep.png").string(), "", fs::canonical(downloads() / "sub" / "deep.png")},
      {downloads().string(), "", fs::canonical(downloads())},
      {(home.home() / "Downloads-old" / "x.png").string(), "path outside Downloads", {}},
      {(home.root() / "profiles" / "u1" / "state.db").string(), "path outside Downloads", {}},
      {(downloads() / "link.png").string(), "path outside Downloads", {}},
      {(downloads() / "nothing.png").string(), "file not found: No such file or directory", {}},
      {"", "file not found: No such file or directory", {}},
  };
  for (const auto& c : cases) {
    recorder.revealed.clear();
    auto r = reveal_share_media(app, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(recorder.revealed, std::vector<std::string>{c.shown.string()}) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
      EXPECT_TRUE(recorder.revealed.empty());
    }
  }
  recorder.fail_with = "no file manager";
  EXPECT_EQ(reveal_share_media(app, saved->path).error(), "could not open folder: no file manager");
}

TEST_F(Share, OnlyWebMailAndPhoneLinksAreOpened) {
  const std::string refused = "could not open browser: only http, https, mailto and tel links can be opened";
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://orbeline.app/share/42", true},
      {"HTTP://example.com", true},
      {"mailto:desk@orbeline.app", true},
      {"tel:+15550100", true},
      {"file:///etc/passwd", false},
      {"/no/such/file.txt", false},
      {"orbeline://auth/callback?code=x", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    recorder.opened.clear();
    auto r = open_external_url(app, c.url);
    EXPECT_EQ(r.has_value(), c.opened) << c.url;
    if (c.opened) EXPECT_EQ(recorder.opened, std::vector<std::string>{c.url});
    else EXPECT_EQ(r.error(), refused) << c.url;
  }
  recorder.fail_with = "xdg-open: not found";
  EXPECT_EQ(open_external_url(app, "https://orbeline.app").error(), "could not open browser: xdg-open: not found");
}

TEST_F(Share, TheCommandsAnswerThroughTheDispatcher) {
  // The answer arrives through this queue, so run_until has to keep it turning until the callback
  // has run. `reply` is a local that the callback holds by reference, a second reason not to leave
  // `call` before the answer is there.
  orbeline::testing::MainQueue queue;
  auto call = [&](const std::string& name, nlohmann::json payload) {
    std::optional<std::pair<bool, std::string>> reply;
    Request req{name, nlohmann::ordered_json(std::move(payload)), Reply([&](bool ok, std::string text) { reply.emplace(ok, std::move(text)); })};
    EXPECT_TRUE(dispatch(req, app));
    EXPECT_TRUE(queue.run_until([&] { return reply.has_value(); }));
    return reply.value_or(std::pair<bool, std::string>{false, "no reply"});
  };
  auto saved = call("save_share_image", {{"dataBase64", base64(png_bytes(2, 2, 1))}, {"filename", "a.png"}, {"copyImage", false}});
  ASSERT_TRUE(saved.first) << saved.second;
  // Compared as text, so the order of the keys matters too; ordered_json keeps them as they are
  // written here.
  EXPECT_EQ(saved.second, nlohmann::ordered_json({{"path", (downloads() / "a.png").string()},
                                                  {"dir", downloads().string()},
                                                  {"filename", "a.png"},
                                                  {"copied_image", false}})
                              .dump());
  // `x` is no valid picture either, but the complaint is about `copyImage`: the types of the
  // arguments are checked before the command looks at the data.
  auto bad = call("save_share_image", {{"dataBase64", "x"}, {"filename", "a.png"}, {"copyImage", "yes"}});
  EXPECT_FALSE(bad.first);
  EXPECT_THAT(bad.second, HasSubstr("invalid args `copyImage` for command `save_share_image`"));
  // A command without a result answers JSON `null`. An error travels as a JSON string, hence the
  // quotation marks inside the text expected next.
  EXPECT_EQ(call("reveal_share_media", {{"path", (downloads() / "a.png").string()}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("open_external_url", {{"url", "file:///etc/passwd"}}).second,
            "\"could not open browser: only http, https, mailto and tel links can be opened\"");
}

}  // namespace
