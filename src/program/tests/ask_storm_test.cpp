// Random asks from several tools at once: the built program on the synthetic disks, driven by four
// clients over the control channel, each with its own fixed seed, in rounds. After each round the
// game is let go on and the checker reads what the replies promised: every request had a whole
// reply, /state answers within a second (no order of asks wedges the channel), every 200 landed (the
// level's end, the game over, the quick-save and the quick-load in the log, each poke in guest
// memory); at the end, SIGTERM ends it with status 0. A failure prints the seed, the round and its
// asks in the order they were sent, so that the run can be replayed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/program_runner.h"
#include "savestate/savestate_file.h"

namespace {

using program_test::at_level;

using program_test::count_of;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr int kClients = 4;
constexpr int kRounds = 6;
constexpr int kAsksPerRound = 10;  // per client
// Guest RAM the synthetic game never writes: each client pokes its own 16 bytes there.
constexpr uint32_t kPokeBase = 0x7F0000;

constexpr const char kSaved[] = "[pc] savestate -> logs/savestate.bin";
constexpr const char kLoaded[] = "[pc] loadstate <- logs/savestate.bin";
// A level's end and a game over show in the level-end hook's line. Once a level has ended the next one's main
// loop runs inside that hook's call, where the game's end of level runs without the hook: there the level's end
// shows in the next level's password being built, and the game over in the game-over menu's frames.
constexpr const char* kLevelEnded[] = {"(-> banner+load)", "entry=execute($57901E)"};
constexpr const char* kGameOver[] = {"(-> game-over menu)", "game-flow: $59C5B0 "};
constexpr const char* kSavedLine[] = {kSaved};
constexpr const char* kLoadedLine[] = {kLoaded};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- One request on a connection of its own --------------------------------------------------

struct Answer {
    int status = 0;     // 0: no reply (refused, reset, closed bare or none within the limit)
    bool whole = true;  // the body as long as its Content-Length says
    std::string body;
    std::string why;  // what went wrong when there is no whole reply
};

Answer get(int port, const std::string& target, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    Answer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        answer.why = "no socket";
        return answer;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        answer.why = std::string("not sent: ") + std::strerror(errno);
        ::close(fd);
        return answer;
    }
    std::string reply;
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            answer.why = "no end of reply within the limit";
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            answer.why = std::string("recv: ") + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
        if (answer.why.empty()) answer.why = reply.empty() ? "closed without a reply" : "no whole head: " + reply;
        return answer;
    }
    answer.status = std::atoi(reply.c_str() + 9);
    answer.body = reply.substr(head_end + 4);
    std::string head = reply.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t length_at = head.find("\r\ncontent-length:");
    if (length_at != std::string::npos) {
        const size_t length = std::strtoull(head.c_str() + length_at + 17, nullptr, 10);
        answer.whole = answer.body.size() == length;
        if (!answer.whole) {
            answer.why = "body of " + std::to_string(answer.body.size()) + " bytes, " + std::to_string(length) +
                         " announced" + (answer.why.empty() ? "" : ": " + answer.why);
        }
    }
    return answer;
}

// ---- The asks ------------------------------------------------------------------------------------

enum class Kind {
    save,
    load,
    complete,
    game_over,
    pause,
    resume,
    step,
    menu,
    menu_nav,
    menu_select,
    key,
    poke,
    mem,
    state
};

struct Weighted {
    Kind kind;
    int weight;
};

// What a client picks from, by weight: the asks of the game's work first.
constexpr Weighted kAskWeights[] = {
    {Kind::save, 8},   {Kind::load, 7}, {Kind::complete, 7}, {Kind::game_over, 3},   {Kind::pause, 5},
    {Kind::resume, 6}, {Kind::step, 4}, {Kind::menu, 5},     {Kind::menu_select, 4}, {Kind::key, 4},
    {Kind::poke, 8},   {Kind::mem, 3},  {Kind::state, 3},
};

// One request as sent and answered.
struct Record {
    int client = 0;
    Kind kind = Kind::state;
    std::string target;
    Answer answer;
    Clock::time_point sent;
    Clock::time_point answered;
    size_t log_mark = 0;  // the log's length when it was sent: what it caused comes after
    uint32_t poke_at = 0;
    int poke_value = -1;
};

