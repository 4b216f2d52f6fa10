// SHA-256: standard vectors through both compression paths, files of every padding edge against sha256sum, and
// the refusal of anything that is not a regular file.
#include "kestov/content.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace fs = std::filesystem;
using kestov::content::Digest;

namespace {

// The span views the string's own bytes without a terminator, so embedded NUL bytes in the random
// data are hashed like any other byte.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// Hashes the text and renders the 32-byte digest as hex, so cases compare as strings.
std::string hex_of(const std::string& text) {
    return kestov::content::sha256_hex(kestov::content::sha256(bytes_of(text)));
}

// Runs the test body once with the processor's SHA instructions (when present) and once without.
class Sha256Paths : public testing::TestWithParam<bool> {
protected:
    // The parameter asks for the accelerated path or forbids it. When it is asked for but
    // sha256_accelerated() still reports false, the processor cannot run that path and the case is
    // skipped.
    void SetUp() override {
        kestov::content::detail::set_sha256_acceleration(GetParam());
        if (GetParam() && !kestov::content::detail::sha256_accelerated()) {
            GTEST_SKIP() << "this processor has no SHA-256 instructions";
        }
    }
    // Acceleration is switched back on for the tests that follow, which do not set it themselves.
    void TearDown() override { kestov::content::detail::set_sha256_acceleration(true); }
};

// The lengths are 0, 3, 56, 112 and 1000000. 56 bytes plus the 0x80 byte and the 8-byte length is
// 65, more than one 64-byte block, so padding spills into a second block. 112 bytes needs two full
// blocks of padding room in the same way.
TEST_P(Sha256Paths, StandardVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(hex_of(message), expected) << "message of " << message.size() << " bytes";
    }
}

// Each prefix length from 0 to 600 is hashed on this parameter's path. That covers every remainder
// modulo 64 several times. The fixed seed makes the data the same on each run.
TEST_P(Sha256Paths, BothPathsAgreeOnEveryShortLength) {
    std::mt19937 random(12345);
    std::string data(600, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::vector<std::string> here;
    for (std::size_t n = 0; n <= data.size(); ++n) here.push_back(hex_of(data.substr(0, n)));
    // Switching to the other path here means each length is compared across both paths. TearDown
    // switches acceleration back on afterward.
    kestov::content::detail::set_sha256_acceleration(!GetParam());
    for (std::size_t n = 0; n <= data.size(); ++n) EXPECT_EQ(hex_of(data.substr(0, n)), here[n]) << n << " bytes";
}

// The name generator turns the bool parameter into a readable suffix for each instantiated test.
INSTANTIATE_TEST_SUITE_P(Compression, Sha256Paths, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "accelerated" : "portable";
                         });

// Each byte must give exactly two lowercase digits with its leading zero kept: 0x00, 0x0f and 0xa0
// give "000fa0". 32 bytes give 64 characters.
TEST(Sha256Hex, LowerCaseWithLeadingZeros) {
    Digest digest{};
    digest[0] = 0x00;
    digest[1] = 0x0f;
    digest[2] = 0xa0;
    digest[31] = 0xff;
    const std::string hex = kestov::content::sha256_hex(digest);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 6), "000fa0");
    EXPECT_EQ(hex.substr(62), "ff");
}

// Lengths 0 to 130 cover every remainder modulo 64 twice, including 55/56 and 119/120, where the
// padding first needs another block. The larger sizes sit around 65536 and its multiples, with
// 65536*3+55 adding the padding edge after three such chunks.
TEST(Sha256File, MatchesSha256sumAtEveryPaddingEdge) {
    TempFolder dir;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);  // 55, 56, 63, 64, 119, 120 among them
    for (std::size_t n : {65535u, 65536u, 65537u, 65536u * 3 + 55, 1000000u}) lengths.push_back(n);

    std::mt19937 random(7);
    // One sha256sum call run inside the folder hashes every file, so each output line names a bare
    // "fN" that matches the map keys.
    std::string command = "cd '" + dir.path().string() + "' && sha256sum";
    for (std::size_t n : lengths) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(random());
        std::ofstream(dir.path() / ("f" + std::to_string(n)), std::ios::binary).write(data.data(), data.size());
        command += " f" + std::to_string(n);
    }

    std::map<std::string, std::string> expected;  // file name -> sha256sum's digest
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The buffers leave room for the terminator: the widths 64 and 63 in the format below fit
    // hex[65] and name[64].
    char name[64];
    char hex[65];
    while (fscanf(pipe, "%64s %63s", hex, name) == 2) expected[name] = hex;
    // A zero exit status means sha256sum read every file. The size check means one digest was
    // parsed per length.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(expected.size(), lengths.size());

    for (std::size_t n : lengths) {
        const std::string file = "f" + std::to_string(n);
        // The error is preset so the test can see that success clears it to "".
        std::string error = "stale";
        const auto digest = kestov::content::sha256_file(dir.path() / file, error);
        ASSERT_TRUE(digest.has_value()) << file << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(kestov::content::sha256_hex(*digest), expected[file]) << n << " bytes";
    }
}

// A missing path fails at open. A fifo, an endless device and a directory all exist but are
// refused before any read. The error text replaces whatever the string held before.
TEST(Sha256File, RefusesWhatIsNotARegularFile) {
    TempFolder dir;
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path missing = dir.path() / "missing";
    const std::pair<fs::path, std::string> cases[] = {
        {missing, "cannot open file for SHA-256: " + missing.string()},
        {fifo, "not a regular file, refused for SHA-256: " + fifo.string()},  // would block without the check
        {"/dev/zero", "not a regular file, refused for SHA-256: /dev/zero"},  // would never end
        {dir.path(), "not a regular file, refused for SHA-256: " + dir.path().string()},
    };
    for (const auto& [path, text] : cases) {
        std::string error = "earlier text";
        EXPECT_FALSE(kestov::content::sha256_file(path, error).has_value()) << path;
        EXPECT_EQ(error, text);
    }
}

// The link is followed: the digest is that of the target's "abc", not a refusal of the link
// itself.
TEST(Sha256File, FollowsALinkToARegularFile) {
    TempFolder dir;
    std::ofstream(dir.path() / "data") << "abc";
    fs::create_symlink(dir.path() / "data", dir.path() / "link");
    std::string error;
    const auto digest = kestov::content::sha256_file(dir.path() / "link", error);
    ASSERT_TRUE(digest.has_value()) << error;
    EXPECT_EQ(kestov::content::sha256_hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, UnreadableFileCannotBeOpened) {
    // Permission bits do not stop root, so the open would succeed for it.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    TempFolder dir;
    const fs::path locked = dir.path() / "locked";
    std::ofstream(locked) << "x";
    // With every permission bit removed the open fails. Because the path names a regular file, the
    // failure is reported as an open error, not a refusal.
    fs::permissions(locked, fs::perms::none);
    std::string error;
    EXPECT_FALSE(kestov::content::sha256_file(locked, error).has_value());
    EXPECT_EQ(error, "cannot open file for SHA-256: " + locked.string());
}

}  // namespace
