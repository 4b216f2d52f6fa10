// The profile file's text, without any file or setting: what the fuzz target exercises.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "native/profile.h"

// The key may stand anywhere in the clipped text, even nested or inside a value. Any non-digit
// splits numbers, so "1.5" marks levels 1 and 5, and "-3" marks 3. With no ']' the list runs to
// the end of the clipped text.
ProfileLevels pc_profile_parse(const char* text, size_t size) {
    ProfileLevels levels{};
    if (text == nullptr) return levels;
    const std::string_view all(text, std::min(size, kProfileReadMax));
    const size_t key = all.find("\"completed\"");
    if (key == std::string_view::npos) return levels;
    const size_t open = all.find('[', key);
    if (open == std::string_view::npos) return levels;
    size_t close = all.find(']', open);
    if (close == std::string_view::npos) close = all.size();
    // Digits past this many only make the number bigger than any level.
    constexpr int kBig = kProfileLevels + 1;
    for (size_t i = open + 1; i < close;) {
        if (all[i] < '0' || all[i] > '9') {
            ++i;
            continue;
        }
        int value = 0;
        // Saturating at 91 keeps the int from overflowing on long digit runs. "0042" reads as 42,
        // while "123456789" stays 91 and marks nothing.
        for (; i < close && all[i] >= '0' && all[i] <= '9'; ++i) value = std::min(kBig, value * 10 + (all[i] - '0'));
        if (value >= 1 && value <= kProfileLevels) levels[static_cast<size_t>(value)] = true;
    }
    return levels;
}

// With no level marked this gives {"completed": []} on three lines, ending in a newline.
std::string pc_profile_format(const ProfileLevels& levels) {
    std::string out = "{\n  \"completed\": [";
    bool first = true;
    for (int n = 1; n <= kProfileLevels; ++n) {
        if (!levels[static_cast<size_t>(n)]) continue;
        if (!first) out += ", ";
        out += std::to_string(n);
        first = false;
    }
    out += "]\n}\n";
    return out;
}

namespace {

// A strict JSON reader of just enough to edit one top-level member and keep the rest of the text as it is.
class Document {
public:
    // Only a view is kept: the text must outlive the Document, and Member offsets index into it.
    explicit Document(std::string_view text) : t_(text) {}

    // value_begin and value_end bound the value itself, half open, with no white space on either
    // side.
    struct Member {
        std::string_view key;  // raw, between the quotes
        size_t value_begin;
        size_t value_end;
    };

    // The text is one JSON object (with white space around it): its members, or false.
    bool read_object(std::vector<Member>& members, size_t& close) {
        space();
        if (i_ >= t_.size() || t_[i_] != '{' || !value(0, &members)) return false;
        // value returns just past the object's '}', so close is the offset of that brace.
        close = i_ - 1;
        return end();
    }

private:
    static constexpr int kMaxDepth = 64;

    bool end() {
        space();
        return i_ == t_.size();
    }
    bool take(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool digits() {
        const size_t from = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        return i_ > from;
    }
    bool string() {
        if (!take('"')) return false;
        while (i_ < t_.size()) {
            const unsigned char c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (i_ >= t_.size()) return false;
            const char e = t_[i_++];
            // strchr would also match the string's terminator, hence the separate test for a NUL
            // escape below.
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (i_ >= t_.size() || !is_hex(t_[i_++])) return false;
            } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                return false;
            }
        }
        return false;
    }
    // A leading 0 ends the integer part, so "01" stops after the 0 and the caller then fails on
    // the '1'. "1." and ".5" are refused, and "-0.5e+3" is taken.
    bool number() {
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool word(std::string_view w) {
        if (t_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    // One value at depth; the members of an object at the top go to members when it is given.
    bool value(int depth, std::vector<Member>* members = nullptr) {
        if (depth > kMaxDepth || i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '"') return string();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            space();
            if (take(close)) return true;
            for (;;) {
                space();
                std::string_view key;
                if (c == '{') {
                    const size_t key_begin = i_ + 1;
                    if (!string()) return false;
                    key = t_.substr(key_begin, i_ - 1 - key_begin);
                    space();
                    if (!take(':')) return false;
                    space();
                }
                const size_t begin = i_;
                if (!value(depth + 1)) return false;
                if (members != nullptr) members->push_back({key, begin, i_});
                space();
                if (take(',')) continue;
                // After a comma the loop needs another key or value, so trailing commas such as
                // [1,] are refused.
                return take(close);
            }
        }
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        return number();
    }

    std::string_view t_;
    size_t i_ = 0;
};

// pc_profile_format writes exactly one '[' and one ']', so this cuts out the list alone: levels 2
// and 5 give "[2, 5]".
std::string level_list(const ProfileLevels& levels) {
    const std::string all = pc_profile_format(levels);
    const size_t open = all.find('[');
    return all.substr(open, all.find(']') - open + 1);
}

}  // namespace

// The "completed" value is replaced, or a member is added before the closing brace. Every other
// byte of the text is kept as it was.
bool pc_profile_with_completed(std::string_view text, const ProfileLevels& levels, std::string& out,
                               std::string& reason) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        out = pc_profile_format(levels);
        return true;
    }
    Document document(text);
    std::vector<Document::Member> members;
    size_t close = 0;
    if (!document.read_object(members, close)) {
        reason = "it is not a JSON object";
        return false;
    }
    const Document::Member* completed = nullptr;
    for (const Document::Member& m : members) {
        if (m.key != "completed") continue;
        if (completed != nullptr) {
            reason = "it names \"completed\" twice";
            return false;
        }
        completed = &m;
    }
    const std::string list = level_list(levels);
    if (completed != nullptr) {
        // value_begin is the value's first character, so this tells an array from any other JSON
        // value.
        if (text[completed->value_begin] != '[') {
            reason = "its \"completed\" is not a list";
            return false;
        }
        out =
            std::string(text.substr(0, completed->value_begin)) + list + std::string(text.substr(completed->value_end));
    } else {
        // Stepping back over white space before the '}' finds the last token. If it is '{' the
        // object is empty and needs no comma: "{ }" becomes "{", the new member, then "}". A '{'
        // always stands before close, so last stays at least 1.
        size_t last = close;
        while (last > 0 && std::strchr(" \t\r\n", text[last - 1]) != nullptr) --last;
        out = std::string(text.substr(0, last));
        if (text[last - 1] != '{') out += ",";
        out += "\n  \"completed\": " + list + "\n" + std::string(text.substr(close));
    }
    // The reader takes the first "completed" in the text, wherever it stands: it must find every level there.
    const ProfileLevels seen = pc_profile_parse(out.data(), out.size());
    // A nested object earlier in the text, as in {"old": {"completed": []}, "completed": [3]},
    // makes the reader stop at the first list. So does text that pushes the list past
    // kProfileReadMax. Either case refuses the write.
    for (int n = 1; n <= kProfileLevels; ++n) {
        if (levels[static_cast<size_t>(n)] && !seen[static_cast<size_t>(n)]) {
            reason = "its other text would hide the completed levels from the reader";
            return false;
        }
    }
    return true;
}
