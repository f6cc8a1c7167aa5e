// The real program, started as its own process on the emulated card and
// driven as a user would, in the states a user closes it from:
//
// BM_CloseTime/<state>: from the command "close" on the instance's local
// socket to the end of the process, in milliseconds, with the program
// stopped (0), in Continuous (1), waiting for a trigger that does not come
// (2: Normal mode, channel 1 as the source with the level above the
// signal) and with a spectrum window open in Continuous (3).
// BM_WaitingCpu: the processor time of the process waiting for a trigger
// that does not come ("cpu_per_s", processor seconds per second, every
// thread), the wake-ups of its acquisition thread ("acq_wakes_per_s"),
// and this build's share of each of its threads by name ("thr_<name>").
//
// Each program runs offscreen on Qt's VNC platform: a small client of the
// remote frame-buffer protocol types its keys (F5 for Continuous, Ctrl+L
// and a setup file's path for Load Setup). The setups are made from the
// demo setup the program ships: for the wait its first two channels with
// the trigger changed, for the spectrum the whole setup with its spectrum
// window.
//
// The program is bin/quillscan beside this benchmark. With QX_BASELINE_BIN
// set to another build's folder, its quillscan runs in every iteration
// too, alternately before and after this one, and the counters prefixed
// "base_" are its figures.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_dir.h"
#include "bench/side_by_side.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class State : int { Stopped = 0, Continuous = 1, Waiting = 2, Spectrum = 3 };

// Keys (X key symbols).
constexpr std::uint32_t kKeyF5 = 0xffc2;
constexpr std::uint32_t kKeyReturn = 0xff0d;
constexpr std::uint32_t kKeyControl = 0xffe3;

fs::path ThisProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The programs to compare: this build's, and the baseline's when given.
struct Program {
    std::string name;
    fs::path binary;
};
std::vector<Program> Programs()
{
    std::vector<Program> out{{"", ThisProgramFolder() / "quillscan"}};
    if (const char* base = std::getenv("QX_BASELINE_BIN"); base && *base)
        out.push_back({"base_", fs::path(base) / "quillscan"});
    return out;
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sections of a setup file, in order.
std::vector<std::pair<std::string, std::vector<std::string>>> Sections(const std::string& text)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '[')
            out.push_back({line, {}});
        else if (!out.empty())
            out.back().second.push_back(line);
    }
    return out;
}

// The demo setup cut to its first two channels and their traces, without
// spectrum windows, in Normal mode on channel 1 with the level above the
// signal; or whole.
std::string SetupFor(State state, const fs::path& demoSetup)
{
    const std::string text = ReadFile(demoSetup);
    if (state == State::Spectrum)
        return text;
    const std::map<std::string, std::string> changed = {{"TriggerTimeout=250", "TriggerTimeout=-1"},
                                                        {"TriggerSource=4", "TriggerSource=1"},
                                                        {"TriggerLevel=100", "TriggerLevel=255"},
                                                        {"ChannelCnt=8", "ChannelCnt=2"}};
    const std::string channel = "[Application\\System 00\\Channel 0";
    const std::string trace = "[Application\\System 00\\Display 00\\Trace 0";
    std::string out;
    for (auto& [header, entries] : Sections(text)) {
        if (header.find("FFT View") != std::string::npos)
            continue;
        if (header.rfind(channel, 0) == 0 && header.size() > channel.size() && header[channel.size()] > '1')
            continue;
        if (header.rfind(trace, 0) == 0 && header.size() > trace.size() && header[trace.size()] > '2')
            continue;
        out += header + "\r\n";
        for (const std::string& e : entries) {
            const auto it = changed.find(e);
            out += (it == changed.end() ? e : it->second) + "\r\n";
        }
    }
    return out;
}

int FreeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool SendAll(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

bool RecvAll(int fd, void* data, std::size_t n)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

// A remote frame-buffer client that only types and clicks (protocol 3.3,
// no security).
class Keyboard {
public:
    ~Keyboard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Connect(int port, Clock::time_point until)
    {
        while (Clock::now() < until) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                const int one = 1;
                ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                char version[12];
                std::uint8_t security[4], init[24];
                if (!RecvAll(m_fd, version, 12) || !SendAll(m_fd, "RFB 003.003\n", 12) || !RecvAll(m_fd, security, 4))
                    return false;
                const std::uint8_t shared = 1;
                if (!SendAll(m_fd, &shared, 1) || !RecvAll(m_fd, init, 24))
                    return false;
                const std::uint32_t nameLength =
                    std::uint32_t(init[20]) << 24 | std::uint32_t(init[21]) << 16 | init[22] << 8 | init[23];
                std::string name(nameLength, '\0');
                return RecvAll(m_fd, name.data(), nameLength);
            }
            ::close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void Key(std::uint32_t sym, bool down)
    {
        const std::uint8_t m[8] = {4,
                                   std::uint8_t(down ? 1 : 0),
                                   0,
                                   0,
                                   std::uint8_t(sym >> 24),
                                   std::uint8_t(sym >> 16),
                                   std::uint8_t(sym >> 8),
                                   std::uint8_t(sym)};
        SendAll(m_fd, m, sizeof m);
        std::this_thread::sleep_for(10ms);
    }
    void Press(std::uint32_t sym, bool control = false)
    {
        if (control)
            Key(kKeyControl, true);
        Key(sym, true);
        Key(sym, false);
        if (control)
            Key(kKeyControl, false);
    }
    void Type(const std::string& text)
    {
        for (char c : text)
            Press(static_cast<unsigned char>(c));
    }
    void Click(int x, int y)
    {
        for (std::uint8_t buttons : {std::uint8_t(1), std::uint8_t(0)}) {
            const std::uint8_t m[6] = {
                5, buttons, std::uint8_t(x >> 8), std::uint8_t(x), std::uint8_t(y >> 8), std::uint8_t(y)};
            SendAll(m_fd, m, sizeof m);
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    int m_fd = -1;
};

// Connects to the running instance's local socket; -1 when nobody listens.
int ConnectInstance(const fs::path& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Processor nanoseconds of every thread of `pid` by thread name, and the
// voluntary context switches (wake-ups) of each.
struct ThreadTimes {
    std::map<std::string, double> seconds;
    std::map<std::string, double> wakes;
};
ThreadTimes Times(pid_t pid)
{
    ThreadTimes out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == "..")
            continue;
        std::string name = ReadFile(base + "/" + tid + "/comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        std::istringstream sched(ReadFile(base + "/" + tid + "/schedstat"));
        double ns = 0;
        sched >> ns;
        out.seconds[name] += ns * 1e-9;
        std::istringstream status(ReadFile(base + "/" + tid + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                out.wakes[name] += std::stod(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    return out;
}

// One run of a program: started in a home of its own, brought into a
// state, measured, closed.
class Run {
public:
    Run(const Program& program, State state)
    {
        static int serial = 0;
        static const fs::path& scratch = qxbench::scratchDir("qxclose");
        m_home = scratch / ("run" + std::to_string(++serial));
        fs::create_directories(m_home);
        // The settings of a program that ran before: its end has nothing
        // new to keep.
        std::ofstream(m_home / "hkcu.ini", std::ios::binary)
            << "[Software\\Tarnwell\\Quillscan\\Application]\r\nShowDemoOpenDialog=\"false\"\r\n"
               "AutoRestore=\"true\"\r\n[Software\\Tarnwell\\Quillscan\\Recent File List]\r\n"
               "File1=\"\"\r\nFile2=\"\"\r\nFile3=\"\"\r\nFile4=\"\"\r\n";
        const fs::path demoSetup = program.binary.parent_path() / "setups" / "Demo setup.ini";
        if (state == State::Waiting || state == State::Spectrum) {
            if (!fs::exists(demoSetup)) {
                m_error = "no demo setup beside " + program.binary.string();
                return;
            }
            std::ofstream(m_home / "state.ini", std::ios::binary) << SetupFor(state, demoSetup);
        }
        const int port = FreeTcpPort();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QUILLSCAN_HOME=", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("QUILLSCAN_HOME=" + m_home.string());
        env.push_back("QT_QPA_PLATFORM=vnc:size=1280x900:port=" + std::to_string(port));
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string binary = program.binary.string(), demo = "-demo";
        char* argv[] = {binary.data(), demo.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            m_error = "cannot start " + binary;
            return;
        }
        const auto until = Clock::now() + 30s;
        m_socket = m_home / "QxMainFrame Quillscan Demo";
        int probe = -1;
        while (Clock::now() < until && (probe = ConnectInstance(m_socket)) < 0)
            std::this_thread::sleep_for(20ms);
        if (probe < 0) {
            m_error = "the program did not start";
            return;
        }
        ::close(probe);
        if (!m_keys.Connect(port, until)) {
            m_error = "no frame-buffer connection";
            return;
        }
        m_keys.Click(640, 450);  // the main window takes the keys
        switch (state) {
            case State::Stopped:
                std::this_thread::sleep_for(1s);
                break;
            case State::Continuous:
                m_keys.Press(kKeyF5);
                std::this_thread::sleep_for(2s);
                break;
            case State::Waiting:
            case State::Spectrum:
                // Load Setup: the file dialog takes the path; the restore
                // resumes the capture in the setup's mode.
                m_keys.Press('l', true);
                std::this_thread::sleep_for(1500ms);
                m_keys.Type((m_home / "state.ini").string());
                m_keys.Press(kKeyReturn);
                std::this_thread::sleep_for(4s);
                break;
        }
    }
    ~Run()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const std::string& Error() const { return m_error; }
    pid_t Pid() const { return m_pid; }

    // Milliseconds from "close" to the end of the process; nothing when it
    // did not end within the limit.
    std::optional<double> Close()
    {
        const int fd = ConnectInstance(m_socket);
        if (fd < 0)
            return std::nullopt;
        const auto t0 = Clock::now();
        SendAll(fd, "close\n", 6);
        ::close(fd);
        const auto until = t0 + 30s;
        int status = 0;
        while (Clock::now() < until) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                m_pid = -1;
                return ms;
            }
            std::this_thread::sleep_for(200us);
        }
        return std::nullopt;
    }

private:
    fs::path m_home;
    fs::path m_socket;
    pid_t m_pid = -1;
    Keyboard m_keys;
    std::string m_error;
};

// The programs in the order of this iteration: forward and backward in
// turn, so that neither always runs first.
std::vector<const Program*> Alternated(const std::vector<Program>& programs, bool& forward)
{
    std::vector<const Program*> order;
    for (const Program& p : programs)
        order.push_back(&p);
    if (!forward)
        std::reverse(order.begin(), order.end());
    forward = !forward;
    return order;
}

void BM_CloseTime(benchmark::State& state)
{
    const auto which = static_cast<State>(state.range(0));
    const std::vector<Program> programs = Programs();
    std::map<std::string, std::vector<double>> times;
    bool forward = true;
    for (auto _ : state) {
        const std::vector<const Program*> order = Alternated(programs, forward);
        for (const Program* p : order) {
            Run run(*p, which);
            if (!run.Error().empty()) {
                state.SkipWithError(run.Error().c_str());
                return;
            }
            const std::optional<double> ms = run.Close();
            if (!ms) {
                state.SkipWithError("the program did not end after close");
                return;
            }
            times[p->name].push_back(*ms);
            if (p->name.empty())
                state.SetIterationTime(*ms * 1e-3);
        }
    }
    for (auto& [name, v] : times) {
        state.counters[name + "close_ms"] = qxbench::median(v);
        state.counters[name + "close_max_ms"] = *std::max_element(v.begin(), v.end());
    }
    static const char* const kLabels[] = {"stopped", "Continuous", "waiting for a trigger", "spectrum open"};
    state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_CloseTime)
    ->Arg(int(State::Stopped))
    ->Arg(int(State::Continuous))
    ->Arg(int(State::Waiting))
    ->Arg(int(State::Spectrum))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_WaitingCpu(benchmark::State& state)
{
    constexpr auto kStretch = 4s;
    const std::vector<Program> programs = Programs();
    std::map<std::string, std::vector<double>> cpu, wakes;
    std::map<std::string, double> threads;  // this build's, summed
    double threadWall = 0;
    bool forward = true;
    for (auto _ : state) {
        const std::vector<const Program*> order = Alternated(programs, forward);
        for (const Program* p : order) {
            Run run(*p, State::Waiting);
            if (!run.Error().empty()) {
                state.SkipWithError(run.Error().c_str());
                return;
            }
            const ThreadTimes before = Times(run.Pid());
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(kStretch);
            const ThreadTimes after = Times(run.Pid());
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            double total = 0;
            for (const auto& [name, s] : after.seconds) {
                const auto it = before.seconds.find(name);
                const double used = s - (it == before.seconds.end() ? 0.0 : it->second);
                total += used;
                if (p->name.empty())
                    threads[name] += used;
            }
            if (p->name.empty())
                threadWall += wall;
            const auto acq = [](const ThreadTimes& t) {
                const auto it = t.wakes.find("QxAcquisition");
                return it == t.wakes.end() ? 0.0 : it->second;
            };
            cpu[p->name].push_back(total / wall);
            wakes[p->name].push_back((acq(after) - acq(before)) / wall);
            if (p->name.empty())
                state.SetIterationTime(wall);
            run.Close();
        }
    }
    for (auto& [name, v] : cpu)
        state.counters[name + "cpu_per_s"] = qxbench::median(v);
    for (auto& [name, v] : wakes)
        state.counters[name + "acq_wakes_per_s"] = qxbench::median(v);
    for (const auto& [name, s] : threads) {
        std::string counter = "thr_" + name;
        std::replace(counter.begin(), counter.end(), ' ', '_');
        if (threadWall > 0 && s / threadWall >= 0.0005)
            state.counters[counter] = s / threadWall;
    }
    state.SetLabel("waiting for a trigger");
}
BENCHMARK(BM_WaitingCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