// Asks that make the game's memory another's (a load, a level's end, a game over, a restart): a poke
// whose reply came before one of them was asked may be undone by it.
bool undoes_memory(const Record& r) {
    switch (r.kind) {
    case Kind::load:
    case Kind::complete:
    case Kind::game_over: return r.answer.status == 200;
    case Kind::menu_select: return true;
    case Kind::key: return r.target.find("name=d") != std::string::npos;
    default: return false;
    }
}

class Storm;

// One tool: its own generator, its own poke addresses, its records.
class Client {
public:
    Client(Storm& storm, int index, uint32_t seed) : storm_(storm), index_(index), rng_(seed) {}
    void run_round();
    std::vector<Record> take_records() { return std::move(records_); }

private:
    uint32_t draw(uint32_t below) { return static_cast<uint32_t>(rng_() % below); }
    Record send(Kind kind, const std::string& target);
    void choose_menu_row(const std::string& label);

    Storm& storm_;
    const int index_;
    std::mt19937 rng_;
    std::vector<Record> records_;
};

class Storm {
public:
    Storm(LiveProgram& program, uint32_t seed) : program_(program) {
        for (int i = 0; i < kClients; ++i) clients_.emplace_back(*this, i, seed * 1000u + static_cast<uint32_t>(i));
    }
    LiveProgram& program() { return program_; }
    std::mutex& menu_lock() { return menu_lock_; }

    // Runs one round of every client at once; the round's records in the order they were sent.
    std::vector<Record> round() {
        std::vector<std::thread> threads;
        for (Client& c : clients_) threads.emplace_back([&c] { c.run_round(); });
        for (std::thread& t : threads) t.join();
        std::vector<Record> all;
        for (Client& c : clients_) {
            std::vector<Record> mine = c.take_records();
            all.insert(all.end(), mine.begin(), mine.end());
        }
        std::stable_sort(all.begin(), all.end(), [](const Record& a, const Record& b) { return a.sent < b.sent; });
        return all;
    }

private:
    LiveProgram& program_;
    std::mutex menu_lock_;  // one client at a time walks the menu's cursor to a row and selects it
    std::vector<Client> clients_;
};

Record Client::send(Kind kind, const std::string& target) {
    Record r;
    r.client = index_;
    r.kind = kind;
    r.target = target;
    r.log_mark = storm_.program().log().size();
    r.sent = Clock::now();
    r.answer = get(storm_.program().port(), target);
    r.answered = Clock::now();
    records_.push_back(r);
    return r;
}

// The pause page's rows as /menu shows them: title, cursor and labels ("" when the menu is closed).
struct MenuView {
    std::string title;
    int cursor = -1;
    std::vector<std::string> labels;
};

