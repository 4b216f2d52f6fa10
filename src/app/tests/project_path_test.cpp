// Paths below the development tree. The root is cached per process, so each
// case runs in a forked child with its own working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/project_path.h"
#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_text;

// A root needs both pyproject.toml and src/harness; the "half" case shows that the file alone is
// not enough.
void make_root(const std::string& root) {
    std::filesystem::create_directories(root + "/src/harness");
    write_text(root + "/pyproject.toml", "");
}

// Builds base/d1/.../dN. A depth of 0 returns base itself.
std::string nested(const std::string& base, int depth) {
    std::string dir = base;
    for (int i = 1; i <= depth; ++i) dir += "/d" + std::to_string(i);
    return dir;
}

// "<result> <buffer>" for one call made from cwd.
ChildOutcome path_from(const std::string& cwd, int kind, const char* name, size_t size = 4096) {
    // Each call runs in a fresh child, so the cached root never carries over between cases. The
    // '?' fill shows whether the call wrote anything. A size of 0 passes a null buffer, yet one
    // byte is still allocated so that the string is never empty.
    return run_in_child([&] {
        if (chdir(cwd.c_str()) != 0) return 1;
        std::string buffer(size > 0 ? size : 1, '?');
        const int found = pc_project_path(kind, name, size > 0 ? buffer.data() : nullptr, size);
        std::printf("%d %s", found, size > 0 ? buffer.c_str() : "");
        return 0;
    });
}

// Kind 0 names a file in scratch, kind 1 is scratch/harness-puae and ignores a null name, and kind
// 2 names a file under harness-puae/WHDLoad. Other kinds return 0 and leave the '?' fill
// untouched. Names that contain a slash or a backslash, or that are ".", ".." or empty, are
// refused after the buffer has been emptied. The "exactly fits" size counts the terminator.
TEST(ProjectPath, KindsNamesAndSizes) {
    TempDir dir;
    const std::string root = dir.file("tree");
    make_root(root);
    const std::string cwd = root + "/src";
    struct Case {
        const char* name;
        int kind;
        const char* file;
        size_t size;
        std::string expected;
    };
    const std::string crash = root + "/scratch/crash.log";
    const std::vector<Case> cases = {
        {"crash log", 0, "crash.log", 4096, "1 " + crash},
        {"folder only", 1, nullptr, 4096, "1 " + root + "/scratch/harness-puae"},
        {"deepest folder", 2, "x", 4096, "1 " + root + "/scratch/harness-puae/WHDLoad/x"},
        {"kind 3", 3, "x", 4096, "0 ????"},
        {"negative kind", -1, "x", 4096, "0 ????"},
        {"slash in the name", 0, "a/b", 4096, "0 "},
        {"backslash in the name", 0, "a\\b", 4096, "0 "},
        {"dot dot", 0, "..", 4096, "0 "},
        {"dot", 0, ".", 4096, "0 "},
        {"empty name", 0, "", 4096, "0 "},
        {"exactly fits", 0, "crash.log", crash.size() + 1, "1 " + crash},
        {"one byte short", 0, "crash.log", crash.size(), "0 "},
        {"no buffer", 0, "crash.log", 0, "0 "},
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = path_from(cwd, c.kind, c.file, c.size);
        // Refused kinds leave the buffer alone; everything after the check empties it.
        EXPECT_EQ(outcome.out.substr(0, c.expected.size()), c.expected) << c.name;
    }
}

// The search tries the working directory first and then its ancestors up to the 15th. From d16 the
// root would be the 16th ancestor, which is never tried.
TEST(ProjectPath, RootSearchDepth) {
    TempDir dir;
    const std::string root = dir.file("tree");
    make_root(root);
    make_root(dir.file("half"));
    std::filesystem::remove_all(dir.file("half/src"));  // pyproject.toml alone is no root
    std::filesystem::create_directories(nested(root, 16));
    struct Case {
        const char* name;
        std::string cwd;
        bool found;
    };
    const std::vector<Case> cases = {
        {"working directory", root, true},
        {"15th ancestor", nested(root, 15), true},
        {"16th ancestor is not tried", nested(root, 16), false},
        {"half a root", dir.file("half"), false},
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = path_from(c.cwd, 0, "crash.log");
        EXPECT_EQ(outcome.out, c.found ? "1 " + root + "/scratch/crash.log" : "0 ") << c.name;
    }
}

// A miss from "outside" is not cached, so the call from the root finds the root and caches it. The
// third call, from "outside" again, then succeeds from the cache. Kind 0 with a null name gives
// the scratch folder itself.
TEST(ProjectPath, FoundRootIsCachedAMissingOneIsSearchedAgain) {
    TempDir dir;
    const std::string root = dir.file("tree");
    make_root(root);
    std::filesystem::create_directories(dir.file("outside"));
    const ChildOutcome outcome = run_in_child([&] {
        char buffer[4096];
        std::string out;
        if (chdir(dir.file("outside").c_str()) != 0) return 1;
        out += std::to_string(pc_project_path(0, nullptr, buffer, sizeof buffer));
        if (chdir(root.c_str()) != 0) return 1;
        out += std::to_string(pc_project_path(0, nullptr, buffer, sizeof buffer));
        if (chdir(dir.file("outside").c_str()) != 0) return 1;
        out += std::to_string(pc_project_path(0, nullptr, buffer, sizeof buffer));
        std::printf("%s %s", out.c_str(), buffer);
        return 0;
    });
    EXPECT_EQ(outcome.out, "011 " + root + "/scratch");
}

}  // namespace
