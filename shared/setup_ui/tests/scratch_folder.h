// A fresh folder under TMPDIR (or /tmp), removed with everything in it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/setup-ui-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path path(const std::string& name = {}) const { return name.empty() ? root_ : root_ / name; }

    // Writes `size` bytes of a pattern that depends on `seed`, creating parent folders.
    std::filesystem::path file(const std::string& name, std::uint64_t size, char seed = 'a') const {
        const std::filesystem::path p = path(name);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>(seed + static_cast<char>(i % 7)));
        return p;
    }

private:
    std::filesystem::path root_;
};