MenuView menu_view(const std::string& body) {
    MenuView view;
    std::smatch found;
    if (!std::regex_search(body, found,
                           std::regex("\"open\":true,\"page\":\\d+,\"title\":\"([^\"]*)\",\"cursor\":(\\d+)")))
        return view;
    view.title = found[1].str();
    view.cursor = std::stoi(found[2].str());
    const std::regex label("\"label\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), label); it != std::sregex_iterator(); ++it)
        view.labels.push_back((*it)[1].str());
    return view;
}

// Opens the pause menu when it is closed, walks the cursor to the row and selects it; selects only
// on the pause page with the cursor on that row (never on QUIT TO DESKTOP).
void Client::choose_menu_row(const std::string& label) {
    std::lock_guard lock(storm_.menu_lock());
    MenuView view = menu_view(send(Kind::menu_nav, "/menu?show=1").answer.body);
    if (view.title.empty()) view = menu_view(send(Kind::menu, "/menu").answer.body);
    for (int moves = 0; moves < 6 && view.title == "PAUSED"; ++moves) {
        const auto row = std::find(view.labels.begin(), view.labels.end(), label);
        if (row == view.labels.end()) return;
        const int want = static_cast<int>(row - view.labels.begin());
        if (view.cursor == want) {
            send(Kind::menu_select, "/menu?nav=select");
            return;
        }
        view = menu_view(send(Kind::menu_nav, view.cursor < want ? "/menu?nav=down" : "/menu?nav=up").answer.body);
    }
}

void Client::run_round() {
    int total = 0;
    for (const Weighted& w : kAskWeights) total += w.weight;
    for (int i = 0; i < kAsksPerRound; ++i) {
        int pick = static_cast<int>(draw(static_cast<uint32_t>(total)));
        Kind kind = kAskWeights[0].kind;
        for (const Weighted& w : kAskWeights) {
            if (pick < w.weight) {
                kind = w.kind;
                break;
            }
            pick -= w.weight;
        }
        // Every draw is made whatever the replies say, so a seed always asks the same.
        const uint32_t a = draw(256);
        const uint32_t b = draw(16);
        const std::chrono::milliseconds think(draw(40));
        char target[64];
        switch (kind) {
        case Kind::save: send(kind, "/save"); break;
        case Kind::load: send(kind, "/load"); break;
        case Kind::complete: send(kind, "/complete"); break;
        case Kind::game_over: send(kind, "/gameover"); break;
        case Kind::pause: send(kind, "/pause"); break;
        case Kind::resume: send(kind, "/resume"); break;
        case Kind::step: send(kind, "/step?frames=" + std::to_string(1 + a % 3)); break;
        case Kind::menu: send(kind, "/menu"); break;
        case Kind::menu_select: {
            static const char* const kRows[] = {"RETRY", "RETRY", "EXIT TO MAIN MENU", "RESUME"};
            choose_menu_row(kRows[a % 4]);
            break;
        }
        case Kind::key: send(kind, a % 2 == 0 ? "/key?name=s" : "/key?name=d"); break;
        case Kind::poke: {
            const uint32_t at = kPokeBase + static_cast<uint32_t>(index_) * 16 + b;
            std::snprintf(target, sizeof target, "/poke?addr=%06X&val=%02X", at, a);
            send(kind, target);
            records_.back().poke_at = at;
            records_.back().poke_value = static_cast<int>(a);
            break;
        }
        case Kind::mem:
            std::snprintf(target, sizeof target, "/mem?addr=%06X&len=16",
                          kPokeBase + static_cast<uint32_t>(index_) * 16);
            send(kind, target);
            break;
        case Kind::state: send(kind, "/state"); break;
        default: break;
        }
        std::this_thread::sleep_for(think);
    }
}

// ---- The checks after a round ---------------------------------------------------------------------

std::string describe(const std::vector<Record>& records) {
    std::ostringstream out;
    const Clock::time_point start = records.empty() ? Clock::now() : records.front().sent;
    for (const Record& r : records) {
        std::string body = r.answer.body.size() > 90 ? r.answer.body.substr(0, 90) + "..." : r.answer.body;
        if (!body.empty() && body.back() == '\n') body.pop_back();
        out << "  +" << std::chrono::duration_cast<std::chrono::milliseconds>(r.sent - start).count() << "ms c"
            << r.client << " " << r.target << " -> " << r.answer.status << " " << body
            << (r.answer.why.empty() ? "" : " [" + r.answer.why + "]") << " ("
            << std::chrono::duration_cast<std::chrono::milliseconds>(r.answered - r.sent).count() << " ms)\n";
    }
    return out.str();
}

// Polls until the check holds, within the limit.
bool within(std::chrono::seconds limit, const std::function<bool()>& check) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (check()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The log from the round's first request on, up to 12,000 characters of it.
std::string since_round(const std::string& log, const std::vector<Record>& records) {
    const size_t from = records.empty() ? log.size() : std::min(records.front().log_mark, log.size());
    return log.substr(from, 12000);
}

// The text stands in the log at or after `from`.
bool logged_after(const std::string& log, const std::string& text, size_t from) {
    return log.find(text, from) != std::string::npos;
}

// /state answered 200 within a second: tried a few times, since one slow reply on a busy machine says
// little, while a wedged channel answers every one 503 after its two seconds.
bool state_answers_within_a_second(int port, std::string& seen) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto sent = Clock::now();
        const Answer a = get(port, "/state");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        seen += std::to_string(a.status) + " in " + std::to_string(took.count()) + " ms; ";
        if (a.status == 200 && a.whole && took <= std::chrono::seconds(1)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Lets the game go on: the menu closed, no hold. False when the channel does not let it.
bool let_go_on(LiveProgram& program, std::string& why) {
    const int port = program.port();
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        get(port, "/resume");
        const Answer s = get(port, "/state");
        if (s.status == 200) {
            if (json_number(s.body, "ui", "pause_menu") == 1) {
                get(port, "/menu");
            } else if (json_number(s.body, "", "script_paused") == 0) {
                return true;
            }
        }
        why = "/state " + std::to_string(s.status) + " " + s.body.substr(0, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The game plays a level where a save can be taken: out of a GAME OVER card or the title with fire
// (the card's menu plays again, the title's CONTINUE starts gameplay).
bool back_in_gameplay(LiveProgram& program, std::string& why) {
    const int port = program.port();
    const auto end = Clock::now() + std::chrono::seconds(40);
    auto next_press = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
        const Answer s = get(port, "/state");
        if (s.status == 200 && json_number(s.body, "", "saveable") == 1 && json_number(s.body, "ui", "pause_menu") == 0)
            return true;
        why = "/state " + std::to_string(s.status) + " " + s.body.substr(0, 300);
        if (Clock::now() >= next_press) {
            get(port, "/press?fire=1&frames=3");
            next_press = Clock::now() + std::chrono::seconds(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// What the 200s of the round promised and the game does not hold, one line each ("" when all landed).
std::string unlanded(LiveProgram& program, const std::vector<Record>& records) {
    // The promises that show in the log: each waits for its line after its request went out.
    struct Promise {
        Kind kind;
        std::vector<std::string> lines;  // any of them
        const char* what;
    };
    static const Promise kPromises[] = {
        {Kind::save, {std::begin(kSavedLine), std::end(kSavedLine)}, "quick-save written"},
        {Kind::load, {std::begin(kLoadedLine), std::end(kLoadedLine)}, "quick-load landed"},
        {Kind::complete, {std::begin(kLevelEnded), std::end(kLevelEnded)}, "level's end"},
        {Kind::game_over, {std::begin(kGameOver), std::end(kGameOver)}, "game over"}};
    const auto shown_after = [](const std::string& log, const Promise& p, size_t from) {
        return std::any_of(p.lines.begin(), p.lines.end(),
                           [&](const std::string& line) { return logged_after(log, line, from); });
    };
    std::string missing;
    for (const Promise& p : kPromises) {
        size_t last_mark = std::string::npos;
        for (const Record& r : records) {
            if (r.kind == p.kind && r.answer.status == 200) last_mark = r.log_mark;
        }
        if (last_mark == std::string::npos) continue;
        // The last one's line is enough: it comes after every earlier one's too.
        const bool landed = within(std::chrono::seconds(20), [&] { return shown_after(program.log(), p, last_mark); });
        if (!landed) {
            for (const Record& r : records) {
                if (r.kind == p.kind && r.answer.status == 200 && !shown_after(program.log(), p, r.log_mark))
                    missing += "  c" + std::to_string(r.client) + " " + r.target + " answered 200, no " + p.what +
                               " after it\n";
            }
        }
    }
    // Each client's last poke of an address answered 200, when nothing that replaces the game's memory
    // was asked after its reply.
    std::map<uint32_t, const Record*> last_poke;
    for (const Record& r : records) {
        if (r.kind == Kind::poke && r.answer.status == 200) last_poke[r.poke_at] = &r;
    }
    const int port = program.port();
    for (const auto& [at, poke] : last_poke) {
        bool undone = false;
        for (const Record& r : records) undone = undone || (undoes_memory(r) && r.answered >= poke->sent);
        if (undone) continue;
        char target[48];
        std::snprintf(target, sizeof target, "/mem?addr=%06X&len=1", at);
        const Answer m = get(port, target);
        char want[32];
        std::snprintf(want, sizeof want, "\"hex\":\"%02X\"", poke->poke_value);
        if (m.status != 200 || m.body.find(want) == std::string::npos)
            missing += "  c" + std::to_string(poke->client) + " " + poke->target + " answered 200, /mem reads " +
                       std::to_string(m.status) + " " + m.body;
    }
    // A save written is a whole savestate.
    if (count_of(program.log(), kSaved) > 0 &&
        read_file(program.file("logs/savestate.bin")).size() != kSavestateFileSize)
        missing += "  logs/savestate.bin is no whole savestate\n";
    return missing;
}

// ---- The storm ----------------------------------------------------------------------------------

class AskStorm : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AskStorm, EveryAskIsAnsweredAndEveryTwoHundredLands) {
    const uint32_t seed = GetParam();
    LiveOptions options;
    options.env["TOLVERCAST_NO_PACE"] = "0";
    options.env["TOLVERCAST_LOG_LEVEL"] = "debug";  // the level-end hook's lines
    options.deadline = std::chrono::seconds(240);
    LiveProgram program(kProgram, at_level(1), 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    std::string why;
    ASSERT_TRUE(back_in_gameplay(program, why)) << why;

    Storm storm(program, seed);
    int requests = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<Record> records = storm.round();
        requests += static_cast<int>(records.size());
        std::string fault;
        for (const Record& r : records) {
            if (r.answer.status == 0 || !r.answer.whole)
                fault += "  c" + std::to_string(r.client) + " " + r.target + ": no whole reply: " + r.answer.why + "\n";
        }
        std::string seen;
        if (!state_answers_within_a_second(program.port(), seen))
            fault += "  /state did not answer 200 within a second: " + seen + "\n";
        // A round that leaves the game where the next cannot play ends the storm; others go on.
        bool go_on = let_go_on(program, why);
        if (!go_on) {
            fault += "  the game could not be let go on: " + why + "\n";
        } else {
            fault += unlanded(program, records);
            go_on = back_in_gameplay(program, why);
            if (!go_on) fault += "  no way back into gameplay: " + why + "\n";
        }
        if (!fault.empty()) {
            ADD_FAILURE() << "seed " << seed << ", round " << round << " of " << kRounds << ":\n"
                          << fault << "the round's asks:\n"
                          << describe(records) << "the log since the round began:\n"
                          << since_round(program.log(), records);
        }
        if (!go_on) break;
    }
    std::printf("seed %u: %d requests in %d rounds of %d clients\n", seed, requests, kRounds, kClients);
    get(program.port(), "/pause");  // a wedged channel lets a hold through
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited && o.status == 0) << "status " << o.status << " (exited " << o.exited << ")";
}

// CI runs three seeds; TOLVERCAST_STORM_SEEDS runs others ("1-20", "3,7,11-13"), read as numbers and ranges
// apart by commas. A list that does not read so runs no seed and says why.
std::vector<uint32_t> storm_seeds() {
    const char* text = std::getenv("TOLVERCAST_STORM_SEEDS");
    if (text == nullptr) return {5u, 6u, 13u};
    std::vector<uint32_t> seeds;
    std::string list(text);
    size_t at = 0;
    const auto number = [&](uint32_t& value) {
        const size_t from = at;
        value = 0;
        while (at < list.size() && list[at] >= '0' && list[at] <= '9' && value < 100000000u)
            value = value * 10 + static_cast<uint32_t>(list[at++] - '0');
        return at > from;
    };
    for (;;) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (!number(first)) break;
        last = first;
        if (at < list.size() && list[at] == '-') {
            ++at;
            if (!number(last) || last < first || last - first > 1000) break;
        }
        for (uint32_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
        if (at == list.size()) return seeds;
        if (list[at++] != ',') break;
    }
    std::fprintf(stderr, "TOLVERCAST_STORM_SEEDS \"%s\": wanted numbers and ranges apart by commas\n", text);
    return {};
}

INSTANTIATE_TEST_SUITE_P(Seeds, AskStorm, ::testing::ValuesIn(storm_seeds()),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Seed" + std::to_string(info.param);
                         });

}  // namespace
