// Update verification and installation against signatures made by Debian's minisign.
#include "lib/host/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/host/minisign.h"
#include "lib/host/versions.h"

namespace mirevo::host {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the bytes verbatim, truncating any file already there.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Standard padded base64, used to turn the whole minisign .pub file into the one-line publicKey
// text. Three bytes make four characters; a two-byte tail makes three characters and "=", a
// one-byte tail two characters and "==", so 4 bytes give 8 characters.
std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // i + 2 < size stops before an incomplete group, so a tail of one or two bytes is handled below.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += t[(n >> k) & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += t[(n >> 18) & 63];
    out += t[(n >> 12) & 63];
    // With one leftover byte the third character is padding as well.
    out += i + 1 < bytes.size() ? t[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Two key pairs and a payload, made once with minisign in a private folder.
class Signatures : public ::testing::Test {
 protected:
  // Runs once for the suite: a private temporary folder, two key pairs without password (-W) and a
  // payload of 5000 text bytes followed by non-text bytes, shared by every test.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/mirevo-updater-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl and creates the folder, so tmpl then holds its path.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* k : {"good", "other"}) {
      run("minisign -G -W -p " + std::string(k) + ".pub -s " + k + ".key");
    }
    writeFile(dir_ / "payload", std::string(5000, 'u') + "\x01\x02 binario");
    key_ = base64(readFile(dir_ / "good.pub"));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs a shell command inside the folder with its output discarded; a failing ASSERT returns
  // only from this helper, so the caller carries on.
  static void run(const std::string& command) {
    const std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  // Signs the payload and returns the signature file.
  static std::string sign(const std::string& version, const std::string& key = "good",
                          const std::string& flags = "") {
    // The version sits in the trusted comment as version:<v>, the field verifyUpdate matches
    // against the manifest version. Each call overwrites payload.sig, so its text is read back
    // before the next signing.
    run("minisign -S " + flags + " -s " + key +
        ".key -m payload -x payload.sig -t 'timestamp:1\tfile:mirevo\tversion:" + version + "'");
    return readFile(dir_ / "payload.sig");
  }

  static std::string payload() { return readFile(dir_ / "payload"); }

  static inline fs::path dir_;
  static inline std::string key_;
};

TEST_F(Signatures, KeyTextIsTheConfiguredForm) {
  // Pins the length of the key text built from the .pub file, the text cut short in
  // RefusesAMalformedConfiguredKey.
  EXPECT_EQ(key_.size(), 152u);
}

TEST_F(Signatures, AcceptsANewerVersionSignedForTheManifestVersion) {
  // Signed for 0.2.0 with the matching key, manifest 0.2.0, installed 0.1.0: every check passes.
  Outcome o = verifyUpdate(key_, sign("0.2.0"), payload(), "0.2.0", "0.1.0");
  EXPECT_TRUE(o.ok) << o.error;
}

TEST_F(Signatures, RefusesEachBadCase) {
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string manifestVersion;
    const char* expected;
  };
  std::string tampered = payload();
  // Flipping the lowest bit of byte 10 turns 'u' into 't', a one-bit change the signature must
  // catch.
  tampered[10] ^= 1;
  const std::string good = sign("0.2.0");
  std::string brokenGlobal = good;
  // Edits the trusted comment inside the signature file without signing again; "version:0.2.0" is
  // 13 characters, so exactly that field is replaced. The manifest version 9.9.9 then agrees with
  // the edited text, so only the signature over the comment can catch it.
  brokenGlobal.replace(brokenGlobal.find("version:0.2.0"), 13, "version:9.9.9");
  // Each case breaks one check. currentVersion is 0.1.0 throughout, so 0.0.9 is older and 0.1.0
  // equal, both refused as not newer; -l makes minisign write a legacy signature, refused for its
  // algorithm.
  const Case cases[] = {
      {"tampered file", good, tampered, "0.2.0", "no es válida"},
      {"another key", sign("0.2.0", "other"), payload(), "0.2.0", "otra clave"},
      {"signed for another version", sign("0.3.0"), payload(), "0.2.0", "no coincide"},
      {"older version", sign("0.0.9"), payload(), "0.0.9", "no es más reciente"},
      {"same version", sign("0.1.0"), payload(), "0.1.0", "no es más reciente"},
      {"legacy signature", sign("0.2.0", "good", "-l"), payload(), "0.2.0", "algoritmo"},
      {"edited trusted comment", brokenGlobal, payload(), "9.9.9", "comentario de confianza"},
      {"garbage", "no es una firma", payload(), "0.2.0", "mal formada"},
  };
  for (const auto& c : cases) {
    Outcome o = verifyUpdate(key_, c.signature, c.data, c.manifestVersion, "0.1.0");
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_NE(o.error.find(c.expected), std::string::npos) << c.name << ": " << o.error;
  }
}

TEST_F(Signatures, RefusesAMalformedConfiguredKey) {
  // The first 100 of the 152 key characters do not form a key, and the error names the public key.
  Outcome o = verifyUpdate(key_.substr(0, 100), sign("0.2.0"), payload(), "0.2.0", "0.1.0");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("clave pública"), std::string::npos) << o.error;
}

TEST(Versions, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers (0.1.10 > 0.1.9), a prerelease sorts below its release, and a leading
  // v or a +build suffix changes nothing.
  const Case cases[] = {
      {"0.2.0", "0.1.0", 1},       {"0.1.0", "0.1.0", 0},       {"0.1.10", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},     {"1.0.0-beta", "1.0.0", -1}, {"v1.2.3", "1.2.3", 0},
      {"1.2.3+build", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  // Each lacks a part, has an empty or non-numeric part, or ends in a bare dash.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1..3", "1.2.3-", "a.b.c"}) {
    EXPECT_FALSE(compareVersions(bad, "1.0.0").has_value()) << bad;
  }
}

// Replaces a file holding "old", then checks the new bytes, execute permission for this user, and
// that the folder holds only one entry, so nothing written beside the target was left there.
TEST(Install, ReplacesTheTargetAtomicallyAndExecutable) {
  char tmpl[] = "/tmp/mirevo-install-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  writeFile(dir / "mirevo", "old");
  ASSERT_TRUE(installAtomically((dir / "mirevo").string(), "new contents").ok);
  EXPECT_EQ(readFile(dir / "mirevo"), "new contents");
  EXPECT_EQ(access((dir / "mirevo").c_str(), X_OK), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "temporary file left behind";

  // A target inside a folder that does not exist has to fail.
  Outcome o = installAtomically((dir / "missing" / "mirevo").string(), "x");
  EXPECT_FALSE(o.ok);
  fs::remove_all(dir);
}

TEST(UpdateUrls, OnlyHttpsOrLoopback) {
  EXPECT_TRUE(isAllowedUpdateUrl("https://downloads.example.com/mac/latest.json"));
  EXPECT_TRUE(isAllowedUpdateUrl("http://127.0.0.1:8787/mac/latest.json"));
  EXPECT_FALSE(isAllowedUpdateUrl("http://example.com/mac/latest.json"));
  // This host begins like the loopback address but names another host, so the check has to read
  // the whole host, not a prefix.
  EXPECT_FALSE(isAllowedUpdateUrl("http://127.0.0.1.example.com/x"));
  EXPECT_FALSE(isAllowedUpdateUrl("file:///etc/passwd"));
}

}  // namespace
}  // namespace mirevo::host
