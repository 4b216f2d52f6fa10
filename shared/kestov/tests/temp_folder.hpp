/*
 * Creates a uniquely named directory with mkdtemp under $TMPDIR, or /tmp when that variable is
 * unset or empty, and deletes the whole tree when the object is destroyed. Copying is deleted, so
 * one object owns and removes each folder.
 */
#pragma once
// A fresh folder under TMPDIR (or /tmp), removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestov-test-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in pattern's own buffer, so pattern then holds the
        // real directory name; if no folder can be made, the process aborts.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(root, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // An empty name gives the root itself, so path() is the folder and path("x") is a child of it.
    std::filesystem::path path(const std::string& name = {}) const { return name.empty() ? root : root / name; }

    static void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path root;
};
