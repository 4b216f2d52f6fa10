/*
 * SetupFileInterface hands out numeric handles for files opened by name. A base name of setup.rml
 * or setup.rcss, in any folder, is served from in-memory asset text, and any other path is served
 * from a binary ifstream. Each successful open appends an owning pointer to files_ and returns its
 * index plus one, so 0 means failure. Read, Seek and Tell look the handle up and answer 0 or false
 * for unknown or closed handles. The file also holds a click listener that queues an action, a
 * font-path finder and a text escaper for markup.
 */
#include "setup_ui/host_interfaces.h"

#include <cstring>

#include "setup_ui/assets.h"

namespace setup_ui {

std::size_t SetupFileInterface::MemoryFile::Read(void* buffer, std::size_t size) {
    // Seek keeps position_ within 0..size, so the subtraction cannot wrap. At the end n is 0 and
    // nothing is copied. Example: 10 bytes of text, position 7, a request for 5 bytes gives 3.
    const std::size_t n = std::min(size, text_.size() - position_);
    if (n > 0) std::memcpy(buffer, text_.data() + position_, n);
    position_ += n;
    return n;
}

bool SetupFileInterface::MemoryFile::Seek(long offset, int origin) {
    long long target = offset;
    // Origin 1 is relative to the current position, 2 to the end, and anything else to the start.
    // The target is computed signed so that a negative result can be refused.
    if (origin == 1) target = static_cast<long long>(position_) + offset;
    if (origin == 2) target = static_cast<long long>(text_.size()) + offset;
    // A target before the start or past the end is refused, and the position stays where it was.
    if (target < 0 || target > static_cast<long long>(text_.size())) return false;
    position_ = static_cast<std::size_t>(target);
    return true;
}

std::size_t SetupFileInterface::FileFile::Read(void* buffer, std::size_t size) {
    stream_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(stream_.gcount());
}

bool SetupFileInterface::FileFile::Seek(long offset, int origin) {
    // A short read may have set eof or fail, and seekg would fail while those flags are still set.
    stream_.clear();
    const std::ios_base::seekdir dir = origin == 1   ? std::ios_base::cur
                                       : origin == 2 ? std::ios_base::end
                                                     : std::ios_base::beg;
    stream_.seekg(offset, dir);
    return !stream_.fail();
}

std::size_t SetupFileInterface::FileFile::Tell() {
    const std::streamoff at = stream_.tellg();
    // tellg reports -1 on failure, which is passed on as 0.
    return at < 0 ? 0 : static_cast<std::size_t>(at);
}

FileHandle SetupFileInterface::Open(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::unique_ptr<Base> file;
    if (base == "setup.rml") {
        file = std::make_unique<MemoryFile>(assets::kDocumentRml);
    } else if (base == "setup.rcss") {
        file = std::make_unique<MemoryFile>(assets::kDocumentRcss);
    } else {
        std::ifstream stream(path, std::ios::binary);
        // 0 is the failure handle.
        if (!stream.is_open()) return 0;
        file = std::make_unique<FileFile>(std::move(stream));
    }
    files_.push_back(std::move(file));
    return files_.size();
}

SetupFileInterface::Base* SetupFileInterface::find(FileHandle file) {
    // Handle 0 and handles past the end are refused. A closed slot holds an empty pointer, so
    // get() yields null.
    if (file == 0 || file > files_.size()) return nullptr;
    return files_[file - 1].get();
}

void SetupFileInterface::Close(FileHandle file) {
    if (file == 0 || file > files_.size()) return;
    files_[file - 1].reset();  // the slot stays empty: handles are never reused
}

std::size_t SetupFileInterface::Read(void* buffer, std::size_t size, FileHandle file) {
    Base* f = find(file);
    return f != nullptr ? f->Read(buffer, size) : 0;
}

bool SetupFileInterface::Seek(FileHandle file, long offset, int origin) {
    Base* f = find(file);
    return f != nullptr && f->Seek(offset, origin);
}

std::size_t SetupFileInterface::Tell(FileHandle file) {
    Base* f = find(file);
    return f != nullptr ? f->Tell() : 0;
}

void ButtonListener::ProcessEvent(Event& event) {
    // Without a queue the click is ignored. Each click appends again, so repeated clicks queue the
    // action repeatedly.
    if (event.id == EventId::click && queue_ != nullptr) queue_->push_back(action_);
}

std::string find_ui_font(const std::string& font_path) {
    // A given path is returned without checking that it exists. Otherwise the first candidate that
    // opens wins.
    if (!font_path.empty()) return font_path;
    for (const char* candidate : kCandidates) {
        std::ifstream probe(candidate, std::ios::binary);
        if (probe.is_open()) return candidate;
    }
    // The result is empty when no candidate can be opened.
    return {};
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Only &, <, > and " are replaced, and every other character, including a single quote, is
    // copied unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace setup_ui
